// An entry's stored name in the forms the archiver prints: as text (code page 437 as UTF-8, or
// with --raw-names the bytes as they are) and as a terminal may safely show it.
#pragma once
#include <string>

#include "ulb.h"

std::string entry_text(const ulb_entry& entry, bool raw);
std::string entry_shown(const ulb_entry& entry, bool raw);
