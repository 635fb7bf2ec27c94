#include "ulba/convert/other_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include "front/platform/output_file.h"
#include "front/platform/process.h"

namespace {

int set_format(struct archive* a, OtherFormat format) {
    switch (format) {
        case FORMAT_ZIP: return archive_write_set_format_zip(a);
        // ustar headers, with pax records only for what ustar cannot hold (a name in UTF-8
        // beyond ASCII): what bsdtar writes, and what every tar since 2001 reads.
        case FORMAT_TAR: return archive_write_set_format_pax_restricted(a);
        case FORMAT_PAX: return archive_write_set_format_pax(a);
        case FORMAT_USTAR: return archive_write_set_format_ustar(a);
        case FORMAT_7Z: return archive_write_set_format_7zip(a);
        // The POSIX portable ("odc") form: any name length, sizes to 8 GiB.
        case FORMAT_CPIO: return archive_write_set_format_cpio_odc(a);
        case FORMAT_NONE: break;
    }
    return ARCHIVE_FATAL;
}

int add_filter(struct archive* a, OtherFilter filter) {
    switch (filter) {
        case FILTER_NONE: return ARCHIVE_OK;
        case FILTER_GZIP: return archive_write_add_filter_gzip(a);
        case FILTER_XZ: return archive_write_add_filter_xz(a);
        case FILTER_ZSTD: return archive_write_add_filter_zstd(a);
        case FILTER_BZIP2: return archive_write_add_filter_bzip2(a);
    }
    return ARCHIVE_FATAL;
}

// libarchive's bytes, as it hands them out (in blocks of a megabyte, the last one short).
la_ssize_t write_out(struct archive* a, void* context, const void* data, size_t size) {
    auto* sink = static_cast<OtherSink*>(context);
    if (sink->discard) return static_cast<la_ssize_t>(size);
    int error = 0;
    if (!front_write_all(sink->fd, data, size, &error)) {
        archive_set_error(a, error, "%s", front_error_text(error));
        return -1;
    }
    return static_cast<la_ssize_t>(size);
}

}  // namespace

OtherWriter::~OtherWriter() {
    if (archive_ != nullptr) {
        fail();
        archive_write_close(archive_);
        archive_write_free(archive_);
    }
    archive_entry_free(entry_);
}

bool OtherWriter::failed(const char* what) {
    const char* reason = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    error_ = std::string(what) + (reason != nullptr ? std::string(": ") + reason : "");
    return false;
}

bool OtherWriter::open(const OutputKind& kind, unsigned level, bool raw_names, int fd) {
    format_ = kind.format;
    archive_ = archive_write_new();
    entry_ = archive_entry_new();
    if (archive_ == nullptr || entry_ == nullptr) return failed("out of memory");
    if (set_format(archive_, kind.format) != ARCHIVE_OK) return failed("cannot write this format");
    if (add_filter(archive_, kind.filter) != ARCHIVE_OK) return failed("cannot compress this way");
    if (level != 0) {
        std::string option = "compression-level=" + std::to_string(level);
        // The tar family has no level of its own; its filter has.
        if (archive_write_set_options(archive_, option.c_str()) < ARCHIVE_WARN)
            return failed("cannot set the level");
    }
    if (kind.format == FORMAT_ZIP &&
        archive_write_set_options(archive_, raw_names ? "hdrcharset=CP437" : "hdrcharset=UTF-8") !=
            ARCHIVE_OK)
        return failed("cannot choose the names' character set");
    if (raw_names && kind.format == FORMAT_PAX &&
        archive_write_set_options(archive_, "hdrcharset=BINARY") != ARCHIVE_OK)
        return failed("cannot choose the names' character set");
    // Every output ends at its last byte (a tar after its two empty records): padded with zeros
    // to 10240 bytes, as libarchive pads for a tape, a zip would carry junk at its end and a
    // zstd stream a frame no reader takes.
    // Handed out a megabyte at a time rather than a tape's 10240 bytes: a write call each 10 KB
    // was a third of the time of a tar's conversion.
    if (archive_write_set_bytes_per_block(archive_, 1 << 20) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK)
        return failed("cannot begin");
    sink_.fd = fd;
    if (archive_write_open2(archive_, &sink_, nullptr, write_out, nullptr, nullptr) != ARCHIVE_OK)
        return failed("cannot begin");
    return true;
}

bool OtherWriter::add(const std::string& name, time_t mtime, const ByteSpool& bytes) {
    archive_entry_clear(entry_);
    archive_entry_copy_pathname(entry_, name.c_str());
    archive_entry_set_filetype(entry_, AE_IFREG);
    archive_entry_set_perm(entry_, 0644);
    archive_entry_set_size(entry_, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry_, mtime, 0);
    if (archive_write_header(archive_, entry_) < ARCHIVE_WARN) return failed("cannot write its header");
    int error = 0;
    bool written = bytes.each_chunk(
        [this](const uint8_t* data, size_t size) {
            return archive_write_data(archive_, data, size) == static_cast<la_ssize_t>(size);
        },
        &error);
    if (!written) {
        if (error != 0) {
            error_ = std::string("cannot read back its bytes: ") + front_error_text(error);
            return false;
        }
        return failed("cannot write its bytes");
    }
    if (archive_write_finish_entry(archive_) < ARCHIVE_WARN) return failed("cannot end it");
    return true;
}

bool OtherWriter::close() {
    bool closed = archive_write_close(archive_) == ARCHIVE_OK || failed("cannot finish it");
    archive_write_free(archive_);
    archive_ = nullptr;
    return closed;
}

void OtherWriter::fail() { sink_.discard = true; }
