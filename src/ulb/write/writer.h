// Writing an archive: entries framed with their names, blocks and trailers, into a file that
// becomes the archive only when it is complete.
//
//     UlbWriter writer;  // the caller's, with its buffer lent
//     status = framing_begin(&writer, path, buffer);
//     framing_begin_entry(&writer, name, name_length);
//     framing_add_block(&writer, method, payload, stored_length, decoded_length, checksum);
//     framing_end_entry(&writer, date_time);
//     status = framing_finish(&writer, replace);   // or framing_abandon on failure
//
// What is written is the caller's to have checked (names, methods, coded payloads); the writer
// keeps the sums of the entry and the archive's length.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/write/archive_output.h"
#include "ulb/format/format.h"
#include "ulb/format/status.h"

struct UlbWrittenEntry {
    uint64_t offset;    // of its name_length byte
    uint64_t length;    // to the end of its trailer
    uint64_t size;      // decoded bytes
    uint64_t stored;    // stored_length summed
    uint32_t checksum;  // the entry checksum, block checksums summed
    uint32_t blocks;
    uint8_t methods;    // method_bit of each method used
    uint32_t date_time;  // once ended
};

struct UlbWriter {
    ArchiveOutput out;
    bool in_entry;
    UlbWrittenEntry entry;  // the entry being written, or the last one ended
};

// Starts the file that becomes the archive at path (buffer is OUTPUT_BUFFER_SIZE bytes) and
// writes the header. ERR_OPEN_ARCHIVE when it cannot be made.
status_code framing_begin(UlbWriter* writer, const char* path, uint8_t* buffer,
                             TemporaryNameHook hook = {}, bool replace = false,
                             bool break_links = false, bool wait = true);
// The same into a descriptor of the caller's, from its position, or into memory.
status_code framing_begin_fd(UlbWriter* writer, FileHandle file, uint8_t* buffer);
status_code framing_begin_memory(UlbWriter* writer);
status_code framing_begin_sink(UlbWriter* writer, const CallerOutput& caller, uint8_t* buffer);

// name_length is 0 to MAX_NAME_LENGTH.
status_code framing_begin_entry(UlbWriter* writer, const uint8_t* name, size_t name_length);

// One block: stored_length (1 to MAX_BLOCK_LENGTH) payload bytes of method, which decode to
// decoded_length bytes whose block checksum is decoded_checksum. ERR_WRITE_ARCHIVE when the
// entry's size would outgrow its 32 bits, or a write fails.
status_code framing_add_block(UlbWriter* writer, uint8_t method, const uint8_t* payload,
                                 uint16_t stored_length, uint16_t decoded_length,
                                 uint32_t decoded_checksum);

// The terminator and the trailer; writer->entry then holds the entry's sums.
status_code framing_end_entry(UlbWriter* writer, uint32_t date_time);

// Bytes that already form whole entries (taken from another archive) appended unchanged.
status_code framing_copy(UlbWriter* writer, const uint8_t* bytes, size_t count);

// Stamps the archive's length and gives the file the archive's name: an existing archive is
// replaced only with replace (else ERR_ARCHIVE_EXISTS), and only a regular file or a link
// (else ERR_ARCHIVE_NOT_FILE). Nothing is left behind on failure.
status_code framing_finish(UlbWriter* writer);

void framing_abandon(UlbWriter* writer);
