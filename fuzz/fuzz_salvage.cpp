// Salvage over arbitrary bytes taken as an archive file. Whatever the bytes, the walk ends,
// its findings account for every byte after the header once and in order, and every entry it
// calls verified is one: copied alone into an archive of its own, the plain reader decodes it
// to exactly its trailer's size and checksum, with the same name and trailer. A partial entry's
// structure breaks where the walk says, after a block that decodes; its bytes are those of its
// blocks that decode, and its blocks up to the break, given a terminator and the trailer those
// bytes call for, are an entry the plain reader verifies. And no entry that verifies under the
// search rules begins in a damaged range, in a partial entry, or in a damaged entry's trailer:
// tried at every offset there, as a search that walked each offset would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "codec/lzw.h"
#include "platform/platform.h"
#include "ulb/format/format.h"
#include "ulb/read/reader.h"
#include "ulb/salvage/salvage.h"
#include "ulb/salvage/salvage_entry.h"

static UlbDecoder buffers;
static uint8_t* window;
static char archive_path[64];
static char entry_path[64];

static bool make_work_files() {
    char pattern[] = "/tmp/ulbe-fuzz-salvage-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    std::snprintf(archive_path, sizeof archive_path, "%s/arc.ulb", pattern);
    std::snprintf(entry_path, sizeof entry_path, "%s/one.ulb", pattern);
    buffers.in_block = static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE));
    buffers.out_block = static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE));
    buffers.dictionary = static_cast<uint8_t*>(std::malloc(LZW_DICTIONARY_SIZE));
    window = static_cast<uint8_t*>(std::malloc(SALVAGE_WINDOW_SIZE));
    return true;
}

static bool write_bytes(const char* path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

static status_code count_bytes(void* context, const uint8_t*, uint16_t length) {
    *static_cast<uint64_t*>(context) += length;
    return STATUS_OK;
}

// The entry's bytes behind a header of their own, read by the plain reader.
static void check_alone(const uint8_t* data, const UlbFinding& finding) {
    std::vector<uint8_t> alone(ARCHIVE_HEADER_SIZE + finding.length);
    store_le32(alone.data(), static_cast<uint32_t>(alone.size()));
    std::memcpy(alone.data() + ARCHIVE_HEADER_SIZE, data + finding.offset, finding.length);
    if (!write_bytes(entry_path, alone.data(), alone.size())) std::abort();
    UlbReader reader;
    bool found;
    if (archive_open_path(&reader, entry_path, 0) != STATUS_OK) std::abort();
    if (archive_next_entry(&reader, &found) != STATUS_OK || !found) std::abort();
    if (archive_decode_entry(&reader, buffers, nullptr, nullptr) != STATUS_OK) std::abort();
    const UlbEntry& entry = reader.entry;
    if (!entry_size_matches(entry) || !entry_checksum_matches(entry)) std::abort();
    if (entry.name_length != finding.entry.name_length ||
        std::memcmp(entry.name, finding.entry.name, entry.name_length) != 0 ||
        entry.entry_size != finding.entry.entry_size ||
        entry.entry_checksum != finding.entry.entry_checksum ||
        entry.date_time != finding.entry.date_time)
        std::abort();
    if (archive_next_entry(&reader, &found) != STATUS_OK || found) std::abort();
    archive_close(&reader);
}

// The structure of the entry ends at blocks_end: a block header out of the limits, a payload or
// a trailer the file cuts short.
static bool breaks_at(const uint8_t* data, size_t size, uint64_t at) {
    if (at + BLOCK_HEADER_SIZE > size) return true;
    uint16_t stored_length = load_le16(data + at);
    if (stored_length == 0) return at + BLOCK_STORED_LENGTH_SIZE + ENTRY_TRAILER_SIZE > size;
    return stored_length > MAX_BLOCK_LENGTH || data[at + BLOCK_STORED_LENGTH_SIZE] > METHOD_LZW ||
           at + BLOCK_HEADER_SIZE + stored_length > size;
}

static void check_no_entry_begins(const uint8_t* data, size_t size, uint64_t from, uint64_t to) {
    SalvageWindow window;
    window_start_memory(window, data, size);
    for (uint64_t at = from; at < to; ++at) {
        SalvagedEntry entry;
        EntryShape shape;
        if (probe_entry(window, at, RULES_SEARCH, &shape, &entry) != STATUS_OK) std::abort();
        if (shape != SHAPE_WHOLE) continue;
        if (decode_entry(window, at, RULES_SEARCH, buffers, nullptr, nullptr, &shape, &entry) !=
            STATUS_OK)
            std::abort();
        if (shape == SHAPE_WHOLE && entry_verifies(entry)) std::abort();
    }
}

static void check_partial(const uint8_t* data, size_t size, const UlbFinding& finding) {
    if (finding.blocks_end != finding.offset + finding.length ||
        !breaks_at(data, size, finding.blocks_end) ||
        finding.entry.block_count <= finding.refused_blocks || finding.entry.entry_size != 0 ||
        finding.entry.date_time != 0 || finding.entry.entry_checksum != 0)
        std::abort();
    // A refused block would make the plain reader stop; the count of bytes checked it already.
    if (finding.refused_blocks > 0) return;
    std::vector<uint8_t> alone(ARCHIVE_HEADER_SIZE + finding.length + BLOCK_STORED_LENGTH_SIZE +
                               ENTRY_TRAILER_SIZE);
    store_le32(alone.data(), static_cast<uint32_t>(alone.size()));
    std::memcpy(alone.data() + ARCHIVE_HEADER_SIZE, data + finding.offset, finding.length);
    uint8_t* trailer = alone.data() + ARCHIVE_HEADER_SIZE + finding.length + BLOCK_STORED_LENGTH_SIZE;
    store_le16(trailer - BLOCK_STORED_LENGTH_SIZE, 0);
    UlbFinding whole = finding;
    whole.length = alone.size() - ARCHIVE_HEADER_SIZE;
    whole.offset = ARCHIVE_HEADER_SIZE;
    whole.entry.entry_size = static_cast<uint32_t>(finding.entry.decoded_bytes);
    whole.entry.date_time = 0x1E210000;  // 1995-01-01
    whole.entry.entry_checksum = finding.entry.checksum_total;
    if (whole.entry.entry_size != finding.entry.decoded_bytes) return;  // past 4 GiB: no trailer holds it
    store_le32(trailer + TRAILER_ENTRY_SIZE_OFFSET, whole.entry.entry_size);
    store_le32(trailer + TRAILER_DATE_TIME_OFFSET, whole.entry.date_time);
    store_le32(trailer + TRAILER_CHECKSUM_OFFSET, whole.entry.entry_checksum);
    check_alone(alone.data(), whole);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = make_work_files();
    if (!ready) std::abort();
    if (!write_bytes(archive_path, data, size)) std::abort();
    FileHandle file = platform_open_read(archive_path);
    if (file == NO_FILE) std::abort();

    UlbSalvage salvage;
    status_code status = salvage_walk_start_file(&salvage, file, buffers, window);
    if (size < ARCHIVE_HEADER_SIZE) {
        if (status != ERR_READ_ARCHIVE) std::abort();
        platform_close(file);
        return 0;
    }
    if (status != STATUS_OK) std::abort();
    uint64_t covered = ARCHIVE_HEADER_SIZE;
    UlbFinding finding;
    bool found;
    while ((status = salvage_walk_next(&salvage, &finding, &found)) == STATUS_OK && found) {
        if (finding.kind == FINDING_LENGTH_MISMATCH) {
            if (covered != ARCHIVE_HEADER_SIZE || finding.archive_length == size) std::abort();
            continue;
        }
        if (finding.offset != covered || finding.length == 0 || finding.length > size - covered)
            std::abort();
        covered += finding.length;
        if (finding.kind == FINDING_ENTRY || finding.kind == FINDING_DAMAGED_ENTRY ||
            finding.kind == FINDING_PARTIAL_ENTRY) {
            uint64_t decoded = 0;
            if (salvage_walk_decode(&salvage, finding, count_bytes, &decoded) != STATUS_OK ||
                decoded != finding.entry.decoded_bytes)
                std::abort();
        }
        if (finding.kind == FINDING_ENTRY) check_alone(data, finding);
        if (finding.kind == FINDING_PARTIAL_ENTRY) check_partial(data, size, finding);
        uint64_t end = finding.offset + finding.length;
        if (finding.kind == FINDING_DAMAGED_RANGE || finding.kind == FINDING_PARTIAL_ENTRY)
            check_no_entry_begins(data, size, finding.offset, end);
        if (finding.kind == FINDING_DAMAGED_ENTRY)
            check_no_entry_begins(data, size, finding.blocks_end + BLOCK_STORED_LENGTH_SIZE, end);
    }
    if (status != STATUS_OK || covered != size) std::abort();
    platform_close(file);
    return 0;
}
