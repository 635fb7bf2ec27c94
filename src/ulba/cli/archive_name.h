// Which file an ARCHIVE operand names.
#pragma once
#include <string>

inline constexpr const char* STANDARD_INPUT_NAME = "-";

// The operand as it is when something stands at it, or when its last component holds a '.';
// otherwise the operand with ".ulb" appended ("data" is "data.ulb" unless a file "data"
// exists). "-" stays "-".
std::string resolve_archive_path(const std::string& operand);

// For an operand that names a directory: when the archive it would otherwise be taken for
// (OPERAND.ulb, as above) stands beside it, words that say so for the refusal ("; 'tree.ulb' is
// there"); else "".
std::string archive_beside(const std::string& operand);
