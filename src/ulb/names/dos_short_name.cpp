/*
 * Turns UTF-8 file names into unique DOS 8.3 names. basis_of does the shared work: it converts,
 * filters, splits and cuts the name, and records whether anything but case was lost.
 * make_dos_short_name takes that basis as it stands or puts a numeric tail on it, and enters the
 * result in the caller's DosNameSet, so the order of calls decides who gets which number.
 * dos_name_forms and dos_name_tail approach the same tails from both ends, one listing the forms a
 * file could get, the other taking the tail off a finished name.
 */
#include "ulb/names/dos_short_name.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "ulb/names/cp437.h"
#include "ulb/names/utf8.h"

static constexpr size_t BASE_LIMIT = 8;
static constexpr size_t EXTENSION_LIMIT = 3;
static constexpr uint32_t LAST_TAIL = 999999;  // "~999999" leaves one byte of the base

uint8_t dos_upper(uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return static_cast<uint8_t>(byte - 'a' + 'A');
    // The code page's lower-case letters whose upper-case forms it also holds.
    static constexpr uint8_t CASE_PAIRS[][2] = {
        {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
        {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
    };
    for (const auto& pair : CASE_PAIRS) {
        if (byte == pair[0]) return pair[1];
    }
    return byte;
}

static std::string upper_case(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(dos_upper(static_cast<uint8_t>(c)));
    return upper;
}

// Neither the space nor the dot is in the set, because basis_of deals with both itself: here they
// would turn into '_' instead of being dropped or splitting the name.
static bool forbidden(uint8_t byte) {
    static constexpr std::string_view FORBIDDEN = "\"*+,/:;<=>?[\\]|";
    if (byte < 0x20 || byte == 0x7F) return true;
    return FORBIDDEN.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Compares exactly, so base must already be in upper case and without its extension; "con.txt"
// therefore counts as a device name too.
static bool device_name(std::string_view base) {
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CLOCK$")
        return true;
    bool numbered = base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT"));
    return numbered && base[3] >= '1' && base[3] <= '9';
}

namespace {

// The name before any numeric tail, and whether getting there lost more than case.
struct Basis {
    // Once basis_of returns, this holds 1 to 8 bytes and the extension 0 to 3.
    std::string base;
    std::string extension;
    bool lossy = false;
};

}  // namespace

static Basis basis_of(std::string_view file_name) {
    Basis basis;
    // The file's characters as upper-case code page 437 bytes, spaces left out.
    std::string bytes;
    const auto* src = reinterpret_cast<const uint8_t*>(file_name.data());
    const uint8_t* const src_end = src + file_name.size();
    while (src < src_end) {
        Utf8Step step = utf8_step(src, src_end);
        src += step.length;
        uint8_t byte;
        // Tested before the conversion, since the code page does hold a space and it would
        // otherwise be kept.
        if (step.valid && step.code_point == ' ') {
            basis.lossy = true;
            continue;
        }
        // The order matters: byte is set only when cp437_byte succeeds, so forbidden must come
        // last.
        if (!step.valid || !cp437_byte(step.code_point, &byte) || forbidden(byte)) {
            byte = '_';
            basis.lossy = true;
        }
        bytes.push_back(static_cast<char>(dos_upper(byte)));
    }

    size_t start = bytes.find_first_not_of('.');
    if (start == std::string::npos) start = bytes.size();
    if (start > 0) basis.lossy = true;
    size_t last_dot = bytes.rfind('.');
    // A last dot that is one of the leading dots starts no extension: ".profile" has start 1 and
    // its last dot at 0, giving the base PROFILE alone. "a.b.c" splits at its second dot into AB
    // and C, and losing the first dot makes it lossy.
    size_t base_end = last_dot != std::string::npos && last_dot >= start ? last_dot : bytes.size();
    for (size_t i = start; i < base_end; ++i) {
        if (bytes[i] == '.') {
            basis.lossy = true;
        } else {
            basis.base.push_back(bytes[i]);
        }
    }
    if (base_end < bytes.size()) {
        basis.extension = bytes.substr(base_end + 1);
        if (basis.extension.empty()) basis.lossy = true;  // a dot at the very end
    }
    if (basis.base.empty()) {
        // Nothing but dots and spaces, or nothing at all.
        basis.base.push_back('_');
        basis.lossy = true;
    }
    // Each character is one byte by now, so cutting by bytes cannot split one.
    if (basis.base.size() > BASE_LIMIT || basis.extension.size() > EXTENSION_LIMIT) {
        basis.lossy = true;
        basis.base.resize(std::min(basis.base.size(), BASE_LIMIT));
        basis.extension.resize(std::min(basis.extension.size(), EXTENSION_LIMIT));
    }
    return basis;
}

static std::string joined(std::string_view base, std::string_view extension) {
    std::string name(base);
    if (!extension.empty()) {
        name.push_back('.');
        name.append(extension);
    }
    return name;
}

std::string own_dos_name(std::string_view file_name) {
    Basis basis = basis_of(file_name);
    if (basis.lossy || device_name(basis.base)) return {};
    return joined(basis.base, basis.extension);
}

DosNameForms dos_name_forms(std::string_view file_name) {
    Basis basis = basis_of(file_name);
    DosNameForms forms;
    if (!basis.lossy && !device_name(basis.base)) forms.own = joined(basis.base, basis.extension);
    for (size_t digits = 1; digits <= 6; ++digits) {
        // The tilde and the digits share the 8 bytes with the base, which leaves 6 for one digit
        // and 1 for six; a shorter base stays whole.
        forms.untailed[digits - 1] = joined(basis.base.substr(0, BASE_LIMIT - 1 - digits), basis.extension);
    }
    return forms;
}

size_t dos_name_tail(std::string_view name, std::string* untailed) {
    size_t base_end = name.find('.');
    if (base_end == std::string_view::npos) base_end = name.size();
    size_t tilde = name.rfind('~', base_end);
    // A tilde with nothing before it or no digit after it makes no tail. In "LONGFI~1.TXT" the
    // base ends at 8 and the tilde is at 6, so there is one digit and the rest is "LONGFI.TXT".
    if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 >= base_end) return 0;
    size_t digits = base_end - tilde - 1;
    // As make_dos_short_name writes them: no leading zero, at most 999999.
    if (digits > 6 || name[tilde + 1] == '0') return 0;
    for (size_t i = tilde + 1; i < base_end; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
    }
    *untailed = std::string(name.substr(0, tilde)) + std::string(name.substr(base_end));
    return digits;
}

void take_dos_name(DosNameSet* names, std::string_view name) {
    // Names are looked up by exact match against upper-case candidates, so a name stored in lower
    // case would never be found.
    names->taken.insert(upper_case(name));
}

DosShortName make_dos_short_name(DosNameSet* names, std::string_view file_name) {
    Basis basis = basis_of(file_name);
    std::string name = joined(basis.base, basis.extension);
    // Every way out goes through here, so a name is taken as soon as it is made. The comparison is
    // with the original spelling: "readme.txt" becomes README.TXT and counts as changed.
    auto result = [&](std::string made) {
        bool changed = cp437_to_utf8(reinterpret_cast<const uint8_t*>(made.data()), made.size()) !=
                       file_name;
        if (!made.empty()) names->taken.insert(made);
        return DosShortName{std::move(made), changed};
    };
    if (!basis.lossy && !device_name(basis.base) && !names->taken.contains(name)) {
        return result(std::move(name));
    }
    // The names are taken one way only, so every number below the one last given to this
    // basis stays taken, and the search goes on from there.
    uint32_t& tail = names->next_tail.try_emplace(name, 1).first->second;
    for (; tail <= LAST_TAIL; ++tail) {
        std::string number = std::to_string(tail);
        std::string base = basis.base.substr(0, BASE_LIMIT - 1 - number.size());
        base.push_back('~');
        base.append(number);
        std::string candidate = joined(base, basis.extension);
        if (!names->taken.contains(candidate)) {
            // Steps past the number being given out, as the return skips the loop's own increment.
            ++tail;
            return result(std::move(candidate));
        }
    }
    // tail now stays above LAST_TAIL, so later calls with this basis that need a number come here
    // without searching.
    return result(std::string());
}

std::vector<DosShortName> dos_short_names(const std::vector<std::string>& file_names,
                                          const std::vector<std::string>& taken) {
    DosNameSet names;
    // The names in use go in before any is made, or a new name could repeat one of them.
    for (const std::string& name : taken) take_dos_name(&names, name);
    std::vector<DosShortName> made;
    made.reserve(file_names.size());
    for (const std::string& file_name : file_names) {
        made.push_back(make_dos_short_name(&names, file_name));
    }
    return made;
}
