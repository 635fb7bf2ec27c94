// The writer's pipeline on its own: copied bytes, ready as they are published, and segments that
// the threads code, in any mix, give the archive that one thread gives, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive_builder.h"
#include "ulb/write/write_pipeline.h"

namespace {

// Copies longer than the slots of 16 threads (256 segments of up to 200 KB) and than the ring,
// each followed by an entry of several segments for the threads; short copies between short
// entries; and a run of empty entries longer than the slots (each a slot without bytes, ready
// as it is published: a new archive of 200 empty files between two others lost segments too).
struct Piece {
    bool copied;
    size_t length;
};
std::vector<Piece> pieces() {
    std::vector<Piece> all = {
        {true, 60000000}, {false, 700000}, {true, 7000000}, {false, 450001}, {false, 0},
        {true, 100},      {false, 30000},  {true, 300},     {false, 250000}, {true, 52000000},
        {false, 900000},
    };
    all.insert(all.end(), 300, Piece{false, 0});
    all.push_back({false, 800000});
    return all;
}

// Noise: the coders try every block and give it back stored, which is quick even under the
// sanitizers, yet every segment goes through a coding thread.
Bytes write_with_threads(unsigned threads, const Bytes& copied, const Bytes& coded) {
    UlbWriter out{};
    EXPECT_EQ(framing_begin_memory(&out), STATUS_OK);
    WritePipeline pipeline;
    EXPECT_EQ(pipeline.start({CHOOSE_AUTO, DEFAULT_CUT_LEVEL, threads}, &out, nullptr, nullptr),
              STATUS_OK);
    uint64_t sequence = 0;
    for (const Piece& piece : pieces()) {
        EntryRecord record{};
        record.sequence = sequence;
        int length = std::snprintf(reinterpret_cast<char*>(record.name), sizeof record.name, "E%u",
                                   static_cast<unsigned>(sequence++));
        record.name_length = static_cast<uint8_t>(length);
        if (piece.copied) {
            EXPECT_EQ(pipeline.begin_copy(record), STATUS_OK);
            // In pieces of a block's size, as an entry is copied from the archive it is read from.
            for (size_t at = 0; at < piece.length; at += 20003)
                EXPECT_EQ(pipeline.copy(copied.data() + at, std::min<size_t>(20003, piece.length - at)),
                          STATUS_OK);
            EXPECT_EQ(pipeline.end_copy(UlbWrittenEntry{}), STATUS_OK);
        } else {
            EXPECT_EQ(pipeline.begin_entry(record), STATUS_OK);
            EXPECT_EQ(pipeline.write(coded.data() + sequence, piece.length), STATUS_OK);
            EXPECT_EQ(pipeline.end_entry(false), STATUS_OK);
        }
    }
    EXPECT_EQ(pipeline.finish(), STATUS_OK);
    Bytes archive(out.out.memory.data, out.out.memory.data + out.out.memory.size);
    output_release(&out.out);
    return archive;
}

TEST(WritePipelineThreads, CopiesLongerThanTheRingGiveWhatOneThreadGives) {
    const Bytes copied = pattern_bytes(60000000, 1);
    const Bytes coded = pattern_bytes(1000000, 2);
    const Bytes one = write_with_threads(1, copied, coded);
    for (unsigned threads : {2u, 4u, 8u, 16u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(write_with_threads(threads, copied, coded) == one);
    }
}

}  // namespace
