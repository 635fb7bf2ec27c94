// The name an entry's file takes in the directory it is extracted into.
#pragma once
#include <string>

#include "ulb.h"

// The last component of the stored name (after the last '\', '/' or ':'), as UTF-8 or, with raw,
// as the stored bytes, each control (C0 or DEL) made '_'; empty when that component is empty,
// "." or "..", which name no file of the entry's own. May throw std::bad_alloc.
std::string extract_file_name(const ulb_entry& entry, bool raw);
