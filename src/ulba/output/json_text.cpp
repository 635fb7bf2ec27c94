#include "ulba/output/json_text.h"

#include <cstdio>

// The length of the shortest-form UTF-8 character (no surrogate, at most U+10FFFF) at the start
// of src, or 0 when none starts there.
static size_t utf8_length(const uint8_t* src, size_t left) {
    uint8_t lead = src[0];
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((src[i] & 0xC0) != 0x80) return 0;
    }
    // The second byte's range is narrower after these leads: no overlong form, no surrogate,
    // nothing past U+10FFFF.
    if ((lead == 0xE0 && src[1] < 0xA0) || (lead == 0xED && src[1] > 0x9F) ||
        (lead == 0xF0 && src[1] < 0x90) || (lead == 0xF4 && src[1] > 0x8F))
        return 0;
    return length;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const auto* at = reinterpret_cast<const uint8_t*>(text.data()) + i;
        size_t length = utf8_length(at, text.size() - i);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string hex_text(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}
