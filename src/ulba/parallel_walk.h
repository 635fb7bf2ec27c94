// The walk of entry_walk.h with the blocks decoded on several threads: one thread reads ahead,
// the decoding threads decode and checksum the blocks, and the calling thread hands the
// entries, their bytes and their ends to the visitor strictly in archive order. The visitor
// sees exactly what the one-thread walk shows it, faults included: the blocks before the first
// failing one, and nothing after it.
#pragma once
#include "ulba/entry_walk.h"

// threads is the number of decoding threads; 1 is the one-thread walk. A thread that cannot
// start is not an error: the work goes on with those that did (or, without any, on one).
bool walk_entries_parallel(ArchiveSession& session, Selection& selection, bool raw_names,
                           EntryVisitor& visitor, unsigned threads);
