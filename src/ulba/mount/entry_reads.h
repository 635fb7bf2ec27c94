// Reading an entry of the mount at any offset: from the shared cache where it holds the bytes,
// else through the open file's own reader, which seeks inside the entry and decodes from the
// block that holds the place. Each open file has its reader, over the one descriptor the mount
// holds, so reads of different files run at once and never move each other's places; reads
// through one open file take turns.
//
// A read that reaches the end of the entry first makes sure of the entry's verdict: its bytes
// were all decoded by then (read in order), or they are now. When they do not match the
// entry's trailer the read fails with EIO, as a bad sector does, so that no program takes a
// damaged file for a good one; the bytes before it read as they decode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "front/platform/mount_files.h"
#include "ulba/mount/archive_view.h"
#include "ulba/mount/block_cache.h"
#include "ulba/mount/catalogue.h"

struct MountedFile {
    PinnedArchive file;
    Catalogue catalogue;
    BlockCache cache;
    explicit MountedFile(uint64_t cache_bytes) : cache(cache_bytes) {}
    ~MountedFile() { front_unpin_archive(&file); }
};

class OpenEntry {
public:
    OpenEntry(MountedFile& mounted, uint32_t entry);
    ~OpenEntry();
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    // Up to size bytes from offset into dst (*count of them; fewer only at the entry's end):
    // 0, or EIO (logged) when the bytes cannot be read or do not match the trailer.
    int read(uint64_t offset, size_t size, uint8_t* dst, size_t* count);

private:
    // The reader at the entry, opened on first use; a reader stopped by an error is dropped.
    int ready();
    // Decodes the chunk at position into the cache and up to size of its bytes into dst;
    // the count, 0 at the end of the entry's data, or -1 after an error (logged).
    int64_t decode(uint64_t position, uint8_t* dst, size_t size);
    // The entry's verdict, decoding what is needed for it; false after an error (logged).
    bool settle();
    void drop_reader();
    void log_reader_error(const char* doing);
    std::string shown_name() const;

    MountedFile& mounted_;
    const uint32_t entry_;
    ArchiveView view_;
    std::mutex lock_;
    ulb_reader* reader_ = nullptr;
    const ulb_entry* current_ = nullptr;
    uint64_t position_ = 0;  // where the reader's next chunk begins
};
