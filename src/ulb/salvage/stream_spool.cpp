#include "ulb/salvage/stream_spool.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/positioned_read.h"
#include "platform/spool_file.h"

namespace {

// The stream is read this much at a time.
constexpr size_t CHUNK = size_t{1} << 20;
// Holes are punched in whole units, and looked for each time this much more was copied: a
// few system calls a second at the speed of /dev/zero, and a file never more than a step over
// what is kept.
constexpr uint64_t PUNCH_UNIT = uint64_t{1} << 20;
constexpr uint64_t GIVE_BACK_STEP = uint64_t{16} << 20;
// The file system's room is looked at this often: it can fall by no more between two looks.
constexpr uint64_t ROOM_STEP = uint64_t{16} << 20;
// Kept ranges keep this much before them too: a scan reads the 4 bytes before an entry as the
// header of an archive, the search the 4 before what it found.
constexpr uint64_t KEEP_MARGIN = 4096;

uint64_t round_down(uint64_t value) { return value / PUNCH_UNIT * PUNCH_UNIT; }

}  // namespace

StreamSpool::~StreamSpool() {
    if (file_ != NO_FILE) platform_close(file_);
}

void StreamSpool::fail(status_code status, int system_error, uint64_t offset, const char* what) {
    // The first failure is the one told, whichever thread met it.
    std::lock_guard<std::mutex> hold(state_lock_);
    if (failed_.load(std::memory_order_relaxed)) return;
    failure_.status = status;
    failure_.system_error = system_error;
    failure_.offset = offset;
    std::snprintf(failure_.what, sizeof failure_.what, "%s", what);
    failed_.store(true, std::memory_order_release);
}

status_code StreamSpool::start(const ByteSource& stream, const uint8_t* head, size_t count) {
    stream_ = stream;
    chunk_.reset(new (std::nothrow) uint8_t[CHUNK]);
    if (!chunk_) {
        fail(ERR_MEMORY, 0, 0, "");
        return ERR_MEMORY;
    }
    file_ = platform_open_spool();
    if (file_ == NO_FILE) {
        fail(ERR_WRITE_OUTPUT, platform_error(), 0, "no scratch file for the stream (TMPDIR)");
        return ERR_WRITE_OUTPUT;
    }
    std::lock_guard<std::mutex> filling(fill_lock_);
    room_checked_at_ = 0;
    // A file system without holes: looked at once, on the empty file.
    if (ring_ == 0 && !platform_punch_hole(file_, 0, PUNCH_UNIT)) ring_ = STREAM_RING;
    if (ring_ != 0) holes_ = false;
    if (count > 0 && !write_copy(0, head, count)) {
        fail(ERR_WRITE_OUTPUT, platform_error(), 0,
             "the stream cannot be copied to a scratch file (TMPDIR)");
        return ERR_WRITE_OUTPUT;
    }
    copied_.store(count, std::memory_order_release);
    return STATUS_OK;
}

uint64_t StreamSpool::known_size() const {
    return ended_.load(std::memory_order_acquire) ? copied() : STREAM_SIZE_UNKNOWN;
}

// One more chunk of the stream into the file, its end noted when it comes; false on a failure.
// Called with fill_lock_ held.
bool StreamSpool::copy_chunk() {
    uint64_t at = copied_.load(std::memory_order_relaxed);
    if (at == 0 || at - room_checked_at_ >= ROOM_STEP) {
        room_checked_at_ = at;
        uint64_t available = 0, size = 0;
        if (!platform_file_system_room(file_, &available, &size)) {
            fail(ERR_WRITE_OUTPUT, platform_error(), at,
                 "the room left for the stream's scratch copy cannot be told (TMPDIR)");
            return false;
        }
        // What the next steps may take must leave the share free that others need.
        uint64_t floor = size / 100 * STREAM_ROOM_PERCENT;
        if (available < floor + ROOM_STEP) {
            char what[FAULT_TEXT_SIZE];
            std::snprintf(what, sizeof what,
                          "the stream's scratch copy in '%s' (TMPDIR) stops at %llu bytes: its "
                          "file system is down to %u%% free",
                          platform_spool_directory(), static_cast<unsigned long long>(at),
                          STREAM_ROOM_PERCENT);
            fail(ERR_WRITE_OUTPUT, 0, at, what);
            return false;
        }
    }
    size_t done = 0;
    int error = 0;
    if (!source_read(stream_, chunk_.get(), CHUNK, &done, &error)) {
        fail(ERR_READ_ARCHIVE, error, at + done, "a read failed");
        return false;
    }
    if (done > 0 && !write_copy(at, chunk_.get(), done)) {
        fail(ERR_WRITE_OUTPUT, platform_error(), at,
             "the stream cannot be copied to a scratch file (TMPDIR)");
        return false;
    }
    copied_.store(at + done, std::memory_order_release);
    if (done < CHUNK) ended_.store(true, std::memory_order_release);
    if (at + done - given_back_at_ >= GIVE_BACK_STEP) {
        given_back_at_ = at + done;
        give_back();
    }
    return true;
}

bool StreamSpool::fill_to(uint64_t end) {
    if (copied() >= end || ended_.load(std::memory_order_acquire)) return !failed();
    std::lock_guard<std::mutex> filling(fill_lock_);
    while (!failed() && !ended_.load(std::memory_order_relaxed) && copied() < end) {
        if (!copy_chunk()) return false;
    }
    return !failed();
}

bool StreamSpool::reaches(uint64_t end) { return fill_to(end) && copied() >= end; }

bool StreamSpool::given_back(uint64_t offset, uint64_t end) const {
    std::lock_guard<std::mutex> hold(state_lock_);
    for (const Range& range : released_) {
        if (range.begin >= end) break;
        if (range.end > offset) return true;
    }
    return false;
}

bool StreamSpool::read_at(uint64_t offset, void* dst, size_t count, size_t* done) {
    *done = 0;
    uint64_t end = count > STREAM_SIZE_UNKNOWN - offset ? STREAM_SIZE_UNKNOWN : offset + count;
    if (!fill_to(end)) return false;
    uint64_t have = copied();
    if (offset >= have) return true;
    size_t wanted = have - offset < count ? static_cast<size_t>(have - offset) : count;
    if (!read_copy(offset, static_cast<uint8_t*>(dst), wanted, done)) {
        fail(ERR_WRITE_OUTPUT, platform_error(), offset,
             "the stream's scratch copy cannot be read (TMPDIR)");
        return false;
    }
    // Looked at after the read: ranges are only ever added, so bytes not given back now were
    // not while they were read.
    if (given_back(offset, offset + *done) ||
        (ring_ != 0 && offset < overwritten_.load(std::memory_order_acquire))) {
        fail(ERR_FORMAT, 0, offset, "bytes of the stream that nothing kept were read again");
        return false;
    }
    return true;
}

// The first byte a range keeps, with the margin kept before it; STREAM_SIZE_UNKNOWN for none.
// Called with state_lock_ held.
uint64_t StreamSpool::lowest_kept() const {
    uint64_t lowest = STREAM_SIZE_UNKNOWN;
    for (const Range& range : kept_) {
        if (range.begin >= range.end) continue;
        lowest = std::min(lowest, range.begin > KEEP_MARGIN ? range.begin - KEEP_MARGIN : 0);
    }
    return lowest;
}

// count bytes of the stream at at into the file: in place, or over a ring where the bytes
// written over are kept by no range (else the copy fails: the walk holds more than the ring
// does). Called with fill_lock_ held.
bool StreamSpool::write_copy(uint64_t at, const uint8_t* src, size_t count) {
    if (ring_ == 0) return platform_write_at(file_, at, src, count);
    if (at + count > ring_) {
        uint64_t over = at + count - ring_;
        uint64_t lowest;
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            lowest = lowest_kept();
        }
        if (over > lowest) {
            char what[FAULT_TEXT_SIZE];
            std::snprintf(what, sizeof what,
                          "the stream's scratch copy in '%s' (TMPDIR) cannot give blocks back, "
                          "and the search needs more than its %llu bytes",
                          platform_spool_directory(), static_cast<unsigned long long>(ring_));
            fail(ERR_WRITE_OUTPUT, 0, at, what);
            return false;
        }
        // Told before the bytes go: a reader that finds its bytes below this after its read
        // may have read them as they were written over.
        overwritten_.store(over, std::memory_order_release);
    }
    while (count > 0) {
        uint64_t slot = at % ring_;
        size_t piece = ring_ - slot < count ? static_cast<size_t>(ring_ - slot) : count;
        if (!platform_write_at(file_, slot, src, piece)) return false;
        at += piece;
        src += piece;
        count -= piece;
    }
    return true;
}

bool StreamSpool::read_copy(uint64_t offset, uint8_t* dst, size_t count, size_t* done) {
    if (ring_ == 0) return platform_read_at(file_, offset, dst, count, done);
    *done = 0;
    while (*done < count) {
        uint64_t slot = (offset + *done) % ring_;
        size_t left = count - *done;
        size_t piece = ring_ - slot < left ? static_cast<size_t>(ring_ - slot) : left;
        size_t got = 0;
        bool read = platform_read_at(file_, slot, dst + *done, piece, &got);
        *done += got;
        if (!read) return false;
        if (got < piece) return true;
    }
    return true;
}

void StreamSpool::keep(StreamKeep which, uint64_t begin, uint64_t end) {
    std::lock_guard<std::mutex> hold(state_lock_);
    kept_[which] = Range{begin, end};
}

// The bytes copied that no range keeps, punched out in whole units. Called with fill_lock_
// held, so that the file's end does not move meanwhile.
void StreamSpool::give_back() {
    if (!holes_) return;
    std::lock_guard<std::mutex> hold(state_lock_);
    Range kept[KEEP_COUNT];
    size_t count = 0;
    for (const Range& range : kept_) {
        if (range.begin >= range.end) continue;
        uint64_t begin = round_down(range.begin > KEEP_MARGIN ? range.begin - KEEP_MARGIN : 0);
        // In order of their beginnings, as they come: there are KEEP_COUNT at most.
        size_t at = count++;
        for (; at > 0 && kept[at - 1].begin > begin; --at) kept[at] = kept[at - 1];
        kept[at] = Range{begin, range.end};
    }
    // The gaps between kept ranges, up to the last whole unit copied.
    const uint64_t limit = round_down(copied());
    uint64_t from = 0;
    std::vector<Range> gaps;
    for (size_t i = 0; i <= count && from < limit; ++i) {
        uint64_t to = i < count ? std::min(kept[i].begin, limit) : limit;
        if (to > from) gaps.push_back(Range{from, to});
        if (i < count) {
            uint64_t end = kept[i].end;
            // A kept range ends inside a unit: the unit stays.
            uint64_t after = end >= STREAM_SIZE_UNKNOWN - PUNCH_UNIT
                                 ? STREAM_SIZE_UNKNOWN
                                 : round_down(end + PUNCH_UNIT - 1);
            from = std::max(from, after);
        }
    }
    for (const Range& gap : gaps) {
        // Only what is not a hole yet: released_ is in order and apart.
        uint64_t at = gap.begin;
        size_t i = 0;
        while (at < gap.end) {
            while (i < released_.size() && released_[i].end <= at) ++i;
            uint64_t stop = gap.end;
            if (i < released_.size() && released_[i].begin <= at) {
                at = released_[i].end;
                continue;
            }
            if (i < released_.size() && released_[i].begin < stop) stop = released_[i].begin;
            if (!platform_punch_hole(file_, at, stop - at)) {
                // The copy then grows; the room left bounds it.
                holes_ = false;
                return;
            }
            released_.insert(released_.begin() + static_cast<long>(i), Range{at, stop});
            at = stop;
        }
    }
    // Neighbours made one, so that the list stays as short as the kept ranges are few.
    std::vector<Range> merged;
    for (const Range& range : released_) {
        if (!merged.empty() && merged.back().end == range.begin) {
            merged.back().end = range.end;
        } else {
            merged.push_back(range);
        }
    }
    released_.swap(merged);
}
