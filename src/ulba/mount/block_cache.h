// Decoded blocks of the mount's entries, shared by every thread of the loop and bounded in
// bytes: the kernel asks for 128 KiB at a time, a block holds up to 20000 bytes, and a block
// that a read needed only the start of is there for the next read.
//
// A piece is the bytes of an entry from some position to the end of the block that holds it
// (the reader hands out a block's bytes from the place sought to the block's end, then whole
// blocks), so no piece crosses a block's end. Lookups rest on that: of the pieces of an entry
// that start at or before a position, the one that starts last is in the position's block
// whenever any piece of that block starts at or before it, and then holds the position, since
// every piece of a block runs to its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class BlockCache {
public:
    explicit BlockCache(uint64_t capacity);

    // Copies up to size bytes of entry from position into dst, as far as one piece holds them:
    // the count, 0 when no piece holds the byte at position.
    size_t copy(uint32_t entry, uint64_t position, uint8_t* dst, size_t size);
    // Keeps a piece (one reader's chunk), dropping the least recently used ones beyond the
    // capacity. A piece larger than a shard's share is not kept.
    void keep(uint32_t entry, uint64_t position, const void* data, size_t size);

    uint64_t held() const;  // bytes held now, bookkeeping included

private:
    struct Key {
        uint32_t entry;
        uint64_t position;
        bool operator<(const Key& other) const {
            return entry != other.entry ? entry < other.entry : position < other.position;
        }
    };
    struct Piece;
    using Order = std::list<Piece>;
    struct Piece {
        Key key;
        std::vector<uint8_t> bytes;
    };
    // Shards by entry, each with its own lock, so that threads reading different entries
    // seldom wait for each other.
    struct Shard {
        mutable std::mutex lock;
        std::map<Key, Order::iterator> pieces;
        Order recent;  // most recently used first
        uint64_t held = 0;
    };
    static constexpr size_t SHARDS = 16;
    // What a piece costs beside its bytes: its list node, its map node and its vector.
    static constexpr uint64_t PIECE_OVERHEAD = 128;

    Shard& shard_of(uint32_t entry) { return shards_[entry % SHARDS]; }
    uint64_t share_;
    std::unique_ptr<Shard[]> shards_;
};
