#include "ulbe/match_name.h"

static unsigned char fold(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

int match_name(const char* name, const char* pattern) {
    for (;;) {
        // Equal characters come first, so a '*' or '?' facing the same character in the name
        // matches it literally and consumes only that one.
        if (fold(*name) == fold(*pattern)) {
            if (*name == '\0') return 1;
            ++name;
            ++pattern;
            continue;
        }
        if (*name == '\0') return 0;
        if (*pattern == '?') {
            ++name;
            ++pattern;
            continue;
        }
        if (*pattern != '*') return 0;
        while (*pattern == '*') ++pattern;
        if (*pattern == '\0') return 1;
        // The first occurrence only, never a later one; the sought character is literal.
        while (fold(*name) != fold(*pattern)) {
            if (*name == '\0') return 0;
            ++name;
        }
    }
}
