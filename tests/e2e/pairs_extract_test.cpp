// Pair-substitution blocks through the real extractor: an entry that mixes all three methods
// comes out byte for byte, and a malformed pair block ends the run as a format error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ulb/format/format.h"
#include "e2e_fixture.h"
#include "ulb/format/status.h"

namespace {

const uint32_t WHEN = dos_date_time(2003, 11, 9, 17, 42, 10);

// Instructions and data of a program of this machine when there is one, else runs and noise.
Bytes binary(size_t length) {
    const auto file = read_file("/bin/sh");
    if (file && file->size() >= length + 4096) return Bytes(file->begin() + 4096, file->begin() + 4096 + static_cast<long>(length));
    Bytes out = pattern_bytes(length, 5);
    for (size_t k = 0; k < length; k += 64) std::fill(out.begin() + static_cast<long>(k), out.begin() + static_cast<long>(std::min(length, k + 24)), 0);
    return out;
}

using PairsExtract = ExtractorTest;

// The number of passes of a pair block, from its trailer.
unsigned passes_of(const TestBlock& block) {
    const Bytes& p = block.payload;
    return 1u + (p.back() != 0 ? p[p.size() - 3] : p[p.size() - 2]);
}

TEST_F(PairsExtract, AllThreeMethodsInOneEntryComeOutByteForByte) {
    std::vector<TestBlock> mixed = {
        pairs_block(word_text(MAX_BLOCK_LENGTH, 1)),
        stored_block(pattern_bytes(2500, 4)),
        lzw_block(word_text(MAX_BLOCK_LENGTH, 2)),
        pairs_block(binary(MAX_BLOCK_LENGTH)),
        pairs_block(Bytes(MAX_BLOCK_LENGTH, 0)),
        lzw_block(binary(9000)),
        pairs_block(word_text(321, 3)),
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

    std::vector<TestBlock> only_pairs = {pairs_block(word_text(MAX_BLOCK_LENGTH, 7)), pairs_block(word_text(4000, 8))};
    ASSERT_EQ(only_pairs[0].method, METHOD_PAIRS);
    ASSERT_EQ(only_pairs[1].method, METHOD_PAIRS);

    TestArchive archive;
    archive.entries = {entry_of("MIXED.BIN", mixed, WHEN), entry_of("PAIRS.TXT", only_pairs, WHEN)};
    write_archive("data.ulb", archive);

    const ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(path("MIXED.BIN")), concatenated(mixed));
    EXPECT_EQ(read_file(path("PAIRS.TXT")), concatenated(only_pairs));
    for (const char* name : {"MIXED.BIN", "PAIRS.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ends_with(entry_line(r.out, name), "   OK / EXTRACTED")) << r.out;
    }
}

// The second block's pair code equals its pair_first: no byte could end that pass.
TEST_F(PairsExtract, AMalformedPairBlockEndsTheRunAsAFormatError) {
    const TestBlock good = pairs_block(word_text(6000, 9));
    ASSERT_EQ(good.method, METHOD_PAIRS);
    const TestBlock malformed{METHOD_PAIRS, {0x41, 0x80, 0x80, 0x62, 0x00, 0x00}, std::nullopt, bytes_of("A")};
    TestArchive archive;
    archive.entries = {entry_of("BAD.TXT", {good, malformed}, WHEN)};
    write_archive("data.ulb", archive);

    const ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, ERR_FORMAT & 0xFF) << r.out << r.err;
    EXPECT_EQ(entry_line(r.out, "BAD.TXT"), "") << r.out;
    EXPECT_EQ(read_file(path("BAD.TXT")), good.decoded);
}

}  // namespace
