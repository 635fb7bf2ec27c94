#include "ulbe/tokenizer.h"

#include <cstring>

#include "ulbe/status_codes.h"

// The working buffer is consumed from the front; `front` marks where the rest starts, which is
// the same as deleting the consumed characters.
static char working[TOKENIZER_BUFFER_SIZE];
static char value[TOKENIZER_BUFFER_SIZE];
static uint16_t front;

bool expand_tabs(char* text, uint16_t capacity, int width, char fill) {
    if (fill == '\t' || width <= 0) return true;
    char expanded[TOKENIZER_BUFFER_SIZE];
    if (capacity > sizeof expanded) return false;
    size_t out = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        size_t run = *p == '\t' ? static_cast<size_t>(width) - out % static_cast<size_t>(width) : 1;
        if (out + run >= capacity) return false;  // the NUL must fit too
        if (*p == '\t') {
            std::memset(expanded + out, fill, run);
        } else {
            expanded[out] = *p;
        }
        out += run;
    }
    expanded[out] = '\0';
    std::memcpy(text, expanded, out + 1);
    return true;
}

static void take_word() {
    uint16_t length = 0;
    while (working[front] != '\0' && working[front] != ' ') value[length++] = working[front++];
    value[length] = '\0';
}

static void take_quoted(char quote) {
    uint16_t length = 0;
    ++front;  // the opening quote
    while (working[front] != '\0' && working[front] != quote) value[length++] = working[front++];
    value[length] = '\0';
    if (working[front] == quote) ++front;
}

uint16_t tokenize_command_line(token_handler handler, const char* text) {
    size_t length = std::strlen(text);
    if (length >= sizeof working) return ERR_COMMAND_LINE;
    std::memcpy(working, text, length + 1);
    // Width 1 turns each tab into one space, so a tab separates tokens like a space and the
    // text keeps its length.
    expand_tabs(working, sizeof working, 1, ' ');
    front = 0;
    for (;;) {
        while (working[front] == ' ') ++front;
        if (working[front] == '\0') return 0;
        uint16_t letter = 0;
        if (working[front] == '-' || working[front] == '/') {
            ++front;
            if (working[front] != '\0') letter = static_cast<unsigned char>(working[front++]);
            switch (working[front]) {
                case '"': take_quoted('"'); break;
                case '\'': take_quoted('\''); break;
                case ' ': value[0] = '\0'; break;  // the space goes with the next pass
                default: take_word(); break;       // empty at the end of the text
            }
        } else {
            take_word();
        }
        if (uint16_t result = handler(letter, value)) return result;
    }
}
