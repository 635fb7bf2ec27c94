// DOS 8.3 names for files, made the way FAT makes the short names of long ones, for archives
// that MS-DOS is to extract.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// An 8.3 name: a base of 1 to 8 bytes, then, when there is an extension, '.' and 1 to 3 bytes;
// at most 12 bytes in all, in code page 437, upper case, none of them a control byte, a space
// or one of "*+,/:;<=>?[\]|, and the base not a device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9).
struct DosShortName {
    std::string name;  // empty when every numbered form of the name is taken (see below)
    bool changed;      // the name, read as code page 437, differs from the file's own
};

// The names taken so far, compared without regard to case. The caller owns it, and makes every
// name of one archive with the same one.
struct DosNameSet {
    std::unordered_set<std::string> taken;  // in upper case (dos_upper)
    // For each name before its numeric tail: the first number not known to be taken.
    std::unordered_map<std::string, uint32_t> next_tail;
};

// The upper case of a code page 437 byte: A-Z for a-z, and for the lower-case letters that
// have an upper-case form in the code page that form (0x82 e-acute to 0x90 E-acute, and so on
// for c-cedilla, u-umlaut, a-umlaut, a-ring, ae, o-umlaut and n-tilde). Others stay.
uint8_t dos_upper(uint8_t byte);

// Takes a name already in use (in code page 437; for example an entry of the archive).
void take_dos_name(DosNameSet* names, std::string_view name);

// The short name of a file and takes it. file_name is the file's last path component, in
// UTF-8; a byte that is not part of a valid UTF-8 character counts as a character that code
// page 437 does not hold.
//
// Upper-cased; characters that the code page cannot hold, and those DOS forbids, become '_';
// spaces go, and so do leading dots; the extension is what follows the last dot, and the dots
// before it go too; the base is cut to 8 and the extension to 3. When anything but the case
// changed on the way, or the name is taken, or its base is a device name, the base gets the
// first free numeric tail: cut to 6 with "~1" to "~9", to 5 with "~10" to "~99", and so on to
// "~999999". Only when all of those are taken is the name empty.
DosShortName make_dos_short_name(DosNameSet* names, std::string_view file_name);

// The file's name as it stands when it already is an 8.3 name (upper-cased, nothing else
// changed, no device name); empty otherwise.
std::string own_dos_name(std::string_view file_name);

// What make_dos_short_name could give a file's name, in this run or an earlier one: its own
// 8.3 name (empty when it has none, as own_dos_name), and for a numeric tail of n digits (1 to
// 6) the name it is put into, the tail left out ("LONGFI.TXT" for n = 1 of "long file.txt").
struct DosNameForms {
    std::string own;
    std::string untailed[6];
};
DosNameForms dos_name_forms(std::string_view file_name);

// For an 8.3 name in upper case whose base ends in a numeric tail ("~1" to "~999999"), the name
// with the tail left out into *untailed, and the tail's count of digits; 0 when it has none.
size_t dos_name_tail(std::string_view name, std::string* untailed);

// The short names of files in order, each unique among those before it and the taken ones.
std::vector<DosShortName> dos_short_names(const std::vector<std::string>& file_names,
                                          const std::vector<std::string>& taken);
