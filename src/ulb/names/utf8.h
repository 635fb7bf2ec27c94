// Walking text that ought to be UTF-8 but, being a name from an archive or a file system, may
// hold any bytes at all.
#pragma once
#include <cstdint>
#include <string>

inline constexpr uint32_t MAX_CODE_POINT = 0x10FFFF;

// What starts at one position: a character in shortest-form UTF-8 (at most MAX_CODE_POINT, not a
// surrogate), or a single byte that begins no such character.
struct Utf8Step {
    uint32_t code_point;  // the character, or for a lone byte the byte's own value
    uint8_t length;       // bytes taken, 1 to 4; 1 for a lone byte
    bool valid;           // false for a lone byte
};

// The step at src; needs src < src_end and reads nothing at or past src_end.
Utf8Step utf8_step(const uint8_t* src, const uint8_t* src_end);

// Appends code_point (at most MAX_CODE_POINT, not a surrogate) in UTF-8.
void append_utf8(std::string* text, uint32_t code_point);
