// Random access: an entry reached by its offset, and the current entry's bytes from any position,
// without reading what lies before them. An entry's blocks are mapped from their headers (the
// payloads passed over, as a listing does), and a block's place among the entry's bytes is
// learnt from its header when it is stored and once it is decoded when it is coded, since a
// coded block's header does not say how many bytes it gives.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "codec/lzw.h"
#include "ulb/api/public_status.h"
#include "ulb/api/reader_state.h"
#include "ulb/format/format.h"

namespace {

using SeekBlock = ulb_reader::SeekBlock;

bool reads_anywhere(const ulb_reader* reader) {
    // The salvage walk reads a file, a device or memory in place, and a stream through a copy
    // of which it keeps only what it may still need.
    if (reader->mode == MODE_SALVAGE) return !reader->stream;
    const ArchiveInput& input = reader->core.input;
    return input.memory != nullptr || input.source.read_at != nullptr;
}

// A refused seek leaves the reader as it was; the caller hears why.
int refuse(ulb_reader* reader, const UlbFault& fault, uint64_t offset) {
    int status = fault.system_error != 0 ? ULB_E_READ : ULB_E_FORMAT;
    char what[FAULT_TEXT_SIZE + 64];
    std::snprintf(what, sizeof what, "no entry at offset %" PRIu64 ": %s", offset,
                  fault.what[0] != '\0' ? fault.what : "it ends the archive");
    reader_note(reader, status, fault.system_error, what, "");
    reader->error_text = what;
    return status;
}

// The structure of the entry at offset, walked through a reader of its own over the same
// bytes, so that the walk of the caller's reader stays where it is until the entry is known
// to be whole: its name, blocks to their terminator and a trailer, all within the archive.
int map_entry(ulb_reader* reader, uint64_t offset, std::vector<SeekBlock>* blocks,
              uint64_t* terminator) {
    std::unique_ptr<UlbReader> probe(new (std::nothrow) UlbReader{});
    if (!probe) return ULB_E_MEMORY;
    const UlbReader& core = reader->core;
    if (core.input.memory != nullptr)
        input_start_memory(probe->input, core.input.memory, core.input.memory_size);
    else
        input_start(probe->input, core.input.source);
    probe->archive_length = core.archive_length;
    probe->step = READER_AT_ENTRY;
    UlbFault none{ERR_FORMAT, offset, 0, "the archive's header is there"};
    if (offset < ARCHIVE_HEADER_SIZE) return refuse(reader, none, offset);
    input_seek(probe->input, offset);
    bool found = false;
    if (archive_next_entry(probe.get(), &found) != STATUS_OK) return refuse(reader, probe->fault, offset);
    if (!found) return refuse(reader, UlbFault{ERR_FORMAT, offset, 0, {}}, offset);
    blocks->clear();
    for (;;) {
        UlbBlock block;
        if (archive_next_block(probe.get(), nullptr, &block, &found) != STATUS_OK)
            return refuse(reader, probe->fault, offset);
        if (!found) {
            *terminator = block.offset;
            break;
        }
        blocks->push_back(SeekBlock{block.offset, 0, block.stored_length, block.method, false, 0, 0});
    }
    if (archive_read_trailer(probe.get()) != STATUS_OK) return refuse(reader, probe->fault, offset);
    if (archive_position(probe.get()) > core.archive_length) {
        UlbFault past{ERR_FORMAT, offset, 0, {}};
        std::snprintf(past.what, sizeof past.what, "the entry runs past the archive's length (%u)",
                      static_cast<unsigned>(core.archive_length));
        return refuse(reader, past, offset);
    }
    return ULB_OK;
}

void start_map(ulb_reader* reader, std::vector<SeekBlock> blocks, uint64_t terminator) {
    reader->seek_blocks = std::move(blocks);
    reader->seek_mapped = true;
    reader->seek_located = 0;
    reader->seek_end = 0;
    reader->seek_terminator = terminator;
    reader->seek_next = 0;
    reader->seek_skip = 0;
    reader->seek_held = SIZE_MAX;
}

// ---- with salvage

int ready_seeker(ulb_reader* reader) {
    if (reader->seeker) return ULB_OK;
    constexpr size_t DECODER_SIZE = 2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE;
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow)
                                          uint8_t[DECODER_SIZE + SALVAGE_PROBE_WINDOW_SIZE]);
    std::unique_ptr<UlbSalvage> seeker(new (std::nothrow) UlbSalvage{});
    if (!memory || !seeker) return ULB_E_MEMORY;
    uint8_t* bytes = memory.get();
    UlbDecoder decoder{bytes, bytes + BLOCK_BUFFER_SIZE, bytes + 2 * BLOCK_BUFFER_SIZE};
    salvage_walk_start_beside(seeker.get(), *reader->walk, decoder, bytes + DECODER_SIZE);
    seeker->progress = &reader->progress;
    reader->seeker = std::move(seeker);
    reader->seeker_memory = std::move(memory);
    return ULB_OK;
}

// The map of a salvaged entry, made as its blocks are decoded: each block that decodes, at its
// start among the bytes that reading hands out.
struct SalvageMapping {
    ulb_reader* reader;
    std::vector<SeekBlock> blocks;
    uint64_t decoded;
};

status_code map_salvaged_block(void* context, uint64_t header, uint16_t stored_length,
                               uint8_t method, int32_t decoded) {
    auto* mapping = static_cast<SalvageMapping*>(context);
    // An entry may be gigabytes: decoding it is a long call like any other.
    ProgressReport& progress = mapping->reader->progress;
    if (progress.wanted() && !progress.tell(header, ulb_reader_file_size(mapping->reader)))
        return ERR_CANCELED;
    if (decoded == BLOCK_REFUSED) return STATUS_OK;
    try {
        mapping->blocks.push_back(SeekBlock{header, mapping->decoded, stored_length, method, true,
                                            static_cast<uint16_t>(decoded), 0});
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
    mapping->decoded += static_cast<uint64_t>(decoded);
    return STATUS_OK;
}

// Every start is known at once: each block was decoded to map it.
void start_salvaged_map(ulb_reader* reader, SalvageMapping& mapping) {
    start_map(reader, std::move(mapping.blocks), 0);
    reader->seek_located = reader->seek_blocks.size();
    reader->seek_end = mapping.decoded;
}

// A failure of the seeker's that is not about the place: the reader stops, as it would reading.
int seeker_failed(ulb_reader* reader, status_code status, uint64_t offset) {
    if (status == ERR_CANCELED) return reader_stop(reader, UlbFault{ERR_CANCELED, offset, 0, {}});
    return reader_stop(reader, reader->seeker->fault);
}

int seek_salvaged_entry(ulb_reader* reader, uint64_t offset, const ulb_entry** entry) {
    if (int status = ready_seeker(reader)) return status;
    reader->seek_held = SIZE_MAX;  // the seeker's decoder memory is used again
    SalvageMapping mapping{reader, {}, 0};
    UlbFinding finding;
    bool found = false;
    status_code status = salvage_walk_seek(reader->seeker.get(), offset,
                                           BlockLog{map_salvaged_block, &mapping}, &finding, &found);
    if (status == ERR_MEMORY) return ULB_E_MEMORY;
    if (status == ERR_CANCELED) return seeker_failed(reader, status, offset);
    if (status != STATUS_OK) return refuse(reader, reader->seeker->fault, offset);
    if (!found) {
        UlbFault none{ERR_FORMAT, offset, 0, {}};
        std::snprintf(none.what, sizeof none.what, "%s",
                      offset < ARCHIVE_HEADER_SIZE ? "the archive's header is there"
                      : offset >= reader->seeker->file_size
                          ? "it ends the file"
                          : "salvage finds only damage there");
        return refuse(reader, none, offset);
    }
    seek_forget(reader);
    salvage_walk_go_on_as(reader->walk.get(), reader->seeker.get());
    reader->filtered_count = 0;
    reader->filtered_head = 0;
    reader->finding = finding;
    reader->has_kept = false;
    hand_out_salvaged(reader, entry);
    start_salvaged_map(reader, mapping);
    return ULB_OK;
}

// The entry handed out by the walk, mapped: decoded once more by the seeker, which must find it
// as the walk did.
int map_salvaged_entry(ulb_reader* reader) {
    if (int status = ready_seeker(reader)) return status;
    SalvageMapping mapping{reader, {}, 0};
    BlockLog log{map_salvaged_block, &mapping};
    status_code status = salvage_walk_decode(reader->seeker.get(), reader->finding, nullptr,
                                             nullptr, &log);
    if (status == ERR_MEMORY) return ULB_E_MEMORY;
    if (status != STATUS_OK) return seeker_failed(reader, status, reader->finding.offset);
    start_salvaged_map(reader, mapping);
    return ULB_OK;
}

// The caller's thread reads alone from here: decoding threads walk ahead in order, and the walk
// is somewhere else now. They start again at an entry boundary, as after stored blocks.
void read_alone(ulb_reader* reader) {
    if (reader->mode == MODE_AHEAD) {
        reader->ahead.reset();
        reader->mode = MODE_DIRECT;
        reader->coded_seen = true;
    }
    reader->filtered_count = 0;
    reader->filtered_head = 0;
}

// Puts the core reader at the header of the block the next read hands out (or at the
// terminator), in the middle of the entry's blocks.
void place_core(ulb_reader* reader) {
    if (reader->mode == MODE_SALVAGE) return;  // the seeker reads each block where it is
    UlbReader& core = reader->core;
    const auto& blocks = reader->seek_blocks;
    uint64_t at = reader->seek_next < blocks.size() ? blocks[reader->seek_next].header
                                                    : reader->seek_terminator;
    input_seek(core.input, at);
    core.step = READER_IN_BLOCKS;
}

// Block i decoded into the decoder's out_block, its length and checksum kept in the map, and
// the start of the block after it known once i's is.
int decode_mapped(ulb_reader* reader, size_t i) {
    SeekBlock& block = reader->seek_blocks[i];
    if (reader->mode == MODE_SALVAGE) {
        if (salvage_walk_block_at(reader->seeker.get(), block.header, block.stored, block.method,
                                  block.length, &reader->seek_bytes) != STATUS_OK)
            return reader_stop(reader, reader->seeker->fault);
        reader->seek_held = i;
        return ULB_OK;
    }
    UlbReader& core = reader->core;
    input_seek(core.input, block.header);
    core.step = READER_IN_BLOCKS;
    uint32_t sum_before = core.entry.checksum_total;
    UlbBlock decoded;
    bool found = false;
    if (archive_decode_next_block(&core, reader->decoder, &decoded, &found) != STATUS_OK)
        return reader_stop(reader, core.fault);
    if (!found) return reader_stop(reader, UlbFault{ERR_FORMAT, block.header, 0, "the block is gone"});
    if (decoded.method != METHOD_STORED) reader->coded_seen = true;
    block.decoded = true;
    block.length = decoded.decoded_length;
    block.checksum = core.entry.checksum_total - sum_before;
    reader->seek_held = i;
    reader->seek_bytes = reader->decoder.out_block;
    return ULB_OK;
}

// Once the length of the first block whose start is known is known too: where the next one
// starts, or the entry's end.
uint64_t learn_next_start(ulb_reader* reader) {
    auto& blocks = reader->seek_blocks;
    const SeekBlock& block = blocks[reader->seek_located];
    uint64_t end = block.start + (block.method == METHOD_STORED ? block.stored : block.length);
    if (reader->seek_located + 1 < blocks.size()) blocks[reader->seek_located + 1].start = end;
    else reader->seek_end = end;
    ++reader->seek_located;
    return end;
}

// Learns the start of every block up to the one that holds position, or of all of them.
int locate(ulb_reader* reader, uint64_t position) {
    auto& blocks = reader->seek_blocks;
    while (reader->seek_located < blocks.size()) {
        SeekBlock& block = blocks[reader->seek_located];
        if (block.method != METHOD_STORED && !block.decoded) {
            if (int status = decode_mapped(reader, reader->seek_located)) return status;
            reader->position = archive_position(&reader->core);
            if (!reader_tell(reader)) return reader->status;
        }
        if (position < learn_next_start(reader)) break;
    }
    return ULB_OK;
}

}  // namespace

void seek_forget(ulb_reader* reader) {
    if (!reader->seek_mapped) return;
    reader->seek_mapped = false;
    reader->seek_blocks.clear();
    reader->seek_held = SIZE_MAX;
}

void seek_take_trailer(ulb_reader* reader) {
    // The core reader's entry is the one its walk met last, which with decoding threads was
    // ahead of this one: only the trailer it has just read is taken.
    UlbEntry& entry = reader->current;
    const UlbEntry& read = reader->core.entry;
    entry.entry_size = read.entry_size;
    entry.date_time = read.date_time;
    entry.entry_checksum = read.entry_checksum;
    seek_totals(reader, &entry);
    reader->position = archive_position(&reader->core);
}

void seek_totals(const ulb_reader* reader, UlbEntry* entry) {
    entry->block_count = static_cast<uint32_t>(reader->seek_blocks.size());
    entry->stored_bytes = 0;
    entry->methods = 0;
    entry->decoded = true;
    entry->decoded_bytes = 0;
    entry->checksum_total = 0;
    for (const SeekBlock& block : reader->seek_blocks) {
        entry->stored_bytes += block.stored;
        entry->methods |= method_bit(block.method);
        entry->decoded = entry->decoded && block.decoded;
        entry->decoded_bytes += block.length;
        entry->checksum_total += block.checksum;
    }
}

int seek_read(ulb_reader* reader, const uint8_t** data, size_t* size, bool* end) {
    *end = false;
    auto& blocks = reader->seek_blocks;
    while (reader->seek_next < blocks.size()) {
        size_t i = reader->seek_next;
        if (reader->seek_held != i) {
            if (int status = decode_mapped(reader, i)) return status;
        }
        const SeekBlock& block = blocks[i];
        if (i == reader->seek_located) learn_next_start(reader);
        size_t skip = reader->seek_skip;
        reader->seek_skip = 0;
        ++reader->seek_next;
        place_core(reader);
        if (skip < block.length) {
            *data = reader->seek_bytes + skip;
            *size = block.length - skip;
            if (reader->mode != MODE_SALVAGE) reader->position = archive_position(&reader->core);
            return ULB_OK;
        }
    }
    // With salvage the entry's fields and verdict were known when it was handed out.
    if (reader->mode == MODE_SALVAGE) {
        *end = true;
        return ULB_OK;
    }
    // The terminator, then the trailer: the entry's fields as the map tells them.
    UlbReader& core = reader->core;
    UlbBlock block;
    bool found = false;
    place_core(reader);
    if (archive_next_block(&core, nullptr, &block, &found) != STATUS_OK || found ||
        archive_read_trailer(&core) != STATUS_OK)
        return reader_stop(reader, core.fault);
    seek_take_trailer(reader);
    *end = true;
    return ULB_OK;
}

int ulb_reader_seek_entry(ulb_reader* reader, uint64_t offset, const ulb_entry** entry) {
    if (reader == nullptr || entry == nullptr || reader->extract) return ULB_E_ARGUMENT;
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->mode == MODE_CLOSED || !reads_anywhere(reader)) return ULB_E_ARGUMENT;
    if (reader->mode == MODE_SALVAGE) return seek_salvaged_entry(reader, offset, entry);
    try {
        std::vector<SeekBlock> blocks;
        uint64_t terminator = 0;
        if (int status = map_entry(reader, offset, &blocks, &terminator)) return status;
        read_alone(reader);
        UlbReader& core = reader->core;
        input_seek(core.input, offset);
        core.step = READER_AT_ENTRY;
        core.fault = UlbFault{};
        bool found = false;
        if (archive_next_entry(&core, &found) != STATUS_OK || !found)
            return reader_stop(reader, core.fault);
        reader->current = core.entry;
        bool selected = call_filter(reader, reader->current);
        fill_header(reader, reader->current, selected);
        reader->current_selected = selected;
        start_map(reader, std::move(blocks), terminator);
        reader->position = archive_position(&core);
        reader->step = STEP_FRESH;
        *entry = &reader->entry;
        return ULB_OK;
    } catch (const std::bad_alloc&) {
        return ULB_E_MEMORY;
    }
}

int ulb_reader_seek_data(ulb_reader* reader, uint64_t position) {
    if (reader == nullptr || reader->extract) return ULB_E_ARGUMENT;
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->mode == MODE_CLOSED) return ULB_E_ARGUMENT;
    if ((reader->step != STEP_FRESH && reader->step != STEP_DATA &&
         reader->step != STEP_ENTRY_DONE) ||
        reader->entry.kind != ULB_KIND_ENTRY || !reads_anywhere(reader))
        return ULB_E_ARGUMENT;
    if (!reader->current_selected) return ULB_E_NOT_SELECTED;
    try {
        if (!reader->seek_mapped && reader->mode == MODE_SALVAGE) {
            if (int status = map_salvaged_entry(reader)) return status;
        } else if (!reader->seek_mapped) {
            std::vector<SeekBlock> blocks;
            uint64_t terminator = 0;
            if (int status = map_entry(reader, reader->entry.offset, &blocks, &terminator))
                return status;
            start_map(reader, std::move(blocks), terminator);
        }
    } catch (const std::bad_alloc&) {
        return ULB_E_MEMORY;
    }
    read_alone(reader);
    if (int status = locate(reader, position)) return status;
    auto& blocks = reader->seek_blocks;
    if (reader->seek_located == blocks.size() && position >= reader->seek_end) {
        reader->seek_next = blocks.size();
        reader->seek_skip = 0;
    } else {
        // The last block that starts at or before position holds it: a block before it that
        // gave no bytes starts where the next one does.
        auto after = std::upper_bound(
            blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(reader->seek_located), position,
            [](uint64_t at, const SeekBlock& block) { return at < block.start; });
        size_t i = static_cast<size_t>(after - blocks.begin()) - 1;
        reader->seek_next = i;
        reader->seek_skip = static_cast<size_t>(position - blocks[i].start);
    }
    place_core(reader);
    if (reader->mode != MODE_SALVAGE) reader->position = archive_position(&reader->core);
    reader->step = STEP_DATA;
    return ULB_OK;
}
