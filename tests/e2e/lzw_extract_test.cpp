// LZW blocks through the real extractor: archives that mix stored and LZW blocks come out byte
// for byte, and a damaged LZW block ends the run as a format error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive_builder.h"
#include "front/status.h"
#include "run_program.h"

namespace {

const uint32_t WHEN = dos_date_time(1994, 6, 30, 9, 15, 0);

// Word soup: text that LZW codes to about a third of its size.
Bytes words(size_t length, uint32_t seed) {
    const char* const vocabulary[] = {"block ", "archive ", "entry ", "the ", "of ", "stored ",
                                      "length ", "code ", "width ", "table\n", "and ", "a "};
    std::string text;
    uint32_t x = seed;
    while (text.size() < length) {
        x = x * 1103515245u + 12345u;
        text += vocabulary[(x >> 16) % 12];
    }
    text.resize(length);
    return bytes_of(text);
}

// Bytes from a 32-letter alphabet: they code to about 16000 of 20000 bytes, a stream long
// enough for bit positions past 65535.
Bytes letters(size_t length) {
    Bytes b = pattern_bytes(length, 3);
    for (auto& x : b) x = static_cast<uint8_t>('A' + x % 32);
    return b;
}

Bytes concatenated(const std::vector<TestBlock>& blocks) {
    Bytes out;
    for (const TestBlock& block : blocks) out.insert(out.end(), block.decoded.begin(), block.decoded.end());
    return out;
}

TestEntry entry_of(const std::string& name, std::vector<TestBlock> blocks) {
    TestEntry entry;
    entry.name = name;
    entry.trailer = right_trailer(blocks, WHEN);
    entry.blocks = std::move(blocks);
    return entry;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The listing line of an entry: the name in its 13-column field after two spaces.
std::string entry_line(const std::string& out, const std::string& name) {
    std::string start = "  " + name + std::string(name.size() < 13 ? 13 - name.size() : 0, ' ');
    for (const std::string& line : lines_of(out))
        if (line.compare(0, start.size(), start) == 0) return line;
    return "";
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

ProgramResult ulbe_in(const std::string& dir, const std::vector<std::string>& args) {
    ProgramRun run;
    run.binary = ULBE_BINARY;
    run.args = args;
    run.directory = dir;
    return run_program(run);
}

struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { remove_tree(path); }
};

TEST(LzwExtract, MixedStoredAndLzwBlocksComeOutByteForByte) {
    std::vector<TestBlock> mixed = {
        lzw_block(words(MAX_BLOCK_LENGTH, 1)),
        stored_block(pattern_bytes(3000, 8)),
        lzw_block(letters(MAX_BLOCK_LENGTH)),
        lzw_block(words(777, 2)),
        stored_block(bytes_of("tail\n")),
    };
    std::vector<TestBlock> all_lzw = {lzw_block(Bytes(MAX_BLOCK_LENGTH, 'z')),
                                      lzw_block(words(12345, 3))};
    for (const auto* blocks : {&mixed, &all_lzw})
        for (const TestBlock& block : *blocks)
            ASSERT_TRUE(block.method == METHOD_LZW || block.payload == block.decoded);
    ASSERT_EQ(mixed[0].method, METHOD_LZW);
    ASSERT_EQ(mixed[2].method, METHOD_LZW);
    ASSERT_GT(mixed[2].payload.size(), 8192u);
    ASSERT_EQ(mixed[3].method, METHOD_LZW);
    ASSERT_EQ(all_lzw[0].method, METHOD_LZW);
    ASSERT_EQ(all_lzw[1].method, METHOD_LZW);

    TestArchive archive;
    archive.entries = {entry_of("MIXED.TXT", mixed), entry_of("ALL.LZW", all_lzw)};
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/data.ulb", build_archive(archive)));

    ProgramResult r = ulbe_in(dir.path, {"data"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir.path + "/MIXED.TXT"), concatenated(mixed));
    EXPECT_EQ(read_file(dir.path + "/ALL.LZW"), concatenated(all_lzw));
    for (const char* name : {"MIXED.TXT", "ALL.LZW"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ends_with(entry_line(r.out, name), "   OK / EXTRACTED")) << r.out;
    }
}

// The second block's first code is a literal where LZW_CLEAR or LZW_END must come.
TEST(LzwExtract, DamagedLzwBlockEndsTheRunAsAFormatError) {
    TestBlock good = lzw_block(words(5000, 4));
    ASSERT_EQ(good.method, METHOD_LZW);
    TestBlock damaged{METHOD_LZW, {0x41, 0x00, 0x02, 0x02}, std::nullopt, bytes_of("A")};
    TestArchive archive;
    archive.entries = {entry_of("BAD.TXT", {good, damaged})};
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/data.ulb", build_archive(archive)));

    ProgramResult r = ulbe_in(dir.path, {"data"});
    EXPECT_EQ(r.exit_status, ERR_FORMAT & 0xFF) << r.out << r.err;
    EXPECT_EQ(entry_line(r.out, "BAD.TXT"), "") << r.out;
    EXPECT_EQ(read_file(dir.path + "/BAD.TXT"), good.decoded);
}

}  // namespace
