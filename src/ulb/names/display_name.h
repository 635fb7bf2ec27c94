// Names as a terminal may safely be shown them. Names come from archives and file systems, so
// any byte may be in them; the bytes that could steer a terminal are shown replaced:
//   - 0x00-0x1F and 0x7F;
//   - a 0x80-0x9F byte that is not part of a valid UTF-8 character (taken as a C1 control by
//     terminals that read 8-bit controls);
//   - every byte of a valid UTF-8 character that is a C1 control (U+0080-U+009F) or a
//     direction control (U+202A-U+202E, U+2066-U+2069), which could reorder what follows it.
// Everything else stays as it is: valid UTF-8 characters, and lone bytes 0xA0-0xFF (a name
// written in code page 437 shows as mojibake, but harmless mojibake).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// What a replaced byte shows as: '?' (as many bytes out as in), or "\x" and two lower-case hex
// digits ("\x1b"; up to four bytes out per byte in).
enum DisplayStyle : uint8_t { DISPLAY_QUESTION_MARK, DISPLAY_ESCAPED };

// The buffer size, NUL included, that shows any length bytes whole.
constexpr size_t display_name_capacity(size_t length, DisplayStyle style) {
    return (style == DISPLAY_ESCAPED ? 4 * length : length) + 1;
}

// Writes the shown form of bytes into dst and NUL-terminates it, writing nothing at or past
// dst + capacity (and nothing at all when capacity is 0). When the shown form does not fit it
// stops before the first character or replacement that would not fit whole, so a cut never
// leaves half a UTF-8 character or half an escape. Returns the bytes written, NUL not counted.
size_t display_name_into(char* dst, size_t capacity, const uint8_t* bytes, size_t length,
                         DisplayStyle style);

// The shown form, whole.
std::string display_name(const uint8_t* bytes, size_t length, DisplayStyle style);
