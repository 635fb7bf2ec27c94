// The salvage walk's search: the first offset at or after a given one where an entry under the
// search rules is whole and verifies, in time linear in the bytes searched whatever they hold.
//
// Trying each offset in turn and walking the block chain from it is quadratic on a file where
// every few bytes begin a candidate entry whose chain runs on to the end of the file (a run of
// 5-byte stored blocks: 200 KB took 2.3 s, 1 MB 62 s). But the chain that starts at a block
// header does not depend on the entry it was reached from, and chains that reach one block
// header go on together from there. So the search is a sweep: one pass in file order that
// takes each candidate entry (a name length of 1 to 14, a name a writer makes, a first block
// header within the limits) into the chain of its first block header, and reads each block
// header that some chain has reached once, when the sweep gets there: chains that land on one
// header merge, and each chain, with every candidate that follows it, is settled when it meets
// the terminator (then its trailer and the candidates' bytes are checked) or breaks.
//
// Bounds. A chain's next block header lies at most BLOCK_HEADER_SIZE + MAX_BLOCK_LENGTH bytes
// after the sweep, so the chains alive at once are fewer than that and a ring of positions
// holds them. The candidates waiting on their chains (or verified, waiting for those before
// them) are at most SEARCH_CANDIDATE_LIMIT; past it the oldest is given up. Every byte is
// looked at once, every block header read once by the sweep, and a chain's blocks are decoded
// only when it ended in a terminator with a real date, once for all its candidates.
//
// The sweep is the walk's for the whole walk: searches come with offsets that never go back,
// what one found beyond its answer serves the next, and nothing is read twice.
#pragma once
#include <cstdint>
#include <memory>

#include "ulb/read/reader.h"
#include "ulb/salvage/salvage_entry.h"
#include "ulb/progress/progress_report.h"
#include "ulb/salvage/salvage_window.h"
#include "ulb/format/status.h"

// The candidates a sweep keeps at once. Only an entry that a search must wait for while more
// than this many later candidates wait too (an archive of more entries stored inside it, or
// crafted bytes) can be lost to it.
inline constexpr uint32_t SEARCH_CANDIDATE_LIMIT = 65536;

struct SalvageSearch;
struct SalvageSearchFree {
    void operator()(SalvageSearch* search) const;
};
using SalvageSearchState = std::unique_ptr<SalvageSearch, SalvageSearchFree>;

// The first offset in [from, limit) where an entry under RULES_SEARCH is whole and verifies,
// left decoded in *found (*hit false when there is none); the entry itself may reach past
// limit. from must not be below that of the call before on the same state (which is made on
// the first call). The window and the decoder's memory are used and left anywhere.
// ERR_READ_ARCHIVE when a read fails or the file is shorter than its size said (the window
// says which), ERR_MEMORY when the sweep's memory cannot be had. progress (may be NULL) is
// told the sweep's offset at each step, a window at most; ERR_CANCELED when it says stop.
status_code salvage_search(SalvageSearchState& state, SalvageWindow& window,
                           const UlbDecoder& decoder, uint64_t from, uint64_t limit,
                           SalvagedEntry* found, bool* hit, ProgressReport* progress = nullptr);
