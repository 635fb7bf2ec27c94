// An entry written as a file of a directory: made without a name, filled, stamped, and named
// only when whole, under the last component of the entry's name and nowhere else.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"
#include "ulb/api/public_status.h"
#include "ulb/api/reader_state.h"
#include "ulb/format/dos_datetime.h"
#include "ulb/extract/file_name.h"

namespace {

// Blocks are gathered into writes of up to this many bytes: the cut search makes blocks of
// 2500 bytes and up, and one write each cost the writing thread more than its decoding.
constexpr size_t WRITE_SIZE = 64 * 1024;

struct Output {
    FileHandle directory;
    PendingFile pending{};
    bool open = false;
    std::unique_ptr<uint8_t[]> buffer;
    size_t held = 0;

    bool flush() {
        size_t count = held;
        held = 0;
        return platform_write(pending.file, buffer.get(), count) == count;
    }
    void abandon() {
        if (open) platform_abandon_file(directory, &pending);
        open = false;
    }
};

// The rest of the entry read and dropped, so that the walk can go on after a file that could
// not be written; the archive's own failure stops the reader.
int finish_entry_unwritten(ulb_reader* reader) {
    return reader_skip(reader);
}

}  // namespace

int ulb_reader_extract(ulb_reader* reader, int directory_given, unsigned flags,
                       ulb_extracted* result) {
    FileHandle directory_fd = api_directory(directory_given);
    if (reader == nullptr || result == nullptr || reader->extracting.ahead) return ULB_E_ARGUMENT;
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->step != STEP_FRESH || reader->entry.kind != ULB_KIND_ENTRY) return ULB_E_ARGUMENT;
    if (!reader->current_selected) return ULB_E_NOT_SELECTED;
    *result = ulb_extracted{ULB_EXTRACTED, "", 0, {}};
    reader->extracting.replaced = false;
    bool replace = (flags & ULB_EXTRACT_REPLACE) != 0;
    try {
        reader->extract_name =
            extract_file_name(reader->entry, (flags & ULB_EXTRACT_RAW_NAMES) != 0);
    } catch (const std::bad_alloc&) {
        return reader_stop(reader, UlbFault{ERR_MEMORY, 0, 0, {}});
    }
    result->file_name = reader->extract_name.c_str();
    if (reader->extract_name.empty()) {
        result->outcome = ULB_EXTRACT_NO_NAME;
        return finish_entry_unwritten(reader);
    }
    const char* name = reader->extract_name.c_str();
    // Looked at first so that a kept file costs no decoding; naming the file looks again. A
    // name that cannot be looked at (a directory without search permission) is no file kept:
    // nothing could be made there either, and the reason is said as for a file not made.
    PathKind standing = replace ? PATH_NONE : platform_path_kind_at(directory_fd, name);
    if (standing == PATH_UNKNOWN) {
        int error = platform_error();
        if (int status = finish_entry_unwritten(reader)) return status;
        reader_note(reader, ULB_E_WRITE, error, "cannot create", name);
        return ULB_E_WRITE;
    }
    if (standing != PATH_NONE) {
        result->outcome = ULB_EXTRACT_KEPT;
        return finish_entry_unwritten(reader);
    }
    Output output;
    output.directory = directory_fd;
    output.pending.hook = reader->hook;
    output.pending.way = &reader->link_way;
    output.buffer.reset(new (std::nothrow) uint8_t[WRITE_SIZE]);
    if (!output.buffer) return reader_stop(reader, UlbFault{ERR_MEMORY, 0, 0, {}});
    if (!platform_begin_file(directory_fd, &output.pending)) {
        int error = platform_error();
        if (int status = finish_entry_unwritten(reader)) return status;
        reader_note(reader, ULB_E_WRITE, error, "cannot create", name);
        return ULB_E_WRITE;
    }
    output.open = true;
    int write_error = 0;
    for (;;) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        int status = reader_read(reader, &data, &size);
        if (status == ULB_END) break;
        if (status != ULB_OK) {
            // A file of an entry cut short never takes its name.
            output.abandon();
            return status;
        }
        if (output.held + size > WRITE_SIZE && !output.flush()) {
            write_error = platform_error();
            break;
        }
        std::memcpy(output.buffer.get() + output.held, data, size);
        output.held += size;
    }
    if (write_error == 0 && !output.flush()) write_error = platform_error();
    if (write_error != 0) {
        output.abandon();
        if (int status = finish_entry_unwritten(reader)) return status;
        reader_note(reader, ULB_E_WRITE, write_error, "cannot write", name);
        return ULB_E_WRITE;
    }
    // A partial entry has no trailer, so no time to give its file.
    result->stamped =
        !reader->entry.partial &&
                platform_set_handle_moment(output.pending.file,
                                           static_cast<int64_t>(reader->entry.mtime))
            ? 1
            : 0;
    output.open = false;
    switch (platform_commit_file(directory_fd, &output.pending, name, replace,
                                 reader->core.identity)) {
        case COMMIT_DONE:
            result->outcome = ULB_EXTRACTED;
            reader->extracting.replaced = output.pending.replaced;
            return ULB_OK;
        case COMMIT_EXISTS: result->outcome = ULB_EXTRACT_KEPT; return ULB_OK;
        case COMMIT_IS_KEEP: result->outcome = ULB_EXTRACT_IS_ARCHIVE; return ULB_OK;
        case COMMIT_FAILED: break;
    }
    reader_note(reader, ULB_E_WRITE, platform_error(), "cannot write", name);
    return ULB_E_WRITE;
}
