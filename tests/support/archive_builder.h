// Test-side archive builder: archives described as (name, blocks, trailer), so that a damaged
// archive is as easy to write as a good one. Every field can be set to a value the format forbids.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct TestBlock {
    uint8_t method = 0;
    Bytes payload;
    std::optional<uint16_t> stored_length;  // default: payload.size()
    Bytes decoded;                           // what the block decodes to, for the trailer
};

struct TestTrailer {
    uint32_t entry_size = 0;
    uint32_t date_time = 0;
    uint32_t entry_checksum = 0;
};

struct TestEntry {
    std::string name;                      // raw bytes, may hold any value
    std::optional<uint8_t> name_length;    // default: name.size()
    std::vector<TestBlock> blocks;
    bool terminated = true;                // write the 0 stored_length after the blocks
    std::optional<TestTrailer> trailer;    // default: the right one for the blocks
    size_t trailer_bytes = 12;             // fewer cuts the trailer short
};

struct TestArchive {
    std::vector<TestEntry> entries;
    std::optional<uint32_t> archive_length;  // default: the real size
    Bytes appended;                          // bytes after everything, not counted by default
};

// A DosDateTime from its calendar fields.
uint32_t dos_date_time(unsigned year, unsigned month, unsigned day, unsigned hour,
                       unsigned minute, unsigned second);

uint32_t test_block_checksum(const Bytes& data);

TestBlock stored_block(const Bytes& data);
TestBlock lzw_block(const Bytes& data);    // coded with the program's encoder; must save space
TestBlock pairs_block(const Bytes& data);  // likewise

// The trailer that a correct writer gives these blocks.
TestTrailer right_trailer(const std::vector<TestBlock>& blocks, uint32_t date_time);

// An entry of the data cut into stored blocks of at most block_size bytes, with its right trailer.
TestEntry stored_entry(const std::string& name, const Bytes& data, uint32_t date_time,
                       size_t block_size = 20000);

// An entry of these blocks with their right trailer.
TestEntry entry_of(const std::string& name, std::vector<TestBlock> blocks, uint32_t date_time);
// What the blocks decode to, one after the other.
Bytes concatenated(const std::vector<TestBlock>& blocks);

Bytes build_archive(const TestArchive& archive);
// Where each entry's name_length byte lands in build_archive's output, and where the last ends.
std::vector<size_t> entry_offsets(const TestArchive& archive);

// A damaged copy: bytes put in at an offset, taken out, or written over (the length stays).
Bytes with_inserted(Bytes bytes, size_t at, const Bytes& insertion);
Bytes with_erased(Bytes bytes, size_t at, size_t count);
Bytes with_overwritten(Bytes bytes, size_t at, const Bytes& patch);

Bytes bytes_of(const std::string& text);
Bytes pattern_bytes(size_t length, uint32_t seed);  // deterministic pseudo-random bytes
// Word soup from a dozen words: text that both coders shrink to about a third.
Bytes word_text(size_t length, uint32_t seed);
bool write_file(const std::string& path, const Bytes& bytes);
std::optional<Bytes> read_file(const std::string& path);
