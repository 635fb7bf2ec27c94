// Pieces of varying length cut from one buffer and given back in the order they were taken.
// The writer's segments differ in length a hundredfold (a small file is one short segment, a
// long one many full ones), and a ring of equal slots sized for the longest held so little work
// when the files were small that the coding threads sat idle behind the oldest segment.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteRing {
    uint8_t* base;
    size_t size;
    size_t head = 0;  // where the next piece may start
    size_t tail = 0;  // where the oldest piece held starts
    size_t held = 0;  // bytes held, with the unused end that a piece skipped to wrap around
};

// Room for a piece of up to `want` bytes; `at` is nullptr when the ring cannot give that much
// in one run until older pieces come back.
struct RingRoom {
    uint8_t* at;
    size_t skipped;  // bytes left unused at the end of the buffer to start at its beginning
};

RingRoom ring_room(const ByteRing& ring, size_t want);

// Takes length bytes (no more than were asked for) of the room; returns what the piece holds
// of the ring, to be given back with ring_give_back.
size_t ring_take(ByteRing& ring, const RingRoom& room, size_t length);

// Gives back the oldest piece still held.
void ring_give_back(ByteRing& ring, size_t piece);
