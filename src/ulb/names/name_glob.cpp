#include "ulb/names/name_glob.h"

#include <cstddef>
#include <cstdint>

#include "ulb/names/utf8.h"

namespace {

// A character as the comparisons see it: its code point, or for a lone byte a value past every
// code point, so that the byte 0xE9 never equals the character U+00E9.
struct GlobChar {
    uint32_t key;
    uint8_t length;
};

GlobChar glob_char(const uint8_t* src, const uint8_t* src_end) {
    Utf8Step step = utf8_step(src, src_end);
    return {step.valid ? step.code_point : MAX_CODE_POINT + 1 + step.code_point, step.length};
}

uint32_t other_case(uint32_t key) {
    if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
    if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';
    return key;
}

bool in_range(uint32_t key, uint32_t low, uint32_t high) {
    return (key >= low && key <= high) || (other_case(key) >= low && other_case(key) <= high);
}

struct Pattern {
    const uint8_t* end;
    const uint8_t* last_close;  // the pattern's last ']', or nullptr
};

// When a ']' closes the set that opens at p: whether key is in it, and the set's length with
// its brackets. Otherwise false, and the '[' is an ordinary character.
bool match_set(const Pattern& pattern, const uint8_t* p, uint32_t key, bool* in_set,
               size_t* set_length) {
    const uint8_t* q = p + 1;
    bool negated = q < pattern.end && (*q == '!' || *q == '^');
    if (negated) ++q;
    const uint8_t* const first = q;
    // No ']' past the first member: unclosed. Known at once, so that a pattern of many unclosed
    // '[' costs no scan to its end for each of them.
    if (pattern.last_close == nullptr || pattern.last_close <= first) return false;
    bool found = false;
    while (q < pattern.end) {
        if (*q == ']' && q != first) {
            *in_set = found != negated;
            *set_length = static_cast<size_t>(q + 1 - p);
            return true;
        }
        GlobChar low = glob_char(q, pattern.end);
        q += low.length;
        GlobChar high = low;
        // A '-' before the closing ']' is a member, not a range.
        if (pattern.end - q >= 2 && q[0] == '-' && q[1] != ']') {
            high = glob_char(q + 1, pattern.end);
            q += 1 + high.length;
        }
        found = found || in_range(key, low.key, high.key);
    }
    return false;
}

// Whether the element at p, which is not a '*', matches the character key; *element_length is
// the element's length in the pattern.
bool element_matches(const Pattern& pattern, const uint8_t* p, uint32_t key,
                     size_t* element_length) {
    if (*p == '?') {
        *element_length = 1;
        return true;
    }
    bool in_set;
    if (*p == '[' && match_set(pattern, p, key, &in_set, element_length)) return in_set;
    GlobChar literal = glob_char(p, pattern.end);
    *element_length = literal.length;
    return in_range(key, literal.key, literal.key);
}

}  // namespace

// Every element but '*' matches exactly one character, so one point to come back to is enough:
// the last '*' met. On a mismatch it takes one more character and the rest of the pattern is
// tried again from there. An earlier '*' need never take more, since whatever it would take,
// the last one can take as well. Each retry moves the last '*' on by a character and walks the
// pattern at most once, which bounds the work by the product of the two lengths.
bool glob_match(std::string_view pattern_text, std::string_view name) {
    const auto* p = reinterpret_cast<const uint8_t*>(pattern_text.data());
    Pattern pattern = {p + pattern_text.size(), nullptr};
    size_t last_close = pattern_text.rfind(']');
    if (last_close != std::string_view::npos) pattern.last_close = p + last_close;
    const auto* n = reinterpret_cast<const uint8_t*>(name.data());
    const uint8_t* const n_end = n + name.size();

    const uint8_t* star_p = nullptr;  // the pattern just after the last '*'
    const uint8_t* star_n = nullptr;  // where the rest after it is being tried
    while (n < n_end) {
        if (p < pattern.end && *p == '*') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        GlobChar c = glob_char(n, n_end);
        size_t element_length;
        if (p < pattern.end && element_matches(pattern, p, c.key, &element_length)) {
            p += element_length;
            n += c.length;
            continue;
        }
        if (star_p == nullptr) return false;
        star_n += glob_char(star_n, n_end).length;
        n = star_n;
        p = star_p;
    }
    while (p < pattern.end && *p == '*') ++p;
    return p == pattern.end;
}
