// Pieces of the JSON documents of l and t.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A JSON string literal of text, quotes included: '"' and '\' escaped, control characters as
// \u00XX, and each byte that is not part of valid UTF-8 as \ufffd (the exact bytes of a name
// are in its name_hex).
std::string json_string(std::string_view text);

// Lower-case hex digits of the bytes, two a byte.
std::string hex_text(const uint8_t* bytes, size_t length);
