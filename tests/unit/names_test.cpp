// Names as bytes and as text: UTF-8 steps, code page 437, the shown form of a name, and the
// patterns that select entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive_builder.h"
#include "ulb/names/cp437.h"
#include "ulb/names/display_name.h"
#include "ulb/names/name_glob.h"
#include "ulb/names/utf8.h"

namespace {

// An exact-size heap copy, so that a read past the end is an error under AddressSanitizer.
Bytes exact(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A refused row still has a full expected step: length 1, with the raw first byte as code_point.
// That lets a caller move on by one byte and try again. A cut E2 82 therefore gives invalid, 1,
// 0xE2, while the whole E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC with length 3.
TEST(Utf8Step, TakesShortestFormsOnlyAndNothingPastTheEnd) {
    const struct {
        const char* label;
        // A view rather than a char pointer, because the NUL row needs its explicit length of 1;
        // measured as a C string it would be empty.
        std::string_view text;
        bool valid;
        uint8_t length;
        uint32_t code_point;
    } cases[] = {
        {"ASCII", "A", true, 1, 'A'},
        {"NUL is a character", std::string_view("\0", 1), true, 1, 0},
        {"lowest of two bytes", "\xC2\x80", true, 2, 0x80},
        {"e acute", "é", true, 2, 0xE9},
        {"lowest of three bytes", "\xE0\xA0\x80", true, 3, 0x800},
        {"last before the surrogates", "\xED\x9F\xBF", true, 3, 0xD7FF},
        {"euro sign", "€", true, 3, 0x20AC},
        {"lowest of four bytes", "\xF0\x90\x80\x80", true, 4, 0x10000},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
        {"only the first character", "éa", true, 2, 0xE9},
        {"overlong NUL", "\xC0\x80", false, 1, 0xC0},
        {"overlong two-byte lead", "\xC1\xBF", false, 1, 0xC1},
        {"overlong three bytes", "\xE0\x9F\xBF", false, 1, 0xE0},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 1, 0xF0},
        {"first surrogate", "\xED\xA0\x80", false, 1, 0xED},
        {"last surrogate", "\xED\xBF\xBF", false, 1, 0xED},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, 1, 0xF4},
        {"lead 0xF5", "\xF5\x80\x80\x80", false, 1, 0xF5},
        {"lead 0xFF", "\xFF", false, 1, 0xFF},
        {"continuation without lead", "\x80", false, 1, 0x80},
        {"cut at the end", "\xE2\x82", false, 1, 0xE2},
        {"continuation missing", "\xC3" "A", false, 1, 0xC3},
        {"third byte not a continuation", "\xE2\x82" "A", false, 1, 0xE2},
    };
    for (const auto& c : cases) {
        // The literal has a NUL after its last byte, which would quietly absorb a read past a cut
        // sequence. The copy holds just the bytes of the view, so the end pointer is also the end
        // of the allocation.
        Bytes bytes = exact(c.text);
        Utf8Step step = utf8_step(bytes.data(), bytes.data() + bytes.size());
        EXPECT_EQ(step.valid, c.valid) << c.label;
        EXPECT_EQ(step.length, c.length) << c.label;
        EXPECT_EQ(step.code_point, c.code_point) << c.label;
    }
}

std::string utf8_of_byte(uint8_t byte) { return cp437_to_utf8(&byte, 1); }

// Bytes 0x00 to 0x1F and 0x7F are expected as the control characters of the same number, not as
// the pictures the code page can show for them: 0x1B stays ESC. From 0x80 up the result takes two
// or three bytes of UTF-8, so 0xFF becomes C2 A0.
TEST(Cp437, BytesStandForTheirCharacters) {
    const struct {
        uint8_t byte;
        std::string_view text;
    } cases[] = {
        {0x00, std::string_view("\0", 1)}, {0x1B, "\x1B"}, {0x1F, "\x1F"}, {0x20, " "},
        {0x41, "A"}, {0x7E, "~"}, {0x7F, "\x7F"}, {0x80, "Ç"}, {0x81, "ü"}, {0x82, "é"},
        {0x8E, "Ä"}, {0x90, "É"}, {0x9B, "¢"}, {0x9E, "₧"}, {0x9F, "ƒ"}, {0xA0, "á"},
        {0xA8, "¿"}, {0xA9, "⌐"}, {0xB0, "░"}, {0xB3, "│"}, {0xC5, "┼"}, {0xC9, "╔"},
        {0xDB, "█"}, {0xDF, "▀"}, {0xE0, "α"}, {0xE1, "ß"}, {0xE2, "Γ"}, {0xE6, "µ"},
        {0xED, "φ"}, {0xEE, "ε"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFC, "ⁿ"}, {0xFE, "■"},
        {0xFF, "\xC2\xA0"},  // no-break space
    };
    // The cast makes a failure print the byte as a number; streamed as uint8_t it would come out
    // as a raw character.
    for (const auto& c : cases) EXPECT_EQ(utf8_of_byte(c.byte), c.text) << int(c.byte);
}

// The table above samples the mapping; this covers all of it. The set counts distinct texts, so
// two bytes sharing a character would leave fewer than 256, and the way back must give the same
// byte.
TEST(Cp437, EveryByteHasItsOwnCharacterAndComesBack) {
    std::set<std::string> texts;
    // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and the loop
    // would not end.
    for (unsigned b = 0; b < 256; ++b) {
        std::string text = utf8_of_byte(static_cast<uint8_t>(b));
        texts.insert(text);
        // Starts non-empty so that a conversion that appended to its output, instead of replacing
        // it, would fail the comparison.
        std::string back = "junk";
        ASSERT_TRUE(utf8_to_cp437(text, &back)) << b;
        // Built by count and character, so that byte 0 is compared as a string of length one and
        // not as an empty one.
        EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << b;
    }
    EXPECT_EQ(texts.size(), 256u);
}

// Single bytes cannot show whether neighbouring characters are told apart again; here 0x90 0x41
// has to travel as C3 89 41 and return as two bytes. The seed fixes the input and labels a
// failure, so a failing case can be repeated.
TEST(Cp437, RandomStringsComeBack) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        // The first argument runs from 0 to 39 and is 0 at every fortieth seed, which brings in
        // the empty string.
        Bytes bytes = pattern_bytes(seed % 40, seed);
        std::string text = cp437_to_utf8(bytes.data(), bytes.size());
        std::string back;
        ASSERT_TRUE(utf8_to_cp437(text, &back)) << seed;
        EXPECT_EQ(back, std::string(bytes.begin(), bytes.end())) << seed;
    }
}

// Two kinds of text are refused: well-formed characters that have no byte in the code page, and
// bytes that are not valid UTF-8. Refusal covers the whole text: "CAFÉ€" must not leave "CAF\x90"
// behind, although its first four characters convert.
TEST(Cp437, RefusesTextItCannotHold) {
    const struct {
        const char* label;
        std::string_view text;
    } cases[] = {
        {"C1 control", "\xC2\x80"},
        {"euro sign", "€"},
        {"A with acute, whose small form it holds", "Á"},
        {"emoji", "\xF0\x9F\x98\x80"},
        {"good characters, then one it lacks", "CAFÉ€"},
        {"overlong slash", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"cut sequence", "ab\xC3"},
        {"lone continuation", "\x80"},
        {"raw code page byte", "CAF\x90"},
    };
    for (const auto& c : cases) {
        // The old content must be gone after a failure too, so a caller cannot mistake it for a
        // result.
        std::string bytes = "left over";
        EXPECT_FALSE(utf8_to_cp437(c.text, &bytes)) << c.label;
        EXPECT_TRUE(bytes.empty()) << c.label;
    }
    // Empty text succeeds and also yields an empty string, so only the return value tells success
    // from refusal.
    std::string bytes = "left over";
    ASSERT_TRUE(utf8_to_cp437("", &bytes));
    EXPECT_TRUE(bytes.empty());
    // Four ASCII letters and signs aside, each character shrinks to one byte: É to 0x90, ½ to
    // 0xAB, and the box pieces to 0xC9, 0xCD and 0xBB.
    ASSERT_TRUE(utf8_to_cp437("CAFÉ ½ ╔═╗", &bytes));
    EXPECT_EQ(bytes, "CAF\x90 \xAB \xC9\xCD\xBB");
}

std::string shown(std::string_view name, DisplayStyle style) {
    Bytes bytes = exact(name);
    return display_name(bytes.data(), bytes.size(), style);
}

// Replacement works byte by byte, even when a whole character is the reason: U+202E is three bytes
// and gives three marks. Bytes that form no valid character are judged singly, and only 0x80 to
// 0x9F among them are replaced. So in the encoded surrogate ED A0 80 the first two bytes stay and
// the last goes.
TEST(DisplayName, ReplacesWhatCouldSteerATerminal) {
    // U+2029, U+202F, U+2065 and U+206A, on either side of the two runs of direction controls.
    const std::string_view NEIGHBOURS = "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA";
    const struct {
        const char* label;
        std::string_view name;
        // One '?' for each replaced byte, so this form is as long as the name.
        std::string_view question;
        // Four characters for each replaced byte, with lower-case hex digits. A backslash already
        // in the name is not doubled, so this form cannot always be turned back into the name.
        std::string_view escaped;
    } cases[] = {
        {"plain", "README.TXT", "README.TXT", "README.TXT"},
        {"empty", "", "", ""},
        {"escape sequence", "\x1b[2K", "?[2K", "\\x1b[2K"},
        {"C1 control in UTF-8", "A\xC2\x9B" "2K", "A??2K", "A\\xc2\\x9b2K"},
        {"lone C1 bytes; a lone 0xFF stays", "\x80\x9B\xFF", "??\xFF", "\\x80\\x9b\xFF"},
        {"NUL, tab, newline, DEL", std::string_view("a\0\t\n\x7F" "b", 6), "a????b",
         "a\\x00\\x09\\x0a\\x7fb"},
        {"em dash stays", "a\xE2\x80\x94" "b", "a\xE2\x80\x94" "b", "a\xE2\x80\x94" "b"},
        {"right-to-left override", "\xE2\x80\xAE", "???", "\\xe2\\x80\\xae"},
        {"first direction embedding", "\xE2\x80\xAA", "???", "\\xe2\\x80\\xaa"},
        {"first direction isolate", "\xE2\x81\xA6", "???", "\\xe2\\x81\\xa6"},
        {"last direction isolate", "\xE2\x81\xA9", "???", "\\xe2\\x81\\xa9"},
        {"neighbours of the direction controls stay", NEIGHBOURS, NEIGHBOURS, NEIGHBOURS},
        {"last C1 control; no-break space stays", "\xC2\x9F\xC2\xA0", "??\xC2\xA0",
         "\\xc2\\x9f\xC2\xA0"},
        {"emoji stays", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"code page 437 name: its 0x90 is a lone C1 byte", "CAF\x90.TXT", "CAF?.TXT",
         "CAF\\x90.TXT"},
        {"Latin-1 bytes stay", "\xE9t\xE9", "\xE9t\xE9", "\xE9t\xE9"},
        {"cut sequence: lead stays, continuation goes", "\xE2\x80", "\xE2?", "\xE2\\x80"},
        {"overlong C1 is no character", "\xC1\x9B", "\xC1?", "\xC1\\x9b"},
        {"encoded surrogate is no character", "\xED\xA0\x80", "\xED\xA0?", "\xED\xA0\\x80"},
        {"backslash stays", "SUB\\A.TXT", "SUB\\A.TXT", "SUB\\A.TXT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.name, DISPLAY_QUESTION_MARK), c.question) << c.label;
        EXPECT_EQ(shown(c.name, DISPLAY_ESCAPED), c.escaped) << c.label;
    }
}

// The worst case for the question mark style: all 14 bytes are replaced, one for one, and the NUL
// brings the buffer to 15.
TEST(DisplayName, ALongestNameFitsTheExtractorsBuffer) {
    Bytes name(14, 0x1B);
    char line[15];
    // The returned length leaves out the NUL. The array is not initialised, so the string
    // comparison below relies on the call having written the terminator.
    EXPECT_EQ(display_name_into(line, sizeof line, name.data(), name.size(), DISPLAY_QUESTION_MARK),
              14u);
    EXPECT_STREQ(line, "??????????????");
    // Checked at compile time, so the capacity stays usable as an array size, and it counts the
    // NUL.
    static_assert(display_name_capacity(14, DISPLAY_QUESTION_MARK) == 15);
}

// Into every capacity from none to more than enough: never a byte past it, always a NUL, and
// always a prefix of the whole shown form that ends between characters and replacements.
TEST(DisplayName, IntoAFixedBufferStopsBeforeWhatDoesNotFit) {
    // Nine bytes: a plain letter, ESC, a three-byte dash that stays, a two-byte C1 control, a
    // letter and a lone byte that stays. The literal is split before "b" because b is a hex digit
    // and would otherwise join the \x9B escape.
    const std::string_view name = "a\x1b\xE2\x80\x94\xC2\x9B" "b\xFF";
    const struct {
        DisplayStyle style;
        // Ascending, ending with the full length, since the search below keeps the last one that
        // fits. The escaped form grows by 1, 4, 3, 8, 1 and 1, giving 1, 5, 8, 16, 17 and 18.
        // There is no 12, because both escapes of the C1 character stay or go together.
        std::vector<size_t> cuts;  // the lengths a cut may leave
    } cases[] = {
        {DISPLAY_QUESTION_MARK, {0, 1, 2, 5, 7, 8, 9}},
        {DISPLAY_ESCAPED, {0, 1, 5, 8, 16, 17, 18}},
    };
    Bytes bytes = exact(name);
    for (const auto& c : cases) {
        std::string whole = display_name(bytes.data(), bytes.size(), c.style);
        ASSERT_EQ(whole.size(), c.cuts.back());
        // The whole form first fits at its size plus one, for the NUL; the last round has one byte
        // to spare.
        for (size_t capacity = 0; capacity <= whole.size() + 2; ++capacity) {
            // Eight guard bytes follow the capacity passed on, and any change to them shows an
            // overrun.
            std::vector<char> buffer(capacity + 8, '#');
            size_t written =
                display_name_into(buffer.data(), capacity, bytes.data(), bytes.size(), c.style);
            for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << capacity;
            // With no room even for the NUL nothing may be written, and buffer[0] is already a
            // guard byte, so the terminator check below does not apply.
            if (capacity == 0) {
                EXPECT_EQ(written, 0u);
                continue;
            }
            size_t longest = 0;
            for (size_t cut : c.cuts) {
                // Strictly less, to keep a byte for the NUL. In the question mark style capacity 5
                // allows only 2, as the dash would end at 5; capacity 6 allows 5.
                if (cut < capacity) longest = cut;
            }
            EXPECT_EQ(written, longest) << capacity;
            EXPECT_EQ(buffer[written], '\0') << capacity;
            EXPECT_EQ(std::string(buffer.data(), written), whole.substr(0, written)) << capacity;
        }
    }
}

// The pattern must cover the whole name. One step takes a valid UTF-8 character or, where there is
// none, a single byte, and the two kinds never equal each other: byte 0xE9 does not match é, whose
// code point is also 0xE9.
TEST(GlobMatch, MatchesShellStylePatterns) {
    const struct {
        const char* label;
        // A '[' opens a set only if a ']' closes it later, and a ']' in first place, or right
        // after the negation sign, is a member and closes nothing. So "[]" is two literal
        // characters, while "[+-]]" is the set of + and - followed by a literal ']'.
        std::string_view pattern;
        std::string_view name;
        // ASCII letters are tried in both cases against a range: "[Z-a]" spans 0x5A to 0x61 and
        // takes "z" through its capital. Negation comes after that, so "[!a-c]" refuses "B".
        bool matches;
    } cases[] = {
        {"empty pattern, empty name", "", "", true},
        {"empty pattern, a name", "", "A", false},
        {"star, empty name", "*", "", true},
        {"stars only", "***", "ABC", true},
        {"literal, either case", "readme.TXT", "README.txt", true},
        {"literal is the whole name", "READ", "README", false},
        {"extension", "*.TXT", "readme.txt", true},
        {"star takes an empty run", "README*", "README", true},
        {"star before an empty extension", "*.*", "README", false},
        {"star backtracks", "*a*b", "xaxab", true},
        {"star backtracks to a later dot", "*.TXT", "A.TXT.TXT", true},
        {"star, then no such rest", "*.TXT", "A.TXT.BAK", false},
        {"question mark is one character", "?", "A", true},
        {"question mark is not zero characters", "A?", "A", false},
        {"question mark takes a whole UTF-8 character", "?", "é", true},
        {"UTF-8 character is one, not two", "??", "é", false},
        {"question mark takes a lone byte", "??", "\xE9\xE9", true},
        {"set", "[abc]", "B", true},
        {"set, no member", "[abc]", "D", false},
        {"range, either case", "[a-c]x", "Bx", true},
        {"upper-case range, lower-case name", "[A-C]", "b", true},
        {"range between letters of the two cases", "[Z-a]", "z", true},
        {"reversed range is empty", "[z-a]", "m", false},
        {"digits", "FILE[0-9].*", "file7.txt", true},
        {"negated with !", "[!a-c]", "B", false},
        {"negated with ^", "[^a-c]", "d", true},
        {"] first is a member", "[]]", "]", true},
        {"] first, then more", "[]a]", "a", true},
        {"] first in a negated set", "[!]]", "]", false},
        {"negated ] set takes others", "[!]]", "x", true},
        {"- last is a member", "[a-]", "-", true},
        {"- first is a member", "[-a]", "-", true},
        {"- before the closing ] is a member", "[+-]]", "-]", true},
        {"range from ]", "[]-a]", "^", true},
        {"unclosed [ is literal", "[", "[", true},
        {"unclosed [ with more", "[ab", "[AB", true},
        {"unclosed [ is not a set", "[ab", "a", false},
        {"[] and nothing after is unclosed", "[]", "[]", true},
        {"[! and nothing after is unclosed", "[!", "[!", true},
        {"UTF-8 member", "[éè]", "é", true},
        {"UTF-8 range by code point", "[à-ë]", "é", true},
        {"ASCII range holds no accented letter", "[a-z]", "é", false},
        {"no case folding beyond ASCII", "É", "é", false},
        {"lone byte member", "[\xE9]", "\xE9", true},
        {"lone byte is not the character of that number", "\xE9", "é", false},
        {"character is not the lone byte", "é", "\xE9", false},
        {"lone bytes in a range, by value", "[\xA0-\xBF]", "\xB5", true},
        {"backslash is ordinary", "SUB\\*.TXT", "SUB\\A.TXT", true},
        {"backslash escapes nothing", "a\\?", "a?", false},
        {"backslash then any one", "a\\?", "a\\x", true},
        {"star crosses backslashes", "*.TXT", "A\\B\\C.TXT", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.name), c.matches)
            << c.label << ": " << c.pattern << " against " << c.name;
    }
}

// Patterns that make a naive backtracking matcher try exponentially many splits, or rescan an
// unclosed '[' for every character, against names far longer than entries have.
TEST(GlobMatch, StaysFastOnPatternsThatBacktrack) {
    // No time is asserted; a matcher that tries every split would simply not finish. Placing the
    // five a's of the first pattern among 20000 can be done in about 2.7e19 ways.
    std::string many_a(20000, 'a');
    EXPECT_FALSE(glob_match("*a*a*a*a*a*b", many_a));
    EXPECT_TRUE(glob_match("*a*a*a*a*a*", many_a));
    // A run of stars has to cost no more than one star, though the missing b makes every split
    // fail.
    EXPECT_FALSE(glob_match(std::string(60, '*') + "b", many_a));
    // No ']' follows, so each '[' is a literal that no "a" equals. Searching for the closing
    // bracket again at each name position would take some 5000 times 5000 steps.
    EXPECT_FALSE(glob_match("*" + std::string(5000, '[') + "b", std::string(5000, 'a')));
    // The question marks need all 5000 characters, so the star has to settle for an empty run.
    EXPECT_TRUE(glob_match("*" + std::string(5000, '?'), std::string(5000, 'a')));
}

}  // namespace
