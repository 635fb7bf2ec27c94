#include "ulb/write/byte_ring.h"

RingRoom ring_room(const ByteRing& ring, size_t want) {
    if (ring.held == 0) return {want <= ring.size ? ring.base : nullptr, 0};
    if (ring.held == ring.size) return {nullptr, 0};
    if (ring.head > ring.tail) {
        // Held: [tail, head). Free: the end of the buffer, then its start up to tail.
        if (ring.size - ring.head >= want) return {ring.base + ring.head, 0};
        if (ring.tail >= want) return {ring.base, ring.size - ring.head};
        return {nullptr, 0};
    }
    // Held: [tail, size) and [0, head). Free: [head, tail).
    if (ring.tail - ring.head >= want) return {ring.base + ring.head, 0};
    return {nullptr, 0};
}

size_t ring_take(ByteRing& ring, const RingRoom& room, size_t length) {
    if (ring.held == 0) ring.tail = 0;
    size_t end = static_cast<size_t>(room.at - ring.base) + length;
    ring.head = end == ring.size ? 0 : end;
    size_t piece = room.skipped + length;
    ring.held += piece;
    return piece;
}

void ring_give_back(ByteRing& ring, size_t piece) {
    ring.tail = (ring.tail + piece) % ring.size;
    ring.held -= piece;
    if (ring.held == 0) ring.head = ring.tail = 0;
}
