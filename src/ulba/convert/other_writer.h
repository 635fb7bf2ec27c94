// Another program's archive written through libarchive: regular files only, each with its
// name, its time and mode 0644, in the order given.
#pragma once
#include <ctime>
#include <string>

#include "ulba/convert/byte_spool.h"
#include "ulba/convert/output_kind.h"

struct archive;
struct archive_entry;

// Where libarchive's bytes go; after a failure they are dropped. libarchive's own descriptor
// writer is not used: after archive_write_fail, 3.6 frees neither it nor its buffer (32 + 10240
// bytes, as LeakSanitizer saw them).
struct OtherSink {
    int fd = -1;
    bool discard = false;
};

class OtherWriter {
public:
    OtherWriter() = default;
    ~OtherWriter();
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    // Into fd, which stays the caller's. level 0 keeps each compressor's own default, 1 to 9 is
    // passed on. raw_names: the names are bytes to be stored as they are (a zip gets them as
    // code page 437, its UTF-8 flag clear); otherwise they are UTF-8 and marked as such where
    // the format can say it. False with error() saying why.
    bool open(const OutputKind& kind, unsigned level, bool raw_names, int fd);
    // One regular file. False with error().
    bool add(const std::string& name, time_t mtime, const ByteSpool& bytes);
    // Writes the closing structures (a zip's directory, a tar's end blocks, all of a 7z).
    bool close();
    // Ends without them: nothing more reaches fd, so what was written is no archive that a
    // reader takes for complete.
    void fail();
    std::string error() const { return error_; }

private:
    bool failed(const char* what);

    struct archive* archive_ = nullptr;
    struct archive_entry* entry_ = nullptr;
    OtherSink sink_;
    OtherFormat format_ = FORMAT_NONE;
    std::string error_;
};
