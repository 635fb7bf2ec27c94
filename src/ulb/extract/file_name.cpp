#include "ulb/extract/file_name.h"

#include <cstdint>
#include <cstring>

#include "ulb/names/cp437.h"

std::string extract_file_name(const ulb_entry& entry, bool raw) {
    size_t length = std::strlen(reinterpret_cast<const char*>(entry.raw_name));
    size_t start = 0;
    // The separators are ASCII, the same bytes in code page 437 and in UTF-8.
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = entry.raw_name[i];
        if (c == '\\' || c == '/' || c == ':') start = i + 1;
    }
    const uint8_t* component = entry.raw_name + start;
    std::string name = raw ? std::string(reinterpret_cast<const char*>(component), length - start)
                           : cp437_to_utf8(component, length - start);
    if (name.empty() || name == "." || name == "..") return {};
    // A control in a file's name (an escape sequence, a line end) works on the terminal or the
    // script that later shows or reads the directory: each becomes '_'. Code page 437's glyphs
    // for those bytes are no help there either, so the raw name is masked the same way.
    for (char& c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '_';
    }
    return name;
}
