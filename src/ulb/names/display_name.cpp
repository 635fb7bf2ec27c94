/*
 * Turns raw name bytes into text for a terminal, one utf8_step at a time: shows_as_it_is decides
 * whether a step is copied whole or each of its bytes is replaced. display_name wraps the bounded
 * writer with a buffer large enough for the worst case.
 */
#include "ulb/names/display_name.h"

#include <cstring>

#include "ulb/names/utf8.h"

static bool shows_as_it_is(const Utf8Step& step) {
    uint32_t c = step.code_point;
    if (!step.valid) return c >= 0xA0;
    if (step.length == 1) return c >= 0x20 && c != 0x7F;
    bool c1_control = c >= 0x80 && c <= 0x9F;
    bool direction_control = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return !c1_control && !direction_control;
}

size_t display_name_into(char* dst, size_t capacity, const uint8_t* bytes, size_t length,
                         DisplayStyle style) {
    if (capacity == 0) return 0;
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    char* const dst_start = dst;
    char* const dst_end = dst + capacity - 1;  // the last byte is kept for the NUL
    const uint8_t* src = bytes;
    const uint8_t* const src_end = bytes + length;
    while (src < src_end) {
        Utf8Step step = utf8_step(src, src_end);
        bool kept = shows_as_it_is(step);
        // Counted before anything is written: U+202E is three bytes in UTF-8, so it needs 3 bytes
        // as question marks and 12 when escaped.
        size_t shown_length = kept || style == DISPLAY_QUESTION_MARK ? step.length
                                                                     : 4u * step.length;
        // Stopping here, rather than skipping ahead to something shorter, keeps the output a
        // prefix of the full shown form.
        if (shown_length > static_cast<size_t>(dst_end - dst)) break;
        if (kept) {
            std::memcpy(dst, src, step.length);
            dst += step.length;
        } else {
            for (uint8_t i = 0; i < step.length; ++i) {
                if (style == DISPLAY_QUESTION_MARK) {
                    *dst++ = '?';
                    continue;
                }
                *dst++ = '\\';
                *dst++ = 'x';
                *dst++ = HEX_DIGITS[src[i] >> 4];
                *dst++ = HEX_DIGITS[src[i] & 0x0F];
            }
        }
        src += step.length;
    }
    *dst = '\0';
    return static_cast<size_t>(dst - dst_start);
}

std::string display_name(const uint8_t* bytes, size_t length, DisplayStyle style) {
    // The capacity includes the NUL, so 3 escaped bytes get 13; the resize then trims to the
    // length written.
    std::string shown(display_name_capacity(length, style), '\0');
    shown.resize(display_name_into(shown.data(), shown.size(), bytes, length, style));
    return shown;
}
