// The spool that holds one entry's bytes: past its memory limit the rest goes to a scratch file,
// and the bytes come back whole and in order either way, entry after entry.
#include <gtest/gtest.h>

#include "archive_builder.h"
#include "ulba/convert/byte_spool.h"

namespace {

Bytes drained(const ByteSpool& spool) {
    Bytes out;
    int error = 0;
    EXPECT_TRUE(spool.each_chunk(
        [&](const uint8_t* data, size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
        },
        &error));
    EXPECT_EQ(error, 0);
    return out;
}

TEST(ByteSpool, GivesBackItsBytesInMemoryAndPastTheLimit) {
    struct Case {
        const char* label;
        std::vector<size_t> pieces;  // appended one after the other
        size_t zeros;                // then this many zeros
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"within the limit", {10, 20, 34}, 0},
        {"one piece over it", {65}, 0},
        {"pieces that cross it", {40, 40, 40}, 0},
        {"zeros that cross it", {60}, 70000},
        {"far past it", {64, 1, 3 << 20}, 5},
    };
    ByteSpool spool(64);  // one spool for every case: each clear must forget the one before
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        spool.clear();
        Bytes expected;
        int error = 0;
        for (size_t size : c.pieces) {
            Bytes piece = pattern_bytes(size, seed++);
            ASSERT_TRUE(spool.append(piece.data(), piece.size(), &error)) << error;
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        ASSERT_TRUE(spool.append_zeros(c.zeros, &error)) << error;
        expected.insert(expected.end(), c.zeros, 0);
        EXPECT_EQ(spool.size(), expected.size());
        EXPECT_TRUE(drained(spool) == expected);
    }
}

TEST(ByteSpool, AStoppedSinkStopsTheChunks) {
    ByteSpool spool(16);
    Bytes bytes = pattern_bytes(3 << 20, 9);
    int error = 0;
    ASSERT_TRUE(spool.append(bytes.data(), bytes.size(), &error));
    size_t calls = 0;
    EXPECT_FALSE(spool.each_chunk([&](const uint8_t*, size_t) { return ++calls < 2; }, &error));
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(error, 0);
}

}  // namespace
