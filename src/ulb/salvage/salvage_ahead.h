// The salvage walk with its entries verified ahead on several threads: the calling thread
// follows the entries' structure from the walk's boundary on (cheap: block headers only), the
// verifying threads decode and check them in runs of consecutive entries, and the calling
// thread takes the verdicts in file order. At the first entry that does not verify, or does not
// parse, the speculation after it is thrown away and the walk itself reads on from there (its
// search, its damaged ranges and entries), so every finding is the one-thread walk's.
#pragma once
#include <memory>

#include "ulb/salvage/salvage.h"

#include <cstddef>
#include <cstdint>

// An entry's decoded bytes as a verifying thread kept them, block by block.
struct KeptBytes {
    const uint8_t* bytes;
    const uint16_t* block_lengths;
    size_t blocks;
};

class FindingReport {
public:
    // The walk's next finding, in file order, with the entry's bytes when a thread kept them
    // (else nullptr); false stops the walk.
    virtual bool found(const UlbFinding& finding, const KeptBytes* kept) = 0;

protected:
    ~FindingReport() = default;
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

    // From the walk's boundary, every entry that verifies there and after it is taken and
    // reported, up to the first that does not (or the end of the file); the walk then stands at
    // that entry for ulb_salvage_next, or with *has_failed for ulb_salvage_next_read of
    // *failed, the entry as a thread read it. Does nothing when the walk is at no boundary.
    // False when the report stopped the walk.
    bool run(UlbSalvage* salvage, FindingReport& report, UlbBoundaryRead* failed,
             bool* has_failed);

private:
    struct State;
    std::unique_ptr<State> state_;
};
