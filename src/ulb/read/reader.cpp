/*
 * Walks an archive front to back: a 4-byte length, then entries, each made of a name, a run of
 * blocks closed by a zero length, and a trailer. The open functions set up the input and read the
 * length. A caller then takes an entry, its blocks until found comes back false, and its trailer,
 * in that order. The shared field step holds the walk to it: a walk call made in the wrong step
 * returns ERR_FORMAT and reads nothing. Blocks come raw or decoded, and their totals gather in
 * reader->entry.
 */
#include "ulb/read/reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ulb/read/block_decode.h"
#include "ulb/format/checksum.h"

// Any failure stops the reader where it is: a later call cannot pick up in the middle of a
// structure and read garbage as fields.
[[gnu::format(printf, 4, 5)]] static status_code stop(UlbReader* reader, status_code status,
                                                     uint64_t offset, const char* what, ...) {
    reader->step = READER_STOPPED;
    UlbFault& fault = reader->fault;
    fault.status = status;
    fault.offset = offset;
    // Only a read failure has a system error behind it; a format fault reports 0, whatever
    // input.error holds.
    fault.system_error = status == ERR_READ_ARCHIVE ? reader->input.error : 0;
    va_list arguments;
    va_start(arguments, what);
    std::vsnprintf(fault.what, sizeof fault.what, what, arguments);
    va_end(arguments);
    return status;
}

// A structure that could not be read in full: the file ended inside it, or a read failed.
static status_code cut_short(UlbReader* reader, uint64_t offset, const char* structure) {
    return stop(reader, ERR_READ_ARCHIVE, offset, "the archive ends inside %s", structure);
}

static status_code read_header(UlbReader* reader) {
    uint8_t header[ARCHIVE_HEADER_SIZE];
    if (!input_read(reader->input, header, sizeof header))
        return cut_short(reader, 0, "its 4-byte header");
    // Kept as read, not compared with file_size: archive_next_entry measures its position against
    // it to find the end.
    reader->archive_length = load_le32(header);
    reader->step = READER_AT_ENTRY;
    return STATUS_OK;
}

// Shared by the path and handle opens, which must set file, owns_file and longest_block first.
static status_code start(UlbReader* reader) {
    std::memset(&reader->entry, 0, sizeof reader->entry);
    std::memset(&reader->fault, 0, sizeof reader->fault);
    reader->source = FileSource{reader->file, 0};
    // The input starts as a plain stream, which is all a source without positions gets; a regular
    // one is started again below, once its base and size are known.
    input_start(reader->input, file_source_stream(&reader->source));
    SourceInfo info;
    if (!platform_source_info(reader->file, &info) ||
        !platform_file_identity(reader->file, &reader->identity)) {
        // stop copies the system error out of input.error, so it has to be put there first.
        reader->input.error = platform_error();
        return stop(reader, ERR_READ_ARCHIVE, 0, "its size cannot be told");
    }
    reader->regular = info.kind == SOURCE_FILE || info.kind == SOURCE_DEVICE;
    reader->file_size = info.size;
    if (reader->regular) {
        // The archive is what lies from the handle's position on.
        if (!platform_tell(reader->file, &reader->source.base)) {
            reader->input.error = platform_error();
            return stop(reader, ERR_READ_ARCHIVE, 0, "its position cannot be told");
        }
        // A 1000-byte file with its handle at 200 gives 800. A handle at or past the end gives 0,
        // where the unsigned subtraction could wrap to a huge size.
        reader->file_size = info.size > reader->source.base ? info.size - reader->source.base : 0;
        input_start(reader->input,
                    file_source_at(&reader->source, static_cast<int64_t>(reader->file_size)));
    }
    return read_header(reader);
}

status_code archive_open_source(UlbReader* reader, const ByteSource& source) {
    reader->owns_file = false;
    reader->longest_block = MAX_BLOCK_LENGTH;
    reader->file = NO_FILE;
    // Without read_at, or with a negative size, the source is walked as a stream and file_size is
    // 0.
    reader->regular = source.read_at != nullptr && source.size >= 0;
    reader->file_size = reader->regular ? static_cast<uint64_t>(source.size) : 0;
    // The caller's bytes are no file this reader knows: nothing that is written can be it.
    reader->identity = {UINT64_MAX, UINT64_MAX};
    std::memset(&reader->entry, 0, sizeof reader->entry);
    std::memset(&reader->fault, 0, sizeof reader->fault);
    input_start(reader->input, source);
    return read_header(reader);
}

status_code archive_open_memory(UlbReader* reader, const uint8_t* data, uint64_t size) {
    reader->owns_file = false;
    reader->file = NO_FILE;
    reader->regular = true;
    reader->file_size = size;
    // Memory is no file on any disk: nothing that is written can be it.
    reader->identity = {UINT64_MAX, UINT64_MAX};
    reader->longest_block = MAX_BLOCK_LENGTH;
    std::memset(&reader->entry, 0, sizeof reader->entry);
    std::memset(&reader->fault, 0, sizeof reader->fault);
    // The input is built over a field of the reader itself, so an open reader should stay where it
    // is in memory.
    reader->memory = MemorySource{data, size};
    input_start(reader->input, memory_source(&reader->memory));
    return read_header(reader);
}

status_code archive_open_path(UlbReader* reader, const char* path, uint32_t flags) {
    reader->owns_file = true;
    // Set before anything can fail, so that after a failed open every walk call returns
    // ERR_FORMAT.
    reader->step = READER_STOPPED;
    // This limits only what a coded block may decode to; the stored length is held to
    // MAX_BLOCK_LENGTH under either flag setting.
    reader->longest_block =
        (flags & ULB_OPEN_CLASSIC_BLOCKS) != 0 ? BLOCK_BUFFER_SIZE : MAX_BLOCK_LENGTH;
    std::memset(&reader->fault, 0, sizeof reader->fault);
    reader->file = platform_open_read(path);
    if (reader->file == NO_FILE) {
        reader->fault = {ERR_OPEN_ARCHIVE, 0, platform_error(), "it cannot be opened"};
        return ERR_OPEN_ARCHIVE;
    }
    SourceInfo info;
    // A failed query refuses nothing here: start asks again and reports it as ERR_READ_ARCHIVE. A
    // directory is refused with any flags, other non-files only without ULB_OPEN_STREAMS.
    if (platform_source_info(reader->file, &info) && info.kind != SOURCE_FILE) {
        const char* refusal = info.kind == SOURCE_DIRECTORY     ? "it is a directory"
                              : (flags & ULB_OPEN_STREAMS) == 0 ? "it is not a regular file"
                                                                : nullptr;
        if (refusal != nullptr) {
            platform_close(reader->file);
            // Keeps a later archive_close from closing the same handle twice.
            reader->file = NO_FILE;
            reader->fault = {ERR_OPEN_ARCHIVE, 0, 0, {}};
            std::snprintf(reader->fault.what, sizeof reader->fault.what, "%s", refusal);
            return ERR_OPEN_ARCHIVE;
        }
    }
    // If this fails the file is still open and owned, so archive_close is needed even then.
    return start(reader);
}

// The archive begins at the handle's current position if it is regular. With take false, closing
// the handle stays the caller's job.
status_code archive_open_handle(UlbReader* reader, FileHandle file, bool take) {
    reader->owns_file = take;
    reader->file = file;
    reader->longest_block = MAX_BLOCK_LENGTH;
    return start(reader);
}

void archive_close(UlbReader* reader) {
    if (reader->owns_file && reader->file != NO_FILE) platform_close(reader->file);
    reader->file = NO_FILE;
    reader->step = READER_STOPPED;
}

status_code archive_next_entry(UlbReader* reader, bool* found) {
    *found = false;
    // The entry before must have been read through its trailer. The end also stops the reader, so
    // a call after it gets ERR_FORMAT, not a second end.
    if (reader->step != READER_AT_ENTRY) return ERR_FORMAT;
    uint64_t at = archive_position(reader);
    // The length is checked only between entries: with a length of 100, a boundary at 100 is the
    // end, while an entry that runs on to 104 is read whole and faulted by the next call.
    if (at == reader->archive_length) {
        reader->step = READER_STOPPED;
        return STATUS_OK;
    }
    if (at > reader->archive_length)
        return stop(reader, ERR_FORMAT, at, "the entries run past the archive's length (%u)",
                    static_cast<unsigned>(reader->archive_length));
    UlbEntry& entry = reader->entry;
    // count_block and the decoding add to these totals, so the previous entry's must go; a caller
    // who still needs them copies them first.
    std::memset(&entry, 0, sizeof entry);
    entry.offset = at;
    // Holds until archive_next_block passes a block undecoded; from then on decoded_bytes and
    // checksum_total cover only part of the entry. An entry without blocks stays true.
    entry.decoded = true;
    if (!input_read(reader->input, &entry.name_length, ENTRY_NAME_LENGTH_SIZE))
        return cut_short(reader, at, "an entry's name length");
    // Must come before the name is read, since the name goes into a fixed array.
    if (entry.name_length > MAX_NAME_LENGTH)
        return stop(reader, ERR_FORMAT, at, "name length %u is over %u",
                    static_cast<unsigned>(entry.name_length), unsigned{MAX_NAME_LENGTH});
    if (!input_read(reader->input, entry.name, entry.name_length))
        return cut_short(reader, at, "an entry's name");
    reader->step = READER_IN_BLOCKS;
    *found = true;
    return STATUS_OK;
}

// The block header up to its method; *found is false at the terminator.
static status_code read_block_header(UlbReader* reader, UlbBlock* block, bool* found) {
    *found = false;
    if (reader->step != READER_IN_BLOCKS) return ERR_FORMAT;
    block->offset = archive_position(reader);
    block->decoded = nullptr;
    block->decoded_length = 0;
    uint8_t field[BLOCK_STORED_LENGTH_SIZE];
    if (!input_read(reader->input, field, sizeof field))
        return cut_short(reader, block->offset, "a block header");
    block->stored_length = load_le16(field);
    // The terminator is the length field alone: no method byte follows, so the next byte belongs
    // to the trailer.
    if (block->stored_length == 0) {
        reader->step = READER_AT_TRAILER;
        return STATUS_OK;
    }
    if (block->stored_length > MAX_BLOCK_LENGTH)
        return stop(reader, ERR_FORMAT, block->offset, "block length %u is over %u",
                    static_cast<unsigned>(block->stored_length), unsigned{MAX_BLOCK_LENGTH});
    if (!input_read(reader->input, &block->method, BLOCK_METHOD_SIZE))
        return cut_short(reader, block->offset, "a block header");
    *found = true;
    return STATUS_OK;
}

static status_code bad_method(UlbReader* reader, const UlbBlock& block) {
    return stop(reader, ERR_FORMAT, block.offset, "block method %u is not 0, 1 or 2",
                static_cast<unsigned>(block.method));
}

// Called only once the method is known to be 0, 1 or 2, and never for a block that failed.
static void count_block(UlbEntry& entry, const UlbBlock& block) {
    ++entry.block_count;
    entry.stored_bytes += block.stored_length;
    entry.methods |= method_bit(block.method);
}

// A null payload skips the bytes. Otherwise it needs room for MAX_BLOCK_LENGTH bytes, as the
// length is not known before the call.
status_code archive_next_block(UlbReader* reader, uint8_t* payload, UlbBlock* block, bool* found) {
    if (status_code status = read_block_header(reader, block, found)) return status;
    if (!*found) return STATUS_OK;
    bool moved = payload != nullptr ? input_read(reader->input, payload, block->stored_length)
                                    : input_skip(reader->input, block->stored_length);
    if (!moved) return cut_short(reader, block->offset, "a block");
    // Checked after the bytes are passed, as in archive_decode_next_block, so a block that is both
    // cut short and of a bad method gives the same fault on either path.
    if (block->method > METHOD_LZW) return bad_method(reader, *block);
    count_block(reader->entry, *block);
    reader->entry.decoded = false;
    return STATUS_OK;
}

status_code archive_decode_next_block(UlbReader* reader, const UlbDecoder& decoder, UlbBlock* block,
                                  bool* found) {
    if (status_code status = read_block_header(reader, block, found)) return status;
    if (!*found) return STATUS_OK;
    // Already right for a lent block, which never goes through decode_block.
    uint16_t decoded = block->stored_length;
    const uint8_t* bytes = decoder.out_block;
    if (block->method == METHOD_STORED && reader->input.source.view != nullptr) {
        // A stored block is its own decoding: handed out where memory holds it, not copied.
        bytes = input_lend(reader->input, block->stored_length);
        if (bytes == nullptr) return cut_short(reader, block->offset, "a block");
    } else {
        // The method is not checked yet, so payload_buffer_for has to give a usable buffer for any
        // method byte.
        if (!input_read(reader->input, payload_buffer_for(decoder, block->method),
                        block->stored_length))
            return cut_short(reader, block->offset, "a block");
        if (block->method > METHOD_LZW) return bad_method(reader, *block);
        if (decode_block(decoder, block->method, block->stored_length, reader->longest_block,
                         &decoded) != STATUS_OK) {
            // undecodable_block_fault fills in a fault but knows no reader, so the stop is made
            // here.
            reader->step = READER_STOPPED;
            undecodable_block_fault(*block, decoded, &reader->fault);
            return ERR_FORMAT;
        }
    }
    UlbEntry& entry = reader->entry;
    count_block(entry, *block);
    entry.decoded_bytes += decoded;
    // The sum of the blocks' own checksums, not one checksum run over the whole entry.
    entry.checksum_total += block_checksum(bytes, decoded);
    block->decoded = bytes;
    block->decoded_length = decoded;
    return STATUS_OK;
}

// For coded blocks only: any method but METHOD_LZW is worded as pair-substitution. decoded is
// either DECODE_REJECTED or the length that was too long.
void undecodable_block_fault(const UlbBlock& block, uint16_t decoded, UlbFault* fault) {
    fault->status = ERR_FORMAT;
    fault->offset = block.offset;
    fault->system_error = 0;
    const char* kind = block.method == METHOD_LZW ? "an LZW" : "a pair-substitution";
    if (decoded == DECODE_REJECTED)
        std::snprintf(fault->what, sizeof fault->what, "%s block does not decode", kind);
    else
        std::snprintf(fault->what, sizeof fault->what, "%s block decodes to %u bytes, over %u",
                      kind, static_cast<unsigned>(decoded), unsigned{MAX_BLOCK_LENGTH});
}

// Only stores the fields; comparing them with decoded_bytes and checksum_total is left to the
// caller.
status_code archive_read_trailer(UlbReader* reader) {
    if (reader->step != READER_AT_TRAILER) return ERR_FORMAT;
    uint8_t trailer[ENTRY_TRAILER_SIZE];
    uint64_t at = archive_position(reader);
    if (!input_read(reader->input, trailer, sizeof trailer))
        return cut_short(reader, at, "an entry's trailer");
    UlbEntry& entry = reader->entry;
    entry.entry_size = load_le32(trailer + TRAILER_ENTRY_SIZE_OFFSET);
    entry.date_time = load_le32(trailer + TRAILER_DATE_TIME_OFFSET);
    entry.entry_checksum = load_le32(trailer + TRAILER_CHECKSUM_OFFSET);
    reader->step = READER_AT_ENTRY;
    return STATUS_OK;
}

// Works from any point among the blocks, but not once the terminator has been read. Block lengths
// and methods are still checked on the way.
status_code archive_skip_entry(UlbReader* reader) {
    UlbBlock block;
    bool found = true;
    while (found) {
        if (status_code status = archive_next_block(reader, nullptr, &block, &found)) return status;
    }
    return archive_read_trailer(reader);
}

// A null sink still decodes everything, which checks the blocks and fills the totals. The sink
// gets each block before the trailer is read, so before the entry's stated size and checksum are
// known.
status_code archive_decode_entry(UlbReader* reader, const UlbDecoder& decoder, UlbSink sink,
                             void* context) {
    UlbBlock block;
    for (;;) {
        bool found;
        if (status_code status = archive_decode_next_block(reader, decoder, &block, &found))
            return status;
        if (!found) break;
        if (sink != nullptr) {
            if (status_code status = sink(context, block.decoded, block.decoded_length)) {
                // The sink's own failure, not the archive's: the reader just stops.
                reader->step = READER_STOPPED;
                return status;
            }
        }
    }
    return archive_read_trailer(reader);
}
