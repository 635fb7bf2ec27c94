// The reader's walk with coded blocks decoded ahead on threads. The caller's thread reads the
// archive itself, a few blocks ahead of what it hands out, and puts each coded block in a slot
// for the decoding threads; when it comes to a block that no thread has claimed yet, it
// decodes that one itself, so a run is never slower than on one thread by more than the
// hand-over, and a thread that cannot start only makes it one thread slower. Stored blocks
// need no decoding and never leave the caller's thread.
//
// What the caller sees is exactly the one-thread walk: the same entries, blocks, trailers and
// faults, each fault where that walk would meet it and nothing after it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ulb/read/reader.h"

// Whether the data of an entry (its name read) is wanted; called on the caller's thread.
using EntryFilter = bool (*)(void* context, const UlbEntry& entry);

class DecodeAhead {
public:
    DecodeAhead();
    ~DecodeAhead();  // stops and joins the threads
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Reads through reader (open, at its first entry), with up to threads decoding threads and
    // slots_per_thread blocks in flight for each (about 40 KB a block). decoder's memory is the
    // caller's, for the blocks it decodes itself. ERR_MEMORY.
    status_code start(UlbReader* reader, const UlbDecoder& decoder, unsigned threads,
                      unsigned slots_per_thread, EntryFilter filter, void* context);
    unsigned threads_started() const;

    // The next entry: *found false at the archive's end. The rest of the entry before it, if
    // any, is skipped. *selected is the filter's word, *entry holds its offset and name.
    // *parked (and *found false) when the walk has met many entries in a row with nothing to
    // decode and stopped at the boundary before this one: the reader is there, for the caller
    // to read on its own, and resume() starts the walk from wherever the reader then stands.
    status_code next_entry(bool* found, UlbEntry* entry, bool* selected, bool* parked);
    void resume();

    // The current (selected) entry's next decoded block, valid until the next call; *end at
    // its terminator, *entry then holding its trailer and decoded sums.
    status_code next_block(const uint8_t** data, uint16_t* length, bool* end, UlbEntry* entry);

    // The rest of the current entry, its blocks not decoded; *entry then holds its trailer.
    status_code skip_entry(UlbEntry* entry);

    // What stopped the walk, once a call failed.
    const UlbFault& fault() const;

    // The position just past what was handed out.
    uint64_t position() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};
