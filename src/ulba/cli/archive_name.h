// Which file an ARCHIVE operand names.
#pragma once
#include <string>

inline constexpr const char* STANDARD_INPUT_NAME = "-";

// The operand as it is when something stands at it, or when its last component holds a '.';
// otherwise the operand with ".ulb" appended ("data" is "data.ulb" unless a file "data"
// exists). "-" stays "-".
std::string resolve_archive_path(const std::string& operand);
