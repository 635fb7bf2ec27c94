// Splits a command tail into (letter, value) tokens: switches ("-x" or "/x", letter x) and
// plain words (letter 0).
#pragma once
#include <cstdint>

inline constexpr uint16_t TOKENIZER_BUFFER_SIZE = 300;

// The value lives in the tokenizer's buffer until the next token; a handler that keeps it copies
// it. A non-zero result stops the tokenizer, which returns it.
using token_handler = uint16_t (*)(uint16_t letter, const char* value);

// Calls handler once per token, left to right. Returns 0 when the text is used up, the first
// non-zero handler result, or ERR_COMMAND_LINE for a text that does not fit the working buffer.
uint16_t tokenize_command_line(token_handler handler, const char* text);

// Replaces each tab at position i by width - (i mod width) fill characters, in place, within
// capacity bytes (the NUL included); false, with text unchanged, when the result would not fit.
bool expand_tabs(char* text, uint16_t capacity, int width, char fill);
