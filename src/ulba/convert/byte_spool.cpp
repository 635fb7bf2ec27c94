/*
 * Keeps an entry's bytes in memory until a piece would pass the limit, then sends that piece and
 * every later one to a scratch file until clear. Memory therefore always holds the start of the
 * entry, and reading it before the file gives the bytes in order. The descriptor survives clear
 * and is reused for later entries.
 */
#include "ulba/convert/byte_spool.h"

#include <algorithm>
#include <memory>

#include "front/platform/files.h"
#include "front/platform/output_file.h"

ByteSpool::~ByteSpool() { front_close(fd_); }

void ByteSpool::clear() {
    memory_.clear();
    file_size_ = 0;
    size_ = 0;
}

bool ByteSpool::append(const void* data, size_t size, int* error) {
    size_ += size;
    // With a limit of 10, pieces of 6, 5 and 2 bytes leave 6 in memory and 7 in the file; the last
    // would fit in memory but belongs after the 5.
    if (file_size_ == 0 && memory_.size() + size <= memory_limit_) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        memory_.insert(memory_.end(), bytes, bytes + size);
        return true;
    }
    if (fd_ < 0 && (fd_ = front_scratch_file(error)) < 0) return false;
    // The file is written from its start for each entry; what an earlier entry left past the
    // new end is never read, since file_size_ bounds the reads.
    if (file_size_ == 0 && !front_rewind(fd_, error)) return false;
    if (!front_write_all(fd_, data, size, error)) return false;
    file_size_ += size;
    return true;
}

bool ByteSpool::append_zeros(uint64_t count, int* error) {
    static const uint8_t zeros[1 << 16] = {};
    while (count > 0) {
        // A count of 150,000 is appended as 65,536, 65,536 and 18,928 bytes.
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof zeros));
        if (!append(zeros, n, error)) return false;
        count -= n;
    }
    return true;
}

bool ByteSpool::each_file_chunk(bool (*sink)(void*, const uint8_t*, size_t), void* context,
                                int* error) const {
    constexpr size_t CHUNK = size_t{1} << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[CHUNK]);
    for (uint64_t at = 0; at < file_size_;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, file_size_ - at));
        if (!front_read_at(fd_, buffer.get(), n, at, error)) return false;
        // A refusing sink leaves *error at the 0 that each_chunk set, which tells it apart from a
        // failed read.
        if (!sink(context, buffer.get(), n)) return false;
        at += n;
    }
    return true;
}
