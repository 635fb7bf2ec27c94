// The walk of entry_walk.h over a damaged archive (--salvage): every entry that proves itself
// intact is handed to the visitor, so is every entry whose structure is whole but whose bytes
// fail its trailer, and the bytes that belong to no entry are reported as damaged ranges.
#pragma once
#include <cstdint>
#include <vector>

#include "ulba/entry_walk.h"

struct DamageRange {
    uint64_t offset;
    uint64_t length;
    const char* reason;
};

// Walks the whole file. Each damaged range is kept in *damage and, unless quiet, said on
// standard output as it is met (on standard error for p, whose standard output is the
// entries' bytes) or, with defer_lines, left to the caller. Any damage makes the exit status at
// least 1. False when a read failed (said, status 2). With wants_bytes (x and p) the threads
// that verify entries keep their decoded bytes for the visitor, as far as a budget allows;
// the others are decoded once more for it.
struct SalvageOutput {
    bool quiet;
    bool lines_on_stderr;
    bool defer_lines;
    bool wants_bytes;
};
bool walk_salvaged(ArchiveSession& session, Selection& selection, bool raw_names,
                   EntryVisitor& visitor, const SalvageOutput& output,
                   std::vector<DamageRange>* damage);

// "damaged: bytes 1234–5678 skipped (no entry found)" and a line end.
std::string damage_line(const DamageRange& range);
