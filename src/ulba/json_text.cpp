/*
 * Builds JSON string literals and lower-case hex from raw bytes. ASCII is copied or escaped byte
 * by byte, while bytes from 0x80 up are taken one UTF-8 step at a time, with U+FFFD written for a
 * step that does not decode.
 */
#include "ulba/json_text.h"

#include <cstdio>

#include "ulb/names/utf8.h"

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
        Utf8Step step = utf8_step(at, reinterpret_cast<const uint8_t*>(text.data()) + text.size());
        if (step.valid) out.append(text.substr(i, step.length));
        else out += "\\ufffd";
        // An invalid step advances as well, so its length must be at least 1 or the loop would not
        // end.
        i += step.length;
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
