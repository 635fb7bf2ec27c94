// LZW blocks through the real extractor: archives that mix stored and LZW blocks come out byte
// for byte, and a damaged LZW block ends the run as a format error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ulb/format/format.h"
#include "e2e_fixture.h"
#include "ulb/format/status.h"

namespace {

const uint32_t WHEN = dos_date_time(1994, 6, 30, 9, 15, 0);

// Bytes from a 32-letter alphabet: they code to about 16000 of 20000 bytes, a stream long
// enough for bit positions past 65535.
Bytes letters(size_t length) {
    Bytes b = pattern_bytes(length, 3);
    for (auto& x : b) x = static_cast<uint8_t>('A' + x % 32);
    return b;
}

using LzwExtract = ExtractorTest;

TEST_F(LzwExtract, MixedStoredAndLzwBlocksComeOutByteForByte) {
    std::vector<TestBlock> mixed = {
        lzw_block(word_text(MAX_BLOCK_LENGTH, 1)),
        stored_block(pattern_bytes(3000, 8)),
        lzw_block(letters(MAX_BLOCK_LENGTH)),
        lzw_block(word_text(777, 2)),
        stored_block(bytes_of("tail\n")),
    };
    std::vector<TestBlock> all_lzw = {lzw_block(Bytes(MAX_BLOCK_LENGTH, 'z')),
                                      lzw_block(word_text(12345, 3))};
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
    archive.entries = {entry_of("MIXED.TXT", mixed, WHEN), entry_of("ALL.LZW", all_lzw, WHEN)};
    write_archive("data.ulb", archive);

    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(path("MIXED.TXT")), concatenated(mixed));
    EXPECT_EQ(read_file(path("ALL.LZW")), concatenated(all_lzw));
    for (const char* name : {"MIXED.TXT", "ALL.LZW"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ends_with(entry_line(r.out, name), "   OK / EXTRACTED")) << r.out;
    }
}

// The second block's first code is a literal where LZW_CLEAR or LZW_END must come.
TEST_F(LzwExtract, DamagedLzwBlockEndsTheRunAsAFormatError) {
    TestBlock good = lzw_block(word_text(5000, 4));
    ASSERT_EQ(good.method, METHOD_LZW);
    TestBlock damaged{METHOD_LZW, {0x41, 0x00, 0x02, 0x02}, std::nullopt, bytes_of("A")};
    TestArchive archive;
    archive.entries = {entry_of("BAD.TXT", {good, damaged}, WHEN)};
    write_archive("data.ulb", archive);

    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, ERR_FORMAT & 0xFF) << r.out << r.err;
    EXPECT_EQ(entry_line(r.out, "BAD.TXT"), "") << r.out;
    EXPECT_EQ(read_file(path("BAD.TXT")), good.decoded);
}

}  // namespace
