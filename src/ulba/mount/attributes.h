// The extended attributes of a mount's files: where the entry is, how it is stored, its
// trailer's checksum and what is known of its bytes, each in the words l uses.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "ulba/mount/catalogue.h"

// The names, NUL after each, as listxattr gives them.
std::string_view attribute_names();
// The value of the attribute of that name, or nothing for a name the file does not have.
std::optional<std::string> attribute_value(const MountEntry& entry, std::string_view name);
