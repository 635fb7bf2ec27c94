/*
 * Lays a made header, a range of a descriptor and a made tail end to end, so that a reader sees
 * one run of bytes. The builders stack, each richer view starting from the simpler one, and
 * view_io hands a pointer to the result to the read callback. The callback works out its place
 * from the offset on each call and changes nothing in the view, so reads may come in any order.
 */
#include "ulba/mount/archive_view.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "front/platform/mount_files.h"

namespace {

// The trailer's fields, in the order the format lays them: size, date and time, checksum.
constexpr size_t TERMINATOR_BYTES = 2;
constexpr size_t TRAILER_SIZE_OFFSET = TERMINATOR_BYTES;

void put_le32(uint8_t* dst, uint64_t value) {
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t view_size(const ArchiveView& view) {
    return (view.made_header ? 4 : 0) + view.length + view.tail_length;
}

int64_t read_view(void* user, uint64_t offset, void* buffer, size_t size) {
    const ArchiveView& view = *static_cast<const ArchiveView*>(user);
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    const uint64_t total = view_size(view);
    size_t done = 0;
    // Three parts in order: the header made, the file's range, the end made; each copied or
    // read for the part of [offset, offset + size) that falls in it.
    while (done < size && offset + done < total) {
        uint64_t at = offset + done;
        // A headed view of a 100-byte range totals 104: a read of 10 at offset 2 takes 2 header
        // bytes, then 8 from the range's start.
        size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, total - at));
        uint64_t head = view.made_header ? 4 : 0;
        if (at < head) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(want, head - at));
            std::memcpy(dst + done, view.header + at, n);
            done += n;
        } else if (at < head + view.length) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(want, head + view.length - at));
            int64_t got = front_read_at(view.fd, view.start + (at - head), dst + done, n);
            // Bytes already copied go back as a short read; -1 is left for a call that got
            // nothing.
            if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
            if (got == 0) break;  // the file is shorter than it was measured: its end
            done += static_cast<size_t>(got);
        } else {
            uint64_t in_tail = at - head - view.length;
            size_t n = static_cast<size_t>(std::min<uint64_t>(want, view.tail_length - in_tail));
            std::memcpy(dst + done, view.tail + in_tail, n);
            done += n;
        }
    }
    return static_cast<int64_t>(done);
}

}  // namespace

ArchiveView plain_view(int fd, uint64_t start, uint64_t length) {
    ArchiveView view;
    view.fd = fd;
    view.start = start;
    view.length = length;
    return view;
}

ArchiveView headed_view(int fd, uint64_t start, uint64_t length) {
    ArchiveView view = plain_view(fd, start, length);
    view.made_header = true;
    // The length counts the header itself: a 100-byte range stores 104, as 68 00 00 00. Only the
    // low 32 bits are kept, so a longer range would wrap.
    put_le32(view.header, 4 + length);
    return view;
}

ArchiveView partial_entry_view(int fd, uint64_t start, uint64_t length, uint32_t kept) {
    ArchiveView view = headed_view(fd, start, length);
    std::memset(view.tail, 0, sizeof view.tail);
    put_le32(view.tail + TRAILER_SIZE_OFFSET, kept);
    view.tail_length = sizeof view.tail;
    // headed_view counted the range alone, so the header is written again with the 14 tail bytes
    // included.
    put_le32(view.header, 4 + length + view.tail_length);
    return view;
}

uint64_t view_to_file(const ArchiveView& view, uint64_t offset) {
    // With start 1000 and a made header, view offset 4 is file byte 1000.
    return view.start + offset - (view.made_header ? 4 : 0);
}

ulb_io view_io(const ArchiveView* view) {
    ulb_io io{};
    io.user = const_cast<ArchiveView*>(view);
    io.read_at = read_view;
    io.size = static_cast<int64_t>(view_size(*view));
    return io;
}
