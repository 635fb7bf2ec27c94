/*
 * Turns a description of an archive into bytes and supplies repeatable test data and whole-file
 * reads and writes. Blocks come first, then an entry whose trailer is computed from their decoded
 * data; build_archive serializes the entries, and an optional field that is set overrides the
 * computed value. entry_offsets repeats the same layout arithmetic, so the two must change
 * together. The with_ functions damage finished bytes without adjusting any length or checksum in
 * them.
 */
#include "archive_builder.h"

#include <cstddef>
#include <cstdio>

#include "ulb/format/format.h"
#include "codec/lzw.h"
#include "codec/pairs.h"
#include "codec_state.h"

// Fields are packed without range checks, so the year must lie in 1980 to 2107, and an odd second
// is rounded down. 1994-03-05 14:07:30 gives date 0x1C65 and time 0x70EF, together 0x1C6570EF.
uint32_t dos_date_time(unsigned year, unsigned month, unsigned day, unsigned hour,
                       unsigned minute, unsigned second) {
    uint32_t date = ((year - 1980) << 9) | (month << 5) | day;
    uint32_t time = (hour << 11) | (minute << 5) | (second / 2);
    return (date << 16) | time;
}

// Written independently of the program's checksum, from its definition.
uint32_t test_block_checksum(const Bytes& data) {
    uint32_t c = 0;
    // Rotate left by one bit, then add, modulo 2^32: bytes 1, 2 give 1, then 2 + 2 = 4, so their
    // order counts.
    for (uint8_t b : data) c = ((c << 1) | (c >> 31)) + b;
    return c;
}

TestBlock stored_block(const Bytes& data) {
    return TestBlock{METHOD_STORED, data, std::nullopt, data};
}

static TestBlock coded_block(uint8_t method, const Bytes& data) {
    static uint8_t coded[BLOCK_BUFFER_SIZE];
    auto length = static_cast<uint16_t>(data.size());
    uint16_t size = method == METHOD_LZW ? lzw_encode_block(test_lzw_encoder(), coded, data.data(), length)
                                         : pair_encode_block(test_pair_encoder(), coded, data.data(), length);
    // Falling back to a stored block keeps method and payload in agreement, and the message shows
    // that the coder went untested. Empty data always ends here.
    if (size >= length) {
        std::fprintf(stderr, "test builder: method %u saves nothing on this block\n", method);
        return stored_block(data);
    }
    return TestBlock{method, Bytes(coded, coded + size), std::nullopt, data};
}

TestBlock lzw_block(const Bytes& data) { return coded_block(METHOD_LZW, data); }
TestBlock pairs_block(const Bytes& data) { return coded_block(METHOD_PAIRS, data); }

// The checksum restarts for each block and the results are added, so it depends on where the data
// is cut: bytes 1, 2 give 4 as one block but 1 + 2 = 3 as two.
TestTrailer right_trailer(const std::vector<TestBlock>& blocks, uint32_t date_time) {
    TestTrailer trailer{0, date_time, 0};
    for (const TestBlock& block : blocks) {
        trailer.entry_size += static_cast<uint32_t>(block.decoded.size());
        trailer.entry_checksum += test_block_checksum(block.decoded);
    }
    return trailer;
}

TestEntry stored_entry(const std::string& name, const Bytes& data, uint32_t date_time,
                       size_t block_size) {
    TestEntry entry;
    entry.name = name;
    // block_size must not be 0, or at never advances. Empty data yields no blocks and a trailer
    // with zero size and checksum.
    for (size_t at = 0; at < data.size(); at += block_size) {
        size_t n = data.size() - at < block_size ? data.size() - at : block_size;
        entry.blocks.push_back(stored_block(Bytes(data.begin() + at, data.begin() + at + n)));
    }
    entry.trailer = right_trailer(entry.blocks, date_time);
    return entry;
}

TestEntry entry_of(const std::string& name, std::vector<TestBlock> blocks, uint32_t date_time) {
    TestEntry entry;
    entry.name = name;
    // Has to come before the move below, which empties blocks.
    entry.trailer = right_trailer(blocks, date_time);
    entry.blocks = std::move(blocks);
    return entry;
}

Bytes concatenated(const std::vector<TestBlock>& blocks) {
    Bytes out;
    for (const TestBlock& block : blocks) out.insert(out.end(), block.decoded.begin(), block.decoded.end());
    return out;
}

static void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

static void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

Bytes build_archive(const TestArchive& archive) {
    Bytes out(4, 0);
    for (const TestEntry& entry : archive.entries) {
        // The override alters only the count byte; the name is still written in full, so the two
        // can disagree. stored_length works alike.
        out.push_back(entry.name_length.value_or(static_cast<uint8_t>(entry.name.size())));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        for (const TestBlock& block : entry.blocks) {
            put16(out, block.stored_length.value_or(static_cast<uint16_t>(block.payload.size())));
            out.push_back(block.method);
            out.insert(out.end(), block.payload.begin(), block.payload.end());
        }
        if (entry.terminated) put16(out, 0);
        TestTrailer trailer = entry.trailer.value_or(right_trailer(entry.blocks, 0));
        Bytes fields;
        put32(fields, trailer.entry_size);
        put32(fields, trailer.date_time);
        put32(fields, trailer.entry_checksum);
        // trailer_bytes must not exceed the 12 bytes in fields.
        out.insert(out.end(), fields.begin(), fields.begin() + entry.trailer_bytes);
    }
    // Taken before appended goes on, and includes the four bytes reserved at the start.
    uint32_t length = archive.archive_length.value_or(static_cast<uint32_t>(out.size()));
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
    out.insert(out.end(), archive.appended.begin(), archive.appended.end());
    return out;
}

// Counts the bytes really written, whatever name_length or stored_length claim. A 5-byte name with
// one 10-byte block takes 1 + 5 + 2 + 12 + 13 = 33 bytes, so the offsets are 4 and 37.
std::vector<size_t> entry_offsets(const TestArchive& archive) {
    std::vector<size_t> offsets;
    size_t at = 4;
    for (const TestEntry& entry : archive.entries) {
        offsets.push_back(at);
        at += 1 + entry.name.size() + (entry.terminated ? 2 : 0) + entry.trailer_bytes;
        for (const TestBlock& block : entry.blocks) at += 3 + block.payload.size();
    }
    offsets.push_back(at);
    return offsets;
}

Bytes with_inserted(Bytes bytes, size_t at, const Bytes& insertion) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), insertion.begin(), insertion.end());
    return bytes;
}

Bytes with_erased(Bytes bytes, size_t at, size_t count) {
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    bytes.erase(first, first + static_cast<std::ptrdiff_t>(count));
    return bytes;
}

Bytes with_overwritten(Bytes bytes, size_t at, const Bytes& patch) {
    for (size_t i = 0; i < patch.size(); ++i) bytes.at(at + i) = patch[i];
    return bytes;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pattern_bytes(size_t length, uint32_t seed) {
    Bytes out(length);
    // A zero state would stay zero under the shifts below; adding 1 gives seed 0 a usable start.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
    }
    return out;
}

Bytes word_text(size_t length, uint32_t seed) {
    const char* const vocabulary[] = {"block ", "archive ", "entry ", "the ", "of ", "stored ",
                                      "length ", "code ", "width ", "table\n", "and ", "a "};
    std::string text;
    uint32_t x = seed;
    while (text.size() < length) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat in short cycles, so the word is chosen from the
        // upper half.
        text += vocabulary[(x >> 16) % 12];
    }
    text.resize(length);
    return bytes_of(text);
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is called first so that the file is closed even after a short write; its result also
    // covers the final flush.
    return std::fclose(file) == 0 && ok;
}

std::optional<Bytes> read_file(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    Bytes out;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(file);
    return out;
}
