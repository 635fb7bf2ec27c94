// The NAME operands' selection: literal names looked up by their folded text, the other
// patterns matched, and either way the same entries selected and the same patterns used as the
// matcher alone gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ulb.h"
#include "ulba/commands/selection.h"

namespace {

TEST(Selection, SelectsWhatTheMatcherSelects) {
    const struct {
        const char* label;
        std::vector<std::string> patterns;
        std::string name;
        bool selected;
        std::vector<bool> used;
    } cases[] = {
        {"a literal name", {"README.TXT"}, "README.TXT", true, {true}},
        {"a literal in another case", {"readme.txt"}, "README.TXT", true, {true}},
        {"a literal that is another name", {"README"}, "README.TXT", false, {false}},
        {"a pattern", {"*.txt"}, "README.TXT", true, {true}},
        {"a pattern and a literal, both used", {"R*", "readme.TXT"}, "README.TXT", true, {true, true}},
        {"a name given twice, both used", {"A.TXT", "a.txt"}, "A.TXT", true, {true, true}},
        {"a name given twice, neither used", {"B.TXT", "B.TXT"}, "A.TXT", false, {false, false}},
        {"only A to Z fold", {"\xC3\xA9T\xC3\xA9.TXT"}, "\xC3\x89T\xC3\x89.TXT", false, {false}},
        {"e acute is itself", {"\xC3\xA9t\xC3\xA9.txt"}, "\xC3\xA9T\xC3\xA9.TXT", true, {true}},
        {"a lone byte is itself", {"\xE9.TXT"}, "\xE9.txt", true, {true}},
        {"a lone byte is no character", {"\xE9.TXT"}, "\xC3\xA9.TXT", false, {false}},
        {"a ']' alone is a letter", {"A].TXT"}, "a].txt", true, {true}},
        {"an unclosed '[' is a letter", {"A[.TXT"}, "a[.txt", true, {true}},
        {"a set", {"[ab].TXT"}, "B.TXT", true, {true}},
        {"'?' is a character", {"?.TXT"}, "\xC3\xA9.TXT", true, {true}},
        {"the empty name", {""}, "", true, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Selection selection = make_selection(c.patterns);
        EXPECT_EQ(is_selected(selection, c.name), c.selected);
        EXPECT_EQ(selection.used, c.used);
    }
    Selection none = make_selection({});
    EXPECT_TRUE(is_selected(none, "ANY.TXT"));
}

// Names and patterns made of the characters that matter to either way (letters in both cases,
// a two-byte character in both cases, lone bytes, the wildcards), each pair compared.
TEST(Selection, AgreesWithTheMatcherOnEveryPair) {
    const std::vector<std::string> pieces = {"a", "A", "z", "Z", ".", "\xC3\xA9", "\xC3\x89", "\xC3", "\xE9",
                                             "\xA9", "*", "?", "[", "]", "[a]", "@", "`", "{"};
    std::mt19937 random(2027);
    auto text = [&](bool wildcards) {
        std::string out;
        size_t length = random() % 6;
        for (size_t i = 0; i < length; ++i) {
            const std::string& piece = pieces[random() % pieces.size()];
            if (!wildcards && piece.find_first_of("*?[") != std::string::npos) continue;
            out += piece;
        }
        return out;
    };
    int literal_matches = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern = text(round % 2 == 0);
        // A name near the pattern, so that matches are common: the pattern's letters in either case.
        std::string name = round % 3 == 0 ? text(false) : pattern;
        for (char& c : name) {
            if (random() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
        }
        Selection selection = make_selection({pattern});
        bool expected = ulb_match(pattern.c_str(), name.c_str()) != 0;
        ASSERT_EQ(is_selected(selection, name), expected) << "pattern '" << pattern << "', name '" << name << "'";
        ASSERT_EQ(selection.used[0], expected);
        if (expected && pattern.find_first_of("*?[") == std::string::npos) ++literal_matches;
    }
    // The literal path was taken often enough to say something.
    EXPECT_GT(literal_matches, 1000);
}

}  // namespace
