#include "ulba/mount/entry_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

OpenEntry::OpenEntry(MountedFile& mounted, uint32_t entry) : mounted_(mounted), entry_(entry) {
    const MountEntry& e = mounted.catalogue.entries[entry];
    // Each entry is read as an archive of its own, so that the reader's first entry is the one
    // wanted and nothing before it is walked.
    view_ = entry_status(e) == STATUS_PARTIAL
                ? partial_entry_view(mounted.file.fd, e.offset, e.length, e.size)
                : headed_view(mounted.file.fd, e.offset, e.length);
}

OpenEntry::~OpenEntry() { drop_reader(); }

void OpenEntry::drop_reader() {
    ulb_reader_free(reader_);
    reader_ = nullptr;
    current_ = nullptr;
    position_ = 0;
}

std::string OpenEntry::shown_name() const {
    const Catalogue& catalogue = mounted_.catalogue;
    const MountEntry& e = catalogue.entries[entry_];
    std::string name(catalogue.name_of(e));
    if (e.folder != NO_FOLDER) name = catalogue.folders[e.folder].name + "/" + name;
    return name;
}

void OpenEntry::log_reader_error(const char* doing) {
    front_mount_log(shown_name() + ": " + doing + ": " +
                    (reader_ != nullptr ? ulb_reader_error(reader_) : "out of memory"));
}

int OpenEntry::ready() {
    if (current_ != nullptr) return ULB_OK;
    reader_ = ulb_reader_new();
    if (reader_ == nullptr) return ULB_E_MEMORY;
    ulb_io io = view_io(&view_);
    int status = ulb_reader_open_io(reader_, &io);
    if (status == ULB_OK) status = ulb_reader_next(reader_, &current_);
    if (status == ULB_END) status = ULB_E_FORMAT;
    if (status != ULB_OK) {
        log_reader_error("cannot read");
        drop_reader();
    }
    return status;
}

int64_t OpenEntry::decode(uint64_t position, uint8_t* dst, size_t size) {
    if (ready() != ULB_OK) return -1;
    int status = ULB_OK;
    if (position != position_) {
        status = ulb_reader_seek_data(reader_, position);
        if (status == ULB_OK) position_ = position;
    }
    const void* data = nullptr;
    size_t chunk = 0;
    if (status == ULB_OK) status = ulb_reader_read(reader_, &data, &chunk);
    if (status == ULB_END) {
        // The decoded bytes end before the place; the reader stays at the end.
        position_ = position;
        return 0;
    }
    if (status != ULB_OK) {
        log_reader_error("cannot read");
        drop_reader();
        return -1;
    }
    mounted_.cache.keep(entry_, position_, data, chunk);
    size_t count = std::min(size, chunk);
    std::memcpy(dst, data, count);
    position_ += chunk;
    return static_cast<int64_t>(count);
}

bool OpenEntry::settle() {
    const MountEntry& e = mounted_.catalogue.entries[entry_];
    if (entry_status(e) != STATUS_UNVERIFIED) return true;
    if (ready() != ULB_OK) return false;
    // Read on to the end: the verdict comes with it when this reader decoded every block. When
    // it skipped some (the cache had them, or a seek went past them), once more from the start.
    for (int pass = 0; pass < 2; ++pass) {
        int status;
        const void* data;
        size_t chunk;
        while ((status = ulb_reader_read(reader_, &data, &chunk)) == ULB_OK) {
            mounted_.cache.keep(entry_, position_, data, chunk);
            position_ += chunk;
        }
        if (status != ULB_END) {
            log_reader_error("cannot read");
            drop_reader();
            return false;
        }
        if (current_->valid >= 0) {
            set_entry_status(e, current_->valid == 1 ? STATUS_OK : STATUS_INVALID);
            return true;
        }
        if ((status = ulb_reader_seek_data(reader_, 0)) != ULB_OK) {
            log_reader_error("cannot read");
            drop_reader();
            return false;
        }
        position_ = 0;
    }
    front_mount_log(shown_name() + ": its verdict stays unknown after every block was read");
    return false;
}

int OpenEntry::read(uint64_t offset, size_t size, uint8_t* dst, size_t* count) {
    const MountEntry& e = mounted_.catalogue.entries[entry_];
    *count = 0;
    // A read at or past the end reads nothing, but it reaches the end too: of a damaged entry,
    // of an empty one that does not match its trailer, it fails as well.
    const uint64_t start = std::min<uint64_t>(offset, e.size);
    const uint64_t end = std::min<uint64_t>(offset + size, e.size);
    const bool reaches_end = offset + size >= e.size;
    std::lock_guard<std::mutex> hold(lock_);
    uint64_t position = start;
    while (position < end) {
        uint8_t* out = dst + (position - start);
        size_t want = static_cast<size_t>(end - position);
        size_t got = mounted_.cache.copy(entry_, position, out, want);
        if (got == 0) {
            int64_t decoded = decode(position, out, want);
            if (decoded < 0) return EIO;
            if (decoded == 0) break;  // fewer bytes than the trailer's size: settled below
            got = static_cast<size_t>(decoded);
        }
        position += got;
    }
    if (position < end || reaches_end) {
        if (!settle()) return EIO;
        EntryStatus status = entry_status(e);
        if (status != STATUS_OK || position < end) {
            front_mount_log(shown_name() + ": " +
                            (status == STATUS_PARTIAL ? "a partial entry (salvage kept the blocks that decode)"
                                                      : "its bytes do not match its trailer") +
                            "; a read of its end fails");
            return EIO;
        }
    }
    *count = static_cast<size_t>(end - start);
    return 0;
}
