// Reading an archive entry by entry and block by block, with the policy (what is printed, where
// files go) left to the caller:
//
//     UlbReader reader;                          // the caller's; nothing global
//     status = archive_open_path(&reader, path, 0);  // or archive_open_handle on standard input
//     while (!(status = archive_next_entry(&reader, &found)) && found) {
//         // reader.entry holds the name and offset; then either
//         status = archive_skip_entry(&reader);                                // sizes, trailer
//         // or
//         status = archive_decode_entry(&reader, decoder, sink, context);      // and the verdict
//     }
//     archive_close(&reader);
//
// The steps inside those two (archive_next_block, archive_decode_next_block, archive_read_trailer) are
// public too, for a caller that must act between them (create a file before the first block,
// close it before the trailer). Every failure comes back as a status code and the reader then
// stops: ERR_READ_ARCHIVE when the file ends or a read fails inside a structure, ERR_FORMAT when
// a field breaks the format's rules or a decoder refuses a block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ulb/read/archive_input.h"
#include "ulb/format/format.h"
#include "ulb/format/status.h"

struct UlbEntry {
    uint64_t offset;      // of its name_length byte, from the start of the archive
    uint8_t name_length;  // 0 to MAX_NAME_LENGTH
    // The stored bytes, as written (code page 437 under DOS), with a NUL after them. Every use
    // as a text stops at the first NUL, as the name's readers always have.
    uint8_t name[MAX_NAME_LENGTH + 1];

    // Counted while the blocks go by, whether they are decoded or skipped.
    uint32_t block_count;
    uint64_t stored_bytes;  // the blocks' stored_length summed
    uint8_t methods;        // method_bit of every method its blocks use

    // Only for blocks that were decoded; complete when every block was.
    bool decoded;
    uint64_t decoded_bytes;
    uint32_t checksum_total;  // block checksums summed, wrapping

    // The trailer, once read.
    uint32_t entry_size;
    uint32_t date_time;  // a DosDateTime
    uint32_t entry_checksum;
};

// An entry decoded whole is valid when both its size and its checksum match its trailer.
inline bool entry_size_matches(const UlbEntry& entry) { return entry.decoded_bytes == entry.entry_size; }
inline bool entry_checksum_matches(const UlbEntry& entry) {
    return entry.checksum_total == entry.entry_checksum;
}

struct UlbBlock {
    uint64_t offset;         // of its stored_length field
    uint16_t stored_length;  // 1 to MAX_BLOCK_LENGTH
    uint8_t method;
    // Set by archive_decode_next_block: the decoded bytes, at the start of the decoder's out_block.
    const uint8_t* decoded;
    uint16_t decoded_length;
};

// The memory that decoding works in, lent by the caller for as long as it decodes; threads
// decode at once, each with memory of its own.
struct UlbDecoder {
    uint8_t* in_block;    // BLOCK_BUFFER_SIZE bytes
    uint8_t* out_block;   // BLOCK_BUFFER_SIZE bytes
    uint8_t* dictionary;  // LZW_DICTIONARY_SIZE bytes
};

enum UlbReaderStep : uint8_t {
    READER_AT_ENTRY,    // at an entry boundary: archive_next_entry
    READER_IN_BLOCKS,   // archive_next_block / archive_decode_next_block until the terminator
    READER_AT_TRAILER,  // archive_read_trailer
    READER_STOPPED,     // after a failure or the end: nothing more
};

// What stopped the reader, for the caller to say in its own words: where, what, and the
// system's reason when a read failed (0 when the file just ended there).
inline constexpr size_t FAULT_TEXT_SIZE = 192;
struct UlbFault {
    status_code status;
    uint64_t offset;
    int system_error;
    char what[FAULT_TEXT_SIZE];  // e.g. "block length 30000 is over 20000"
};

// Flags of archive_open_path.
inline constexpr uint32_t ULB_OPEN_STREAMS = 1;  // a FIFO or device is read as a stream
// A block may decode to all that out_block holds (BLOCK_BUFFER_SIZE bytes), as the classic
// extractor has always taken it; without it a block that decodes to more than MAX_BLOCK_LENGTH
// bytes is ERR_FORMAT, so that no caller is handed more than a block of the writer's.
inline constexpr uint32_t ULB_OPEN_CLASSIC_BLOCKS = 2;

struct UlbReader {
    FileHandle file;
    bool owns_file;
    bool regular;               // read at offsets: archive_length can be checked against its size
    uint64_t file_size;         // when regular: from the archive's first byte to the file's end
    FileIdentity identity;      // of the file, so that a caller never writes over it
    uint32_t archive_length;    // from the ArchiveHeader
    uint16_t longest_block;     // decoded: MAX_BLOCK_LENGTH, or BLOCK_BUFFER_SIZE (classic)
    UlbReaderStep step;
    UlbEntry entry;             // the entry being read
    UlbFault fault;             // set when a call fails
    FileSource source;          // what input reads of file
    MemorySource memory;        // what input reads of memory
    ArchiveInput input;
};

// Opens the archive at path and reads its header. ERR_OPEN_ARCHIVE when it cannot be opened,
// is a directory, or (without ULB_OPEN_STREAMS) is not a regular file; ERR_READ_ARCHIVE when
// the header cannot be read. Whether archive_length matches the file's size is the caller's
// to judge (reader.regular, reader.file_size), so that it can say so in its own words.
status_code archive_open_path(UlbReader* reader, const char* path, uint32_t flags);

// The same on a handle that is already open (standard input); the archive starts at the
// handle's position, and file_size counts from there. A file or device is read with pread, so
// the handle's position stays where it was; a pipe is read as it comes. The handle stays the
// caller's unless take is set. Blocks are held to MAX_BLOCK_LENGTH decoded bytes here, in
// archive_open_source and in archive_open_memory.
status_code archive_open_handle(UlbReader* reader, FileHandle file, bool take);

// The same on a caller's source: one that reads at offsets and knows its size is read as a file
// is, any other as a stream.
status_code archive_open_source(UlbReader* reader, const ByteSource& source);

// The same on bytes in memory, which stay the caller's and unchanged while they are read.
status_code archive_open_memory(UlbReader* reader, const uint8_t* data, uint64_t size);

void archive_close(UlbReader* reader);

// The position in the archive of the next byte the reader would read.
inline uint64_t archive_position(const UlbReader* reader) { return input_position(reader->input); }

// At an entry boundary: *found is false when the archive is complete (the position equals
// archive_length). Otherwise reads the name into reader->entry. A position past
// archive_length is ERR_FORMAT, so that no input can make a walk go on for ever.
status_code archive_next_entry(UlbReader* reader, bool* found);

// The entry's next block: its header, then its payload read into payload (MAX_BLOCK_LENGTH
// bytes) or, with payload nullptr, skipped. *found is false at the block terminator; the
// trailer then follows. The method is checked after the payload, so a payload cut short
// counts before a bad method.
status_code archive_next_block(UlbReader* reader, uint8_t* payload, UlbBlock* block, bool* found);

// The same, decoded: a stored payload is read straight into out_block (or, where the source
// lends its bytes, handed out where they lie), any other into in_block and decoded into
// out_block; block->decoded says where. The decoded length and checksum are added to the
// entry's.
// ERR_FORMAT for a block that its decoder refuses or that decodes to more than
// reader->longest_block bytes.
status_code archive_decode_next_block(UlbReader* reader, const UlbDecoder& decoder, UlbBlock* block,
                                  bool* found);

// The fault of a block (read by archive_next_block) that decode_block refused, given what it
// left in *decoded, as archive_decode_next_block records it: for a caller that decodes blocks
// elsewhere.
void undecodable_block_fault(const UlbBlock& block, uint16_t decoded, UlbFault* fault);

// Reads the entry's trailer; the reader is then at the next entry boundary.
status_code archive_read_trailer(UlbReader* reader);

// The rest of the entry's blocks skipped unread, then its trailer.
status_code archive_skip_entry(UlbReader* reader);

// Receives an entry's decoded bytes block by block; a non-zero status stops the decoding and
// is returned as it is.
using UlbSink = status_code (*)(void* context, const uint8_t* bytes, uint16_t length);

// The rest of the entry's blocks decoded into sink (which may be nullptr), then its trailer.
// Whether the entry is valid is for entry_size_matches and entry_checksum_matches to tell.
status_code archive_decode_entry(UlbReader* reader, const UlbDecoder& decoder, UlbSink sink,
                             void* context);
