// The writer's ring of segments: pieces given in order never overlap, never leave the buffer,
// and come back whole; an empty ring always has room for the largest piece.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "ulb/write/byte_ring.h"

namespace {

struct Held {
    size_t start;
    size_t length;
    size_t piece;
};

TEST(ByteRing, WrapsAroundAndWaitsForTheOldestPiece) {
    std::vector<uint8_t> buffer(100);
    ByteRing ring{buffer.data(), buffer.size()};
    RingRoom a = ring_room(ring, 40);
    ASSERT_EQ(a.at, buffer.data());
    size_t piece_a = ring_take(ring, a, 40);
    RingRoom b = ring_room(ring, 40);
    ASSERT_EQ(b.at, buffer.data() + 40);
    size_t piece_b = ring_take(ring, b, 30);  // less than was asked for
    // 30 bytes free at the end and none at the start: no room for 40 until a comes back.
    EXPECT_EQ(ring_room(ring, 40).at, nullptr);
    EXPECT_EQ(ring_room(ring, 30).at, buffer.data() + 70);
    ring_give_back(ring, piece_a);
    RingRoom c = ring_room(ring, 40);
    ASSERT_EQ(c.at, buffer.data());
    EXPECT_EQ(c.skipped, 30u);
    size_t piece_c = ring_take(ring, c, 40);
    EXPECT_EQ(piece_c, 70u);
    EXPECT_EQ(ring_room(ring, 1).at, nullptr);  // 40 taken up to b at 40: full
    ring_give_back(ring, piece_b);
    // b's 30 bytes are free again; the end that c skipped comes back only with c.
    EXPECT_EQ(ring_room(ring, 30).at, buffer.data() + 40);
    EXPECT_EQ(ring_room(ring, 31).at, nullptr);
    ring_give_back(ring, piece_c);
    EXPECT_EQ(ring_room(ring, 100).at, buffer.data());
}

TEST(ByteRing, PiecesNeverOverlapAndAnEmptyRingAlwaysHasRoom) {
    constexpr size_t SIZE = 1000;
    constexpr size_t WANT = 300;
    std::vector<uint8_t> buffer(SIZE);
    ByteRing ring{buffer.data(), SIZE};
    std::vector<int> owner(SIZE, -1);
    std::deque<Held> held;
    std::mt19937 random(7);
    int next_id = 0;
    for (int step = 0; step < 20000; ++step) {
        if (held.empty() || random() % 2 == 0) {
            RingRoom room = ring_room(ring, WANT);
            if (held.empty()) {
                ASSERT_NE(room.at, nullptr) << "step " << step;
            }
            if (room.at == nullptr) continue;
            size_t start = static_cast<size_t>(room.at - buffer.data());
            ASSERT_LE(start + WANT, SIZE);
            // Short pieces and empty ones, as short files and empty entries give.
            size_t length = random() % 4 == 0 ? 0 : random() % (WANT + 1);
            for (size_t i = start; i < start + length; ++i) {
                ASSERT_EQ(owner[i], -1) << "step " << step << " byte " << i;
                owner[i] = next_id;
            }
            held.push_back({start, length, ring_take(ring, room, length)});
            ++next_id;
        } else {
            Held oldest = held.front();
            held.pop_front();
            for (size_t i = oldest.start; i < oldest.start + oldest.length; ++i) owner[i] = -1;
            ring_give_back(ring, oldest.piece);
        }
    }
    while (!held.empty()) {
        ring_give_back(ring, held.front().piece);
        held.pop_front();
    }
    EXPECT_EQ(ring.held, 0u);
    EXPECT_EQ(ring_room(ring, SIZE).at, buffer.data());
}

}  // namespace
