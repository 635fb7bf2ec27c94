/*
 * Keeps decoded pieces in shards, each an ordered map for lookup by position and a list for
 * recency, changed together under the shard's lock. The map holds iterators into the list, so a
 * piece has to enter and leave both. An entry's pieces all fall in one shard, which lets a lookup
 * step to the neighbouring key.
 */
#include "ulba/mount/block_cache.h"

#include <algorithm>
#include <cstring>

BlockCache::BlockCache(uint64_t capacity)
    : share_(capacity / SHARDS), shards_(std::make_unique<Shard[]>(SHARDS)) {}

size_t BlockCache::copy(uint32_t entry, uint64_t position, uint8_t* dst, size_t size) {
    Shard& shard = shard_of(entry);
    std::lock_guard<std::mutex> hold(shard.lock);
    // The piece wanted is the one before the first that starts past position: with 500 bytes kept
    // from 1000, a lookup at 1200 steps back to 1000 and copies from byte 200, at most 300 bytes.
    auto after = shard.pieces.upper_bound(Key{entry, position});
    if (after == shard.pieces.begin()) return 0;
    auto found = std::prev(after);
    const Piece& piece = *found->second;
    if (piece.key.entry != entry || position >= piece.key.position + piece.bytes.size()) return 0;
    size_t from = static_cast<size_t>(position - piece.key.position);
    size_t count = std::min(size, piece.bytes.size() - from);
    std::memcpy(dst, piece.bytes.data() + from, count);
    // splice moves the node without invalidating the iterator the map holds.
    shard.recent.splice(shard.recent.begin(), shard.recent, found->second);
    return count;
}

void BlockCache::keep(uint32_t entry, uint64_t position, const void* data, size_t size) {
    Shard& shard = shard_of(entry);
    uint64_t cost = size + PIECE_OVERHEAD;
    if (size == 0 || cost > share_) return;
    // Copied before the lock is taken, so other threads do not wait for it.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data),
                               static_cast<const uint8_t*>(data) + size);
    std::lock_guard<std::mutex> hold(shard.lock);
    Key key{entry, position};
    auto existing = shard.pieces.find(key);
    if (existing != shard.pieces.end()) {
        // Another thread decoded the same block meanwhile: one copy is enough, the longer one.
        Piece& piece = *existing->second;
        if (piece.bytes.size() >= size) return;
        shard.held -= piece.bytes.size() + PIECE_OVERHEAD;
        shard.recent.erase(existing->second);
        shard.pieces.erase(existing);
    }
    while (shard.held + cost > share_ && !shard.recent.empty()) {
        Piece& oldest = shard.recent.back();
        shard.held -= oldest.bytes.size() + PIECE_OVERHEAD;
        // The map's key goes first, while the list node that oldest refers to still exists.
        shard.pieces.erase(oldest.key);
        shard.recent.pop_back();
    }
    shard.recent.push_front(Piece{key, std::move(bytes)});
    shard.pieces.emplace(key, shard.recent.begin());
    shard.held += cost;
}

uint64_t BlockCache::held() const {
    uint64_t total = 0;
    for (size_t i = 0; i < SHARDS; ++i) {
        // Shards are locked one at a time, so under concurrent use the total is not a snapshot of
        // one moment.
        std::lock_guard<std::mutex> hold(shards_[i].lock);
        total += shards_[i].held;
    }
    return total;
}
