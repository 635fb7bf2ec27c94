// The classic block rule through the public interface: a block that decodes past 20000 bytes,
// to all that a block buffer holds, is read whole with it and is damage without it, on one
// thread or several.
#include <gtest/gtest.h>

#include "archive_builder.h"
#include "pair_chain.h"
#include "ulb.h"

namespace {

// The 20257 bytes are 262 pairs and 19733 single bytes. Each pair is stored as one byte, so the
// pass takes 19995 bytes, and three parameters and two closing bytes bring it to 20000.
TEST(ClassicBlocks, ABlockPast20000BytesIsReadOnlyUnderTheClassicRule) {
    const Bytes long_data = long_pair_data(ULB_CLASSIC_BLOCK_LENGTH);
    TestBlock long_block{ULB_METHOD_PAIRS, one_pass_block(long_data, 0x80, 'a', 'b'), std::nullopt,
                         long_data};
    // The stored length must be exactly at the limit and not over it, so that the decoded length
    // is the one thing the two rules can disagree on.
    ASSERT_EQ(long_block.payload.size(), static_cast<size_t>(ULB_MAX_BLOCK_LENGTH));
    TestArchive archive;
    archive.entries = {entry_of("LONG.TXT", {long_block}, dos_date_time(1999, 9, 9, 9, 9, 8))};
    const Bytes bytes = build_archive(archive);
    for (int classic : {0, 1}) {
        // The outcome must not depend on the number of threads, so each rule runs with one and
        // with four.
        for (unsigned threads : {1u, 4u}) {
            ulb_reader* reader = ulb_reader_new();
            ASSERT_EQ(ulb_reader_set_classic_blocks(reader, classic), ULB_OK);
            ASSERT_EQ(ulb_reader_set_threads(reader, threads), ULB_OK);
            ASSERT_EQ(ulb_reader_open_memory(reader, bytes.data(), bytes.size()), ULB_OK);
            const ulb_entry* entry = nullptr;
            ASSERT_EQ(ulb_reader_next(reader, &entry), ULB_OK);
            const void* data = nullptr;
            size_t size = 0;
            int status = ulb_reader_read(reader, &data, &size);
            if (classic == 0) {
                // Opening the archive and stepping to the entry succeed under both rules; the
                // over-long block shows up only when its data is read.
                EXPECT_EQ(status, ULB_E_FORMAT) << threads;
                EXPECT_NE(std::string(ulb_reader_error(reader)).find("decodes to 20257 bytes, over 20000"),
                          std::string::npos)
                    << ulb_reader_error(reader);
            } else {
                ASSERT_EQ(status, ULB_OK) << threads << ": " << ulb_reader_error(reader);
                EXPECT_TRUE(Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) ==
                            long_data)
                    << threads;
                // One read gave back the whole block, so the next finds the end of the entry, and
                // valid is looked at after that.
                EXPECT_EQ(ulb_reader_read(reader, &data, &size), ULB_END);
                EXPECT_EQ(entry->valid, 1);
            }
            ulb_reader_free(reader);
        }
    }
}

}  // namespace
