// The salvage walk with its entries verified ahead on several threads: the calling thread
// follows the entries' structure from the walk's boundary on (cheap: block headers only), the
// verifying threads decode and check them in runs of consecutive entries, and the calling
// thread takes the verdicts in file order. At the first entry that does not verify, or does not
// parse, the speculation after it is thrown away and the walk itself reads on from there (its
// search, its damaged ranges and entries), so every finding is the one-thread walk's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ulb/salvage/salvage.h"

// An entry's decoded bytes as a verifying thread kept them, block by block.
struct KeptBytes {
    const uint8_t* bytes;
    const uint16_t* block_lengths;
    size_t blocks;
};

class SalvageAhead {
public:
    // Starts up to threads verifying threads on the walk's file, each with a window and a
    // decoder of its own (about 130 KB), and one more for the calling thread's scouting.
    // With keep_bytes the entries' decoded bytes are kept for the report, within a budget.
    SalvageAhead(const UlbSalvage& salvage, unsigned threads, bool keep_bytes);
    ~SalvageAhead();  // stops and joins the threads
    SalvageAhead(const SalvageAhead&) = delete;
    SalvageAhead& operator=(const SalvageAhead&) = delete;

    // The threads that started; with none the walk reads alone.
    unsigned threads() const;

    // The next entry verified ahead from the walk's boundary, taken by the walk as
    // salvage_walk_next would have given it: true with *finding, and *kept holding its decoded
    // bytes when a thread kept them (*has_kept; valid until the next call). False when the walk
    // must read on itself: at no boundary, at the end of the file, or at an entry that did not
    // verify, which with *has_failed a thread read already (*failed, for
    // salvage_walk_next_read).
    bool next(UlbSalvage* salvage, UlbFinding* finding, KeptBytes* kept, bool* has_kept,
              UlbBoundaryRead* failed, bool* has_failed);

private:
    struct State;
    std::unique_ptr<State> state_;
};
