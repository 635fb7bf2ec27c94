// One entry's bytes held whole before they are written: tar, cpio and zip want an entry's size
// before its data, which a ULB entry gives only after its data, and an entry of another archive
// proves its checksum only at its end, after which a refusal must still leave the new archive
// untouched. The bytes stay in memory up to a limit and go on in a scratch file past it, so that
// a 4 GiB entry costs no 4 GiB of memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteSpool {
public:
    explicit ByteSpool(size_t memory_limit = DEFAULT_MEMORY_LIMIT) : memory_limit_(memory_limit) {}
    ~ByteSpool();
    ByteSpool(const ByteSpool&) = delete;
    ByteSpool& operator=(const ByteSpool&) = delete;

    // The corpus's largest files are 4 MiB; DOS-era entries are far smaller.
    static constexpr size_t DEFAULT_MEMORY_LIMIT = size_t{64} << 20;

    // Empties it for the next entry; the memory is kept.
    void clear();
    // False with *error the system's reason when the scratch file cannot be made or written.
    bool append(const void* data, size_t size, int* error);
    // Zeros, for the holes of a sparse member.
    bool append_zeros(uint64_t count, int* error);
    uint64_t size() const { return size_; }

    // Hands the bytes to sink in order, in chunks; stops at the first false sink (returns
    // false) or read failure of the scratch file (false with *error nonzero).
    template <typename Sink>
    bool each_chunk(Sink&& sink, int* error) const {
        *error = 0;
        if (!memory_.empty() && !sink(memory_.data(), memory_.size())) return false;
        return file_size_ == 0 || each_file_chunk(
            [](void* context, const uint8_t* data, size_t size) {
                return (*static_cast<Sink*>(context))(data, size);
            }, &sink, error);
    }

private:
    bool each_file_chunk(bool (*sink)(void*, const uint8_t*, size_t), void* context,
                         int* error) const;

    size_t memory_limit_;
    std::vector<uint8_t> memory_;
    int fd_ = -1;
    uint64_t file_size_ = 0;  // bytes in the scratch file, after those in memory
    uint64_t size_ = 0;
};
