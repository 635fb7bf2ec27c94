/*
 * Feeds command-line tails and tabbed text to the front end's text routines and compares the
 * results with expected strings. tokenize_command_line cuts a tail into tokens and passes each to
 * a handler as a letter and a value. The tests first plug in a handler that only logs the calls,
 * then on_token, which turns them into archive name, pattern and force flag. Both handlers write
 * to globals, so these are cleared before each table case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulbe/front_end.h"
#include "ulbe/status_codes.h"
#include "ulbe/tokenizer.h"

namespace {

std::string recorded;

// The letter is logged as a decimal number, so -fdata gives (102:data), while a plain word, whose
// letter is 0, gives (0:data). Returning 0 lets the tokenizer go on to the next token.
uint16_t record(uint16_t letter, const char* value) {
    recorded.append("(").append(std::to_string(letter)).append(":").append(value).append(")");
    return 0;
}

struct TokenCase {
    const char* label;
    const char* text;
    const char* tokens;
};

// A value starts right after the switch letter and runs to the next blank, or to the matching
// quote if it opens with one. In -x'a b'c d the value of x (120) is "a b", and c, touching the
// closing quote, begins a plain word. The byte after a prefix is the letter even if it is a blank,
// a quote or another prefix.
TEST(Tokenizer, SplitsTheTailIntoTokens) {
    const TokenCase cases[] = {
        {"empty", "", ""},
        {"spaces and tabs only", "  \t  \t", ""},
        {"two plain words", "data *.txt", "(0:data)(0:*.txt)"},
        {"a tab separates like a space", "data\t*.txt", "(0:data)(0:*.txt)"},
        {"switch with a slash", "/f data", "(102:)(0:data)"},
        {"glued word is the switch's value", "-fdata", "(102:data)"},
        {"apostrophe value keeps its space", "-x'two words' data", "(120:two words)(0:data)"},
        {"double-quote value", "-x\"a 'b\" c", "(120:a 'b)(0:c)"},
        {"missing closing quote runs to the end", "-x'abc", "(120:abc)"},
        {"text after the closing quote starts the next token", "-x'a b'c d",
         "(120:a b)(0:c)(0:d)"},
        {"a switch right after a closing quote", "-x'a'-f", "(120:a)(102:)"},
        {"quotes in a plain word are ordinary", "'my data'", "(0:'my)(0:data')"},
        {"lone prefix then a space: the space is the letter", "- data", "(32:data)"},
        {"lone prefix at the very end", "data x -", "(0:data)(0:x)(0:)"},
        {"a word that starts with a slash is a switch", "/arc/data", "(97:rc/data)"},
        {"switch letter is taken unsigned", "-\xE9x", "(233:x)"},
        {"prefix then another prefix", "--x", "(45:x)"},
        {"switch followed by a space has an empty value", "-f -x data", "(102:)(120:)(0:data)"},
        {"quote letter", "-'ab", "(39:ab)"},
    };
    for (const auto& c : cases) {
        recorded.clear();
        EXPECT_EQ(tokenize_command_line(record, c.text), 0) << c.label;
        EXPECT_EQ(recorded, c.tokens) << c.label;
    }
}

TEST(Tokenizer, StopsAtTheFirstNonZeroHandlerResult) {
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static int calls;
    calls = 0;
    auto stop_at_second = [](uint16_t, const char*) -> uint16_t { return ++calls == 2 ? 7 : 0; };
    EXPECT_EQ(tokenize_command_line(stop_at_second, "a b c d"), 7);
    EXPECT_EQ(calls, 2);
}

TEST(Tokenizer, RefusesATextLongerThanItsBuffer) {
    // With its terminating NUL this text fills the buffer exactly.
    std::string fits(TOKENIZER_BUFFER_SIZE - 1, 'a');
    std::string too_long(TOKENIZER_BUFFER_SIZE, 'a');
    recorded.clear();
    EXPECT_EQ(tokenize_command_line(record, fits.c_str()), 0);
    EXPECT_EQ(tokenize_command_line(record, too_long.c_str()), ERR_COMMAND_LINE);
}

// A tab fills up to the next multiple of the width and takes at least one column. With width 4,
// the tab in "a\tb" covers columns 1 to 3, while the one after "abcd" already sits on a stop and
// adds four.
TEST(ExpandTabs, ReplacesEachTabUpToTheNextStop) {
    struct Case {
        const char* text;
        int width;
        char fill;
        const char* expanded;
    } cases[] = {
        {"a\tb", 1, ' ', "a b"},
        {"a\tb", 4, '.', "a...b"},
        {"\t\tx", 3, '-', "------x"},
        {"abcd\tx", 4, ' ', "abcd    x"},
        {"a\tb", 4, '\t', "a\tb"},  // a tab as fill does nothing
        {"a\tb", 0, ' ', "a\tb"},   // nor does a width that is not positive
    };
    for (const auto& c : cases) {
        char text[32];
        std::strcpy(text, c.text);
        EXPECT_TRUE(expand_tabs(text, sizeof text, c.width, c.fill));
        EXPECT_STREQ(text, c.expanded) << c.text << " width " << c.width;
    }
    char small[5] = "a\tb";
    EXPECT_FALSE(expand_tabs(small, sizeof small, 4, ' '));  // "a   b" and its NUL need 6
    EXPECT_STREQ(small, "a\tb");
}

struct CommandLineCase {
    const char* label;
    const char* tail;
    const char* archive;  // after the default extension
    const char* pattern;
    uint16_t force;
};

// on_token takes the first plain word as the archive name and later ones as the pattern, so names
// left from one case would shift the words of the next.
void reset_front_end() {
    archive_name[0] = '\0';
    name_pattern[0] = '\0';
    force_overwrite = 0;
}

// Switches other than f are dropped with their values: "- data" arrives as letter 32 with the
// value "data", so no name is set.
TEST(OnToken, FillsArchiveNamePatternAndForce) {
    const CommandLineCase cases[] = {
        {"archive only", "data", "data.ulb", "", 0},
        {"a dot keeps the name", "data.old", "data.old", "", 0},
        {"a dot in a directory part counts", "..\\data", "..\\data", "", 0},
        {"pattern", "data *.txt", "data.ulb", "*.txt", 0},
        {"the last later word is the pattern", "data a.txt b.txt", "data.ulb", "b.txt", 0},
        {"force before", "-f data", "data.ulb", "", 1},
        {"force with a slash", "/f data", "data.ulb", "", 1},
        {"force after", "data -f", "data.ulb", "", 1},
        {"upper-case F is another letter", "-F data", "data.ulb", "", 0},
        {"glued word is dropped with its switch", "-fdata", "", "", 1},
        {"quoted value of an ignored switch", "-x'two words' data", "data.ulb", "", 0},
        {"word after a closing quote", "-x'a b'c d", "c.ulb", "d", 0},
        {"quote characters stay in plain words", "'my data'", "'my.ulb", "data'", 0},
        {"lone prefix then space takes the word", "- data", "", "", 0},
        {"lone prefix at the end empties the pattern", "data x -", "data.ulb", "", 0},
        {"a leading slash makes a switch", "/arc/data", "", "", 0},
        {"tab separates", "data\t*.txt", "data.ulb", "*.txt", 0},
        {"empty value of another switch", "-f -x data", "data.ulb", "", 1},
    };
    for (const auto& c : cases) {
        reset_front_end();
        ASSERT_EQ(tokenize_command_line(on_token, c.tail), 0) << c.label;
        // A tail such as -fdata sets no archive name, and the empty string expected for it must
        // not gain an extension.
        if (archive_name[0] != '\0') {
            ASSERT_EQ(apply_default_extension(archive_name, sizeof archive_name), 0);
        }
        EXPECT_STREQ(archive_name, c.archive) << c.label;
        EXPECT_STREQ(name_pattern, c.pattern) << c.label;
        EXPECT_EQ(force_overwrite, c.force) << c.label;
    }
}

TEST(OnToken, RefusesNamesThatDoNotFitRatherThanCuttingThem) {
    std::string longest(NAME_BUFFER_SIZE - 1, 'a');  // 149 characters fit
    std::string too_long(NAME_BUFFER_SIZE, 'a');
    reset_front_end();
    EXPECT_EQ(on_token(0, longest.c_str()), 0);
    EXPECT_EQ(on_token(0, longest.c_str()), 0);  // as the pattern
    // A later word normally replaces the pattern, but this one needs 151 bytes with its NUL.
    EXPECT_EQ(on_token(0, too_long.c_str()), ERR_NAME_LENGTH);
    EXPECT_EQ(std::string(name_pattern), longest);  // unchanged, not cut

    reset_front_end();
    EXPECT_EQ(on_token(0, too_long.c_str()), ERR_NAME_LENGTH);
    EXPECT_STREQ(archive_name, "");

    // Without a dot the name needs room for ".ulb": 145 characters fit, 146 do not.
    reset_front_end();
    std::string fits(NAME_BUFFER_SIZE - 5, 'b');
    ASSERT_EQ(on_token(0, fits.c_str()), 0);
    EXPECT_EQ(apply_default_extension(archive_name, sizeof archive_name), 0);
    EXPECT_EQ(std::string(archive_name), fits + ".ulb");
    reset_front_end();
    std::string no_room(NAME_BUFFER_SIZE - 4, 'b');
    // The bare name still fits, so on_token accepts it; the refusal comes only when the extension
    // is added.
    ASSERT_EQ(on_token(0, no_room.c_str()), 0);
    EXPECT_EQ(apply_default_extension(archive_name, sizeof archive_name), ERR_NAME_LENGTH);
    EXPECT_EQ(std::string(archive_name), no_room);
}

}  // namespace
