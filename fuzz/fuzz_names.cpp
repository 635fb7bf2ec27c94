// Arbitrary bytes through the name rules, each part with the properties it promises:
//   - code page 437: bytes to UTF-8 and back give the bytes; text it accepts comes back as text;
//   - display_name, both styles: nothing that could steer a terminal gets through, '?' keeps
//     the length, and the fixed-buffer form, into a heap buffer of exactly its capacity, writes
//     a NUL-terminated prefix of the whole form and nothing past the buffer;
//   - glob_match, the input split at its first NUL into pattern and name (at its middle when it
//     has none): a match stays one with a '*' before or after the pattern, and a pattern with
//     no '[' agrees with a table-filling matcher; libFuzzer's timeout stands for the bound on
//     time;
//   - DOS short names, the input split at '/' into names, the first taken beforehand: each is a
//     valid 8.3 name, none equals another or the taken one without regard to case, and one said
//     to be unchanged reads as the file's own name.
// Every part reads its input from a heap copy of exactly its size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/dos_name_check.h"
#include "ulb/names/cp437.h"
#include "ulb/names/display_name.h"
#include "ulb/names/name_glob.h"
#include "ulb/names/utf8.h"
#include "ulb/names/dos_short_name.h"

static void require(bool condition) {
    if (!condition) std::abort();
}

static std::string_view text_of(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

static void check_cp437(const std::vector<uint8_t>& bytes) {
    std::string text = cp437_to_utf8(bytes.data(), bytes.size());
    std::string back;
    require(utf8_to_cp437(text, &back));
    require(back == text_of(bytes));

    std::string held;
    if (utf8_to_cp437(text_of(bytes), &held)) {
        require(cp437_to_utf8(reinterpret_cast<const uint8_t*>(held.data()), held.size()) ==
                text_of(bytes));
    }
}

static bool steers_terminal(std::string_view shown) {
    auto at = [&](size_t i) { return static_cast<uint8_t>(shown[i]); };
    for (size_t i = 0; i < shown.size(); ++i) {
        if (at(i) < 0x20 || at(i) == 0x7F) return true;
        bool left2 = i + 1 < shown.size(), left3 = i + 2 < shown.size();
        if (at(i) == 0xC2 && left2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return true;
        if (at(i) == 0xE2 && left3 && at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE)
            return true;
        if (at(i) == 0xE2 && left3 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9)
            return true;
    }
    return false;
}

static void check_display(const std::vector<uint8_t>& bytes) {
    for (DisplayStyle style : {DISPLAY_QUESTION_MARK, DISPLAY_ESCAPED}) {
        std::string whole = display_name(bytes.data(), bytes.size(), style);
        require(!steers_terminal(whole));
        if (style == DISPLAY_QUESTION_MARK) require(whole.size() == bytes.size());

        size_t capacity = bytes.empty() ? 0 : bytes[0] % 24;
        std::unique_ptr<char[]> dst(new char[capacity > 0 ? capacity : 1]);
        dst[0] = '#';
        size_t written = display_name_into(dst.get(), capacity, bytes.data(), bytes.size(), style);
        if (capacity == 0) {
            require(written == 0 && dst[0] == '#');
            continue;
        }
        require(written < capacity && dst[written] == '\0');
        require(whole.compare(0, written, dst.get(), written) == 0);
    }
}

// One character of a pattern or name as the matcher must see it: a lone byte never equals a
// character, and ASCII letters are compared in upper case.
static std::vector<uint64_t> characters_of(std::string_view text) {
    std::vector<uint64_t> characters;
    const auto* src = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* src_end = src + text.size();
    while (src < src_end) {
        Utf8Step step = utf8_step(src, src_end);
        uint32_t c = step.code_point;
        if (step.valid && c >= 'a' && c <= 'z') c -= 'a' - 'A';
        characters.push_back(static_cast<uint64_t>(step.valid ? 0 : 1) << 32 | c);
        src += step.length;
    }
    return characters;
}

// A second opinion for patterns without sets: match[i][j] says whether the first i pattern
// characters match the first j name characters.
static bool table_match(std::string_view pattern, std::string_view name) {
    std::vector<uint64_t> p = characters_of(pattern), n = characters_of(name);
    std::vector<std::vector<bool>> match(p.size() + 1, std::vector<bool>(n.size() + 1, false));
    match[0][0] = true;
    for (size_t i = 1; i <= p.size(); ++i) {
        for (size_t j = 0; j <= n.size(); ++j) {
            if (p[i - 1] == '*') {
                match[i][j] = match[i - 1][j] || (j > 0 && match[i][j - 1]);
            } else if (j > 0) {
                match[i][j] = match[i - 1][j - 1] && (p[i - 1] == '?' || p[i - 1] == n[j - 1]);
            }
        }
    }
    return match[p.size()][n.size()];
}

static void check_glob(const std::vector<uint8_t>& bytes) {
    std::string_view input = text_of(bytes);
    size_t split = input.find('\0');
    size_t name_start = split == input.npos ? input.size() / 2 : split + 1;
    if (split == input.npos) split = input.size() / 2;
    std::vector<uint8_t> pattern_copy(bytes.begin(), bytes.begin() + split);
    std::vector<uint8_t> name_copy(bytes.begin() + name_start, bytes.end());
    std::string_view pattern = text_of(pattern_copy), name = text_of(name_copy);

    bool matched = glob_match(pattern, name);
    if (matched) {
        std::string star_first(1, '*'), star_last(pattern);
        star_first.append(pattern);
        star_last.push_back('*');
        require(glob_match(star_first, name));
        require(glob_match(star_last, name));
    }
    // The table costs the product of the lengths in memory too; entry names are far shorter.
    if (pattern.find('[') == pattern.npos && pattern.size() <= 512 && name.size() <= 512) {
        require(matched == table_match(pattern, name));
    }
}

static void check_dos_names(const std::vector<uint8_t>& bytes) {
    std::string_view input = text_of(bytes);
    std::vector<std::string> pieces;
    for (size_t start = 0; start <= input.size() && pieces.size() < 200;) {
        size_t end = std::min(input.find('/', start), input.size());
        pieces.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> taken = {pieces[0]};
    std::vector<std::string> file_names(pieces.begin() + 1, pieces.end());
    std::vector<DosShortName> made = dos_short_names(file_names, taken);
    require(made.size() == file_names.size());

    std::set<std::string> seen;
    std::string taken_upper;
    for (char c : taken[0]) {
        taken_upper.push_back(static_cast<char>(dos_upper(static_cast<uint8_t>(c))));
    }
    seen.insert(taken_upper);
    for (size_t i = 0; i < made.size(); ++i) {
        const std::string& name = made[i].name;
        require(is_dos_8_3_name(name));
        require(seen.insert(name).second);
        if (!made[i].changed) {
            require(cp437_to_utf8(reinterpret_cast<const uint8_t*>(name.data()), name.size()) ==
                    file_names[i]);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    check_cp437(bytes);
    check_display(bytes);
    check_glob(bytes);
    check_dos_names(bytes);
    return 0;
}
