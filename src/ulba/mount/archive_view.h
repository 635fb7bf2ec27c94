// A range of the mounted file presented to the library as an archive of its own, read through
// ulb_io on the mount's descriptor. A range that begins with its archive's header is read as it
// is; any other (the entries of an archive whose header is lost, one entry of a damaged archive)
// gets a header made for it, so that the library reads it as a whole archive: 4 bytes saying
// its length, then the range. A partial entry (salvage kept the blocks that decode, and no
// trailer was found) also gets the end it lacks: a terminator and a trailer with the size of
// the blocks kept, so that its bytes can be read at any place like any entry's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb.h"

struct ArchiveView {
    int fd = -1;
    uint64_t start = 0;   // of the range in the file
    uint64_t length = 0;  // of the range
    bool made_header = false;
    uint8_t header[4] = {};
    uint8_t tail[14] = {};  // terminator and trailer of a partial entry
    uint8_t tail_length = 0;
};

// The file's bytes start to start + length - 1, read as they are.
ArchiveView plain_view(int fd, uint64_t start, uint64_t length);
// The same behind a header of the view's own. The range must be under 4 GiB - 4 bytes, as
// every archive is.
ArchiveView headed_view(int fd, uint64_t start, uint64_t length);
// One partial entry: its bytes, header to last block kept, between a header and an end made
// for it (kept: the bytes those blocks decode to).
ArchiveView partial_entry_view(int fd, uint64_t start, uint64_t length, uint32_t kept);

// Where the view's byte at offset lies in the file (for an offset inside the range).
uint64_t view_to_file(const ArchiveView& view, uint64_t offset);

// The view as the library reads it; view must outlive every reader opened on it.
ulb_io view_io(const ArchiveView* view);
