// Test-side judge of DOS 8.3 names, written apart from the code that makes them, for the unit
// tests and the fuzz target alike.
#pragma once
#include <string_view>

// Whether name is a name MS-DOS can create: a base of 1 to 8 bytes and, after one '.', an
// extension of 1 to 3 (or none, and no '.'); no control byte, space or "*+,/:;<=>?[\]|; no
// lower-case letter that has an upper-case form in code page 437; no device name as its base.
inline bool is_dos_8_3_name(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    if (dot != std::string_view::npos && extension.empty()) return false;
    constexpr std::string_view refused = "\"*+,/:;<=>?[\\]|. ";
    constexpr std::string_view lower_with_upper = "\x81\x82\x84\x86\x87\x91\x94\xA4";
    for (std::string_view part : {base, extension}) {
        for (char c : part) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || (byte >= 'a' && byte <= 'z')) return false;
            if (refused.find(c) != refused.npos) return false;
            if (lower_with_upper.find(c) != lower_with_upper.npos) return false;
        }
    }
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (base == device) return false;
    }
    std::string_view port = base.substr(0, 3);
    bool numbered_port = base.size() == 4 && (port == "COM" || port == "LPT");
    return !(numbered_port && base[3] >= '1' && base[3] <= '9');
}
