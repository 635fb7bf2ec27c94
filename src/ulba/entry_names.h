// An entry's stored name in the forms the archiver uses: as text (code page 437 turned into
// UTF-8, or the bytes as they are with --raw-names), shown safely on a terminal, and as the name
// of the file that x writes.
#pragma once
#include <string>

#include "ulb/read/reader.h"

// The stored bytes up to the first NUL, as text.
std::string entry_text_name(const UlbEntry& entry, bool raw);

// entry_text_name with every byte that could act on a terminal shown escaped ("\x1b").
std::string entry_shown_name(const UlbEntry& entry, bool raw);

// The last component of the stored name (after the last '\', '/' or ':'), as text; empty when
// that component is empty, "." or "..", which name no file of the entry's own.
std::string entry_file_name(const UlbEntry& entry, bool raw);
