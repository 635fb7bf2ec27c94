// A stream searched by the salvage walk: its bytes copied to a nameless scratch file as the walk
// first asks for them, and given back to the file system once nothing can ask for them again.
//
// A stream goes by once, and the walk reads at any offset, so what it reads is kept in a file.
// Copied whole before the walk, an endless stream (/dev/zero) filled the disk at the speed of
// the copy. Copied as the walk goes, the file keeps only what those who read it still hold:
// each holder keeps a range (the walk from its boundary on, the search from its oldest
// candidate on, the entry handed out, the archive a scan is putting together), and the bytes
// outside every kept range are punched out of the file. No entry and no archive is longer than
// STREAM_SPAN (an archive's length is a 32-bit field), and the walk and the search give up what
// runs on longer, so every range is at most that long and the file's blocks stay bounded
// whatever the stream's length: a few megabytes while the search goes through bytes that hold
// no entry, about 4 GiB at worst. Where the file system cannot punch holes, the file is a ring
// of STREAM_RING bytes instead, each byte written over the one that many before it once no
// range keeps that; a walk that keeps more than the ring holds stops there. Every copy stops
// before its file system falls under STREAM_ROOM_PERCENT free.
//
// One walk's: its threads may read at once (the copy is made by whichever needs bytes first);
// the kept ranges are set by the walk's own thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "ulb/read/byte_source.h"
#include "ulb/format/status.h"
#include "ulb/read/reader.h"

inline constexpr uint64_t STREAM_SPAN = uint64_t{1} << 32;
// A stream is read this far past its header's length before the walk, so that the length of
// one that ends by then is known and told as a file's is.
inline constexpr uint64_t STREAM_LOOKAHEAD = uint64_t{64} << 20;
inline constexpr unsigned STREAM_ROOM_PERCENT = 5;
// An archive, the search's span behind it and a margin.
inline constexpr uint64_t STREAM_RING = STREAM_SPAN + (uint64_t{128} << 20);
// The size of a stream whose end has not been seen.
inline constexpr uint64_t STREAM_SIZE_UNKNOWN = UINT64_MAX;

enum StreamKeep : uint8_t {
    KEEP_WALK,     // the walk: from its boundary (or the first finding it has yet to give) on
    KEEP_HERE,     // the entry at the boundary while the search goes on past it
    KEEP_SEARCH,   // the search: from its oldest candidate on
    KEEP_HANDED,   // the entry the reader handed out
    KEEP_ARCHIVE,  // the archive a scan is putting together, or gave last
    KEEP_HELD,     // the finding a scan read past that archive
    KEEP_COUNT,
};

class StreamSpool {
public:
    // ring 0: holes punched where the file system can, else a ring of STREAM_RING bytes; a ring
    // of ring bytes otherwise.
    explicit StreamSpool(uint64_t ring = 0) : ring_(ring) {}
    ~StreamSpool();
    StreamSpool(const StreamSpool&) = delete;
    StreamSpool& operator=(const StreamSpool&) = delete;

    // The scratch file made and the count bytes of head (what the reader has taken of stream
    // already) put in it; the rest of stream (a stream source, read in order; it stays the
    // caller's) is read as it is asked for. ERR_WRITE_OUTPUT or
    // ERR_MEMORY with failure() saying why.
    status_code start(const ByteSource& stream, const uint8_t* head, size_t count);

    // Bytes of the stream at offset, copied from the stream first as far as needed: *done
    // short of count only where the stream ends. False when the stream cannot be read or
    // copied, or the bytes were given back already (failure() says which).
    bool read_at(uint64_t offset, void* dst, size_t count, size_t* done);
    // Whether the stream holds end bytes or more, copied that far when it does. False too on a
    // failure (failed() then says so).
    bool reaches(uint64_t end);
    // The stream's length once its end was seen, else STREAM_SIZE_UNKNOWN.
    uint64_t known_size() const;
    // Bytes copied so far.
    uint64_t copied() const { return copied_.load(std::memory_order_acquire); }

    // The bytes from begin to end (STREAM_SIZE_UNKNOWN: on to the end) kept for which; begin
    // at or past end keeps none.
    void keep(StreamKeep which, uint64_t begin, uint64_t end);

    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // What failed: ERR_READ_ARCHIVE (the stream), ERR_WRITE_OUTPUT (the scratch file, or its
    // file system's room), ERR_FORMAT (bytes given back asked for again).
    const UlbFault& failure() const { return failure_; }
    // The file's blocks in use, as the system counts them, for the tests that bound them.
    FileHandle file() const { return file_; }

private:
    bool fill_to(uint64_t end);
    bool copy_chunk();
    void give_back();
    bool given_back(uint64_t offset, uint64_t end) const;
    bool write_copy(uint64_t at, const uint8_t* src, size_t count);
    bool read_copy(uint64_t offset, uint8_t* dst, size_t count, size_t* done);
    uint64_t lowest_kept() const;
    void fail(status_code status, int system_error, uint64_t offset, const char* what);

    ByteSource stream_{};  // read in order, with read
    FileHandle file_ = NO_FILE;
    std::unique_ptr<uint8_t[]> chunk_;
    std::atomic<uint64_t> copied_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    UlbFault failure_{};
    uint64_t room_checked_at_ = 0;  // copied_ when the file system's room was last looked at
    uint64_t given_back_at_ = 0;    // copied_ when bytes were last given back
    bool holes_ = true;             // the file system punches holes
    uint64_t ring_;                 // 0, or the ring's size: byte n is at n % ring_
    // Over a ring: the bytes before this are written over, or being written over.
    std::atomic<uint64_t> overwritten_{0};

    // fill_lock_ makes one copy at a time (and may wait on the stream); state_lock_ guards the
    // ranges, held briefly.
    std::mutex fill_lock_;
    mutable std::mutex state_lock_;
    struct Range {
        uint64_t begin, end;
    };
    Range kept_[KEEP_COUNT] = {{0, STREAM_SIZE_UNKNOWN}};
    std::vector<Range> released_;  // punched out, in order, apart
};
