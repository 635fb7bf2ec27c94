#include "ulba/output/entry_names.h"

#include <cstring>

#include "ulba/output/messages.h"

std::string entry_text(const ulb_entry& entry, bool raw) {
    if (!raw) return entry.name;
    // Up to the first NUL, as every reader of the name has always stopped there.
    return std::string(reinterpret_cast<const char*>(entry.raw_name),
                       strnlen(reinterpret_cast<const char*>(entry.raw_name), entry.raw_name_length));
}

std::string entry_shown(const ulb_entry& entry, bool raw) {
    return raw ? shown_text(entry_text(entry, true)) : std::string(entry.shown_name);
}
