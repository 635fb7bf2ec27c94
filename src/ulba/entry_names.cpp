/*
 * Gives an entry's name as text: whole, escaped for display, or cut to its last component for use
 * as a file name. Each form stops at the first NUL and converts from code page 437 unless raw is
 * set.
 */
#include "ulba/entry_names.h"

#include <cstring>

#include "ulb/names/cp437.h"
#include "ulb/names/display_name.h"

static size_t stored_length(const UlbEntry& entry) {
    // The search is bounded by name_length, so a name without a NUL counts in full.
    const void* nul = std::memchr(entry.name, '\0', entry.name_length);
    return nul == nullptr ? entry.name_length
                          : static_cast<size_t>(static_cast<const uint8_t*>(nul) - entry.name);
}

static std::string as_text(const uint8_t* bytes, size_t length, bool raw) {
    return raw ? std::string(reinterpret_cast<const char*>(bytes), length)
               : cp437_to_utf8(bytes, length);
}

std::string entry_text_name(const UlbEntry& entry, bool raw) {
    return as_text(entry.name, stored_length(entry), raw);
}

std::string entry_shown_name(const UlbEntry& entry, bool raw) {
    std::string text = entry_text_name(entry, raw);
    return display_name(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                        DISPLAY_ESCAPED);
}

std::string entry_file_name(const UlbEntry& entry, bool raw) {
    // The separators are ASCII, the same bytes in code page 437 and in UTF-8.
    size_t length = stored_length(entry);
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = entry.name[i];
        // For "C:\d\a.txt" start ends at 5, leaving "a.txt".
        if (c == '\\' || c == '/' || c == ':') start = i + 1;
    }
    std::string name = as_text(entry.name + start, length - start, raw);
    // A name ending in a separator leaves nothing; callers get an empty string for it.
    if (name.empty() || name == "." || name == "..") return {};
    return name;
}
