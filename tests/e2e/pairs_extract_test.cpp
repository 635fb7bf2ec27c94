// Pair-substitution blocks through the real extractor: an entry that mixes all three methods
// comes out byte for byte, and a malformed pair block ends the run as a format error.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive_builder.h"
#include "front/status.h"
#include "run_program.h"

namespace {

const uint32_t WHEN = dos_date_time(2003, 11, 9, 17, 42, 10);

Bytes text(size_t length, uint32_t seed) {
    const char* const vocabulary[] = {"pair ", "code ", "first ", "second ", "the ", "of ",
                                      "pass ", "block\n", "and ", "a ", "sentinel ", "table "};
    std::string out;
    uint32_t x = seed;
    while (out.size() < length) {
        x = x * 1103515245u + 12345u;
        out += vocabulary[(x >> 16) % 12];
    }
    out.resize(length);
    return bytes_of(out);
}

// Instructions and data of a program of this machine when there is one, else runs and noise.
Bytes binary(size_t length) {
    const auto file = read_file("/bin/sh");
    if (file && file->size() >= length + 4096) return Bytes(file->begin() + 4096, file->begin() + 4096 + static_cast<long>(length));
    Bytes out = pattern_bytes(length, 5);
    for (size_t k = 0; k < length; k += 64) std::fill(out.begin() + static_cast<long>(k), out.begin() + static_cast<long>(std::min(length, k + 24)), 0);
    return out;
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

std::string entry_line(const std::string& out, const std::string& name) {
    const std::string start = "  " + name + std::string(name.size() < 13 ? 13 - name.size() : 0, ' ');
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, start.size(), start) == 0) return line;
    return "";
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { remove_tree(path); }
};

ProgramResult ulbe_in(const TempDir& dir, const std::vector<std::string>& args) {
    ProgramRun run;
    run.binary = ULBE_BINARY;
    run.args = args;
    run.directory = dir.path;
    return run_program(run);
}

// The number of passes of a pair block, from its trailer.
unsigned passes_of(const TestBlock& block) {
    const Bytes& p = block.payload;
    return 1u + (p.back() != 0 ? p[p.size() - 3] : p[p.size() - 2]);
}

TEST(PairsExtract, AllThreeMethodsInOneEntryComeOutByteForByte) {
    std::vector<TestBlock> mixed = {
        pairs_block(text(MAX_BLOCK_LENGTH, 1)),
        stored_block(pattern_bytes(2500, 4)),
        lzw_block(text(MAX_BLOCK_LENGTH, 2)),
        pairs_block(binary(MAX_BLOCK_LENGTH)),
        pairs_block(Bytes(MAX_BLOCK_LENGTH, 0)),
        lzw_block(binary(9000)),
        pairs_block(text(321, 3)),
        stored_block(bytes_of("end\n")),
    };
    for (size_t k : {0, 3, 4, 6}) ASSERT_EQ(mixed[k].method, METHOD_PAIRS) << "block " << k;
    for (size_t k : {2, 5}) EXPECT_EQ(mixed[k].method, METHOD_LZW) << "block " << k << " fell back to stored";
    // Both ways a block's output reaches out_block: straight after an odd number of passes,
    // by the final copy after an even number.
    bool odd = false, even = false;
    for (const TestBlock& block : mixed) {
        if (block.method != METHOD_PAIRS) continue;
        (passes_of(block) % 2 ? odd : even) = true;
    }
    EXPECT_TRUE(odd && even);

    std::vector<TestBlock> only_pairs = {pairs_block(text(MAX_BLOCK_LENGTH, 7)), pairs_block(text(4000, 8))};
    ASSERT_EQ(only_pairs[0].method, METHOD_PAIRS);
    ASSERT_EQ(only_pairs[1].method, METHOD_PAIRS);

    TestArchive archive;
    archive.entries = {entry_of("MIXED.BIN", mixed), entry_of("PAIRS.TXT", only_pairs)};
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/data.ulb", build_archive(archive)));

    const ProgramResult r = ulbe_in(dir, {"data"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir.path + "/MIXED.BIN"), concatenated(mixed));
    EXPECT_EQ(read_file(dir.path + "/PAIRS.TXT"), concatenated(only_pairs));
    for (const char* name : {"MIXED.BIN", "PAIRS.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ends_with(entry_line(r.out, name), "   OK / EXTRACTED")) << r.out;
    }
}

// The second block's pair code equals its pair_first: no byte could end that pass.
TEST(PairsExtract, AMalformedPairBlockEndsTheRunAsAFormatError) {
    const TestBlock good = pairs_block(text(6000, 9));
    ASSERT_EQ(good.method, METHOD_PAIRS);
    const TestBlock malformed{METHOD_PAIRS, {0x41, 0x80, 0x80, 0x62, 0x00, 0x00}, std::nullopt, bytes_of("A")};
    TestArchive archive;
    archive.entries = {entry_of("BAD.TXT", {good, malformed})};
    TempDir dir;
    ASSERT_TRUE(write_file(dir.path + "/data.ulb", build_archive(archive)));

    const ProgramResult r = ulbe_in(dir, {"data"});
    EXPECT_EQ(r.exit_status, ERR_FORMAT & 0xFF) << r.out << r.err;
    EXPECT_EQ(entry_line(r.out, "BAD.TXT"), "") << r.out;
    EXPECT_EQ(read_file(dir.path + "/BAD.TXT"), good.decoded);
}

}  // namespace
