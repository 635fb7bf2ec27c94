#include "ulba/convert/other_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <string>

#include "front/platform/process.h"

namespace {

// libarchive's reads from a file: large enough that a zip's or a tar's members come in a few
// calls (64 KiB: 91 MB of the corpus in 1400 reads).
constexpr size_t READ_BLOCK = size_t{1} << 16;

std::string reason_of(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown error";
}

MemberType type_of(struct archive_entry* entry) {
    // A hard link of a tar or cpio holds no bytes of its own.
    if (archive_entry_hardlink(entry) != nullptr) return MEMBER_LINK;
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return MEMBER_FILE;
        case AE_IFDIR: return MEMBER_DIRECTORY;
        case AE_IFLNK: return MEMBER_LINK;
        default: return MEMBER_OTHER;
    }
}

}  // namespace

OtherReader::~OtherReader() { close(); }

void OtherReader::close() {
    if (archive_ != nullptr) archive_read_free(archive_);
    archive_ = nullptr;
    position_ = 0;
}

bool OtherReader::begin() {
    close();
    archive_ = archive_read_new();
    if (archive_ == nullptr) {
        error_ = "out of memory";
        return false;
    }
    // Archive formats only. Not mtree, a text that describes files, which takes any line for
    // one ("garbage" would become an empty member of that name); not raw, which takes any bytes
    // for one member. The empty format lets a file of no bytes through as an archive of no
    // members, which the caller then says of it. A format whose library is missing here (xar
    // without libxml2) is only a warning: the others still read.
    for (int (*support)(struct archive*) :
         {archive_read_support_format_7zip, archive_read_support_format_ar,
          archive_read_support_format_cab, archive_read_support_format_cpio,
          archive_read_support_format_empty, archive_read_support_format_iso9660,
          archive_read_support_format_lha, archive_read_support_format_rar,
          archive_read_support_format_rar5, archive_read_support_format_tar,
          archive_read_support_format_warc, archive_read_support_format_xar,
          archive_read_support_format_zip})
        support(archive_);
    archive_read_support_filter_all(archive_);
    return true;
}

bool OtherReader::opened(int status) {
    if (status == ARCHIVE_OK) return true;
    error_ = reason_of(archive_);
    close();
    return false;
}

bool OtherReader::open_path(const std::string& path) {
    return begin() && opened(archive_read_open_filename(archive_, path.c_str(), READ_BLOCK));
}

bool OtherReader::open_fd(int fd) {
    return begin() && opened(archive_read_open_fd(archive_, fd, READ_BLOCK));
}

ReadResult OtherReader::next(OtherMember* member) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(archive_, &entry);
    if (status == ARCHIVE_EOF) return READ_END;
    // A warning is about the header's extras (a name that does not convert, an attribute
    // dropped); the member itself is whole.
    if (status < ARCHIVE_WARN) {
        error_ = reason_of(archive_);
        return READ_FATAL;
    }
    ++position_;
    const char* path = archive_entry_pathname(entry);
    member->path = path != nullptr ? path : "";
    member->type = type_of(entry);
    member->size_known = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
    member->size = member->size_known ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    size_known_ = member->size_known;
    declared_size_ = member->size;
    sparse_ = size_known_ && archive_entry_sparse_count(entry) > 0;
    member->mtime = archive_entry_mtime_is_set(entry) ? archive_entry_mtime(entry) : 0;
    return READ_OK;
}

ReadResult OtherReader::read_all(ByteSpool* bytes) {
    bytes->clear();
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(archive_, &data, &size, &offset);
        if (status == ARCHIVE_EOF) {
            // A sparse member's hole at its end has no block after it: it runs to its size.
            if (!sparse_ || bytes->size() >= declared_size_) return READ_OK;
            if (declared_size_ > UINT32_MAX) return READ_TOO_LARGE;
            int error = 0;
            if (bytes->append_zeros(declared_size_ - bytes->size(), &error)) return READ_OK;
            error_ = std::string("cannot hold its bytes: ") + front_error_text(error);
            return READ_FATAL;
        }
        // A bad checksum comes as a warning with the last block; the member's bytes are not
        // what its archive says, and libarchive goes on to the next one.
        if (status == ARCHIVE_WARN || status == ARCHIVE_FAILED) {
            error_ = reason_of(archive_);
            return READ_MEMBER_FAILED;
        }
        if (status != ARCHIVE_OK) {
            error_ = reason_of(archive_);
            return READ_FATAL;
        }
        // Judged before the block is held, so that neither a hole nor a stream that inflates
        // without end is spooled first: a member may run to the size its header declares (a
        // zip member of 1000 bytes that inflates to gigabytes is stopped at its first block,
        // a sparse map reaching past the size at its first such block), and no member past
        // what an entry holds, 4 GiB - 1 bytes, where its header declares no size.
        uint64_t at = offset < 0 ? bytes->size() : static_cast<uint64_t>(offset);
        uint64_t end = std::max<uint64_t>(at, bytes->size()) + size;
        if (size_known_ && end > declared_size_) {
            error_ = "it runs past the " + std::to_string(declared_size_) +
                     " bytes its header declares";
            return READ_MEMBER_FAILED;
        }
        if (end > UINT32_MAX) return READ_TOO_LARGE;
        int error = 0;
        if ((at > bytes->size() && !bytes->append_zeros(at - bytes->size(), &error)) ||
            !bytes->append(data, size, &error)) {
            error_ = std::string("cannot hold its bytes: ") + front_error_text(error);
            return READ_FATAL;
        }
    }
}
