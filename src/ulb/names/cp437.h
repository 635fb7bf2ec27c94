// Code page 437, the character set in which MS-DOS wrote names, to and from UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes 0x00-0x1F and 0x7F stand for the control characters of the same value, not for the
// glyphs DOS drew for them: a control byte in a name stays a control character in UTF-8, where
// the display rules can see it. 0x20-0x7E are ASCII, 0x80-0xFF the code page's own characters.

// The byte that stands for code_point, if the code page holds it.
bool cp437_byte(uint32_t code_point, uint8_t* byte);

// The text the bytes stand for; every byte string has one.
std::string cp437_to_utf8(const uint8_t* bytes, size_t length);

// The bytes that stand for utf8. False, with *bytes empty, when utf8 is not valid UTF-8
// (shortest forms only, no surrogates) or holds a character the code page does not.
// utf8_to_cp437(cp437_to_utf8(b)) gives back b for every byte string b.
bool utf8_to_cp437(std::string_view utf8, std::string* bytes);
