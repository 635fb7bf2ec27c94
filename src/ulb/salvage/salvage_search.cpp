#include "ulb/salvage/salvage_search.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#include "ulb/format/checksum.h"
#include "ulb/format/dos_datetime.h"
#include "ulb/read/block_decode.h"
#include "ulb/salvage/stream_spool.h"

namespace {

constexpr uint32_t NONE = UINT32_MAX;
constexpr uint64_t NO_HEAD = UINT64_MAX;

// A block header names the next at most this far on: its own bytes and a payload of up to
// MAX_BLOCK_LENGTH. A candidate's first block header is nearer: ENTRY_NAME_LENGTH_SIZE +
// MAX_NAME_LENGTH bytes on at most.
constexpr uint64_t CHAIN_STEP = BLOCK_HEADER_SIZE + MAX_BLOCK_LENGTH;
static_assert(CHAIN_STEP >= ENTRY_NAME_LENGTH_SIZE + MAX_NAME_LENGTH);
// Every chain alive has its next block header at or after the sweep and at most CHAIN_STEP
// bytes on, so their positions taken modulo this many never share a slot.
constexpr size_t HEAD_RING = 32768;
constexpr uint64_t RING_MASK = HEAD_RING - 1;
constexpr size_t RING_WORDS = HEAD_RING / 64;
static_assert(std::has_single_bit(HEAD_RING) && HEAD_RING > CHAIN_STEP);
// With fewer bytes than this left in the window (and more in the file) the sweep moves it on:
// a candidate reads ENTRY_START_SIZE bytes at its offset, a terminator the trailer after it.
constexpr size_t SWEEP_MARGIN = 4096;
static_assert(SWEEP_MARGIN >= ENTRY_START_SIZE &&
              SWEEP_MARGIN >= BLOCK_STORED_LENGTH_SIZE + ENTRY_TRAILER_SIZE);
static_assert(SALVAGE_WINDOW_SIZE > 2 * SWEEP_MARGIN);

// What a run of blocks adds to an entry as the walk counts it: decoded bytes, block checksums
// summed with wrapping, and blocks refused. All three wrap alike, so a difference of two sums
// is exact whenever the sum it stands for is.
struct Sums {
    uint64_t bytes = 0;
    uint32_t checksum = 0;
    uint32_t refused = 0;
};

Sums plus(const Sums& a, const Sums& b) {
    return {a.bytes + b.bytes, a.checksum + b.checksum, a.refused + b.refused};
}

Sums minus(const Sums& a, const Sums& b) {
    return {a.bytes - b.bytes, a.checksum - b.checksum, a.refused - b.refused};
}

enum CandidateState : uint8_t {
    WAITING,   // on its chain, which has not ended yet
    VERIFIED,  // whole and verified, ending at end
};

struct Candidate {
    uint64_t offset;  // of its name_length byte
    uint64_t end;     // VERIFIED: just past its trailer
    uint32_t chain;   // WAITING: the chain of its blocks
    uint32_t before, after;              // the queue, in offset order; after: the free list
    uint32_t chain_before, chain_after;  // the candidates of its chain
    uint8_t name_length;
    CandidateState state;
};

// A chain of block headers that one or more waiting candidates follow, one block at a time as
// the sweep reaches its next header.
struct Chain {
    uint64_t head;  // its next block header
    uint32_t first, last;  // its candidates, in no order; first: the free list
    uint32_t count;
};

uint64_t first_header(const Candidate& candidate) {
    return candidate.offset + ENTRY_NAME_LENGTH_SIZE + candidate.name_length;
}

}  // namespace

struct SalvageSearch {
    bool started = false;
    uint64_t at = 0;  // the next offset the sweep looks at; no chain's header lies before it
    uint64_t next_head = NO_HEAD;  // the nearest chain's next header

    std::vector<Candidate> candidates;
    uint32_t free_candidates = NONE;
    uint32_t first = NONE, last = NONE;  // the queue
    uint32_t queued = 0;

    std::vector<Chain> chains;
    uint32_t free_chains = NONE;
    uint32_t live_chains = 0;  // in the ring
    std::vector<uint32_t> head_chain = std::vector<uint32_t>(HEAD_RING, NONE);
    std::vector<uint64_t> head_bits = std::vector<uint64_t>(RING_WORDS, 0);

    // Decoding the blocks of a chain that ended whole, once for all its candidates: groups of
    // candidates whose blocks go on together from one header, in a forest whose roots are the
    // groups still going (group_offset: a group's sums less its parent's when they joined).
    std::vector<uint32_t> members;  // the chain's candidates, by first header
    std::vector<uint32_t> member_group;
    std::vector<Sums> member_base;  // its group's sums when it joined
    std::vector<uint32_t> group_parent;
    std::vector<Sums> group_sums, group_offset;
    std::vector<uint32_t> group_at = std::vector<uint32_t>(HEAD_RING, NONE);
    std::vector<uint64_t> group_heads;  // a heap, nearest first
    std::vector<uint32_t> path;

    // The entry a one-candidate chain decoded to when it verified: asked for next, as a rule.
    SalvagedEntry verified{};
    bool has_verified = false;
};

void SalvageSearchFree::operator()(SalvageSearch* search) const { delete search; }

namespace {

// The first chain's header at or after from. Every header lies within CHAIN_STEP of the sweep,
// so one turn of the ring finds it.
uint64_t find_head(const SalvageSearch& s, uint64_t from) {
    if (s.live_chains == 0) return NO_HEAD;
    size_t slot = from & RING_MASK;
    size_t word = slot / 64;
    uint64_t bits = s.head_bits[word] & (~uint64_t{0} << (slot % 64));
    for (size_t turn = 0; turn <= RING_WORDS; ++turn) {
        if (bits != 0) {
            size_t found = word * 64 + static_cast<size_t>(std::countr_zero(bits));
            return from + ((found - slot) & RING_MASK);
        }
        word = (word + 1) % RING_WORDS;
        bits = s.head_bits[word];
    }
    return NO_HEAD;
}

void set_head(SalvageSearch& s, uint64_t position, uint32_t chain) {
    size_t slot = position & RING_MASK;
    s.head_chain[slot] = chain;
    s.head_bits[slot / 64] |= uint64_t{1} << (slot % 64);
    s.chains[chain].head = position;
    ++s.live_chains;
    if (position < s.next_head) s.next_head = position;
}

void clear_head(SalvageSearch& s, uint64_t position) {
    size_t slot = position & RING_MASK;
    s.head_chain[slot] = NONE;
    s.head_bits[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    --s.live_chains;
    if (position == s.next_head) s.next_head = find_head(s, position + 1);
}

void free_chain(SalvageSearch& s, uint32_t chain) {
    s.chains[chain].first = s.free_chains;
    s.free_chains = chain;
}

// A chain out of the ring and of use, its candidates gone already.
void drop_chain(SalvageSearch& s, uint32_t chain) {
    clear_head(s, s.chains[chain].head);
    free_chain(s, chain);
}

uint32_t new_chain(SalvageSearch& s) {
    uint32_t chain = s.free_chains;
    if (chain != NONE) {
        s.free_chains = s.chains[chain].first;
    } else {
        chain = static_cast<uint32_t>(s.chains.size());
        s.chains.emplace_back();
    }
    s.chains[chain] = Chain{0, NONE, NONE, 0};
    return chain;
}

void unqueue(SalvageSearch& s, uint32_t id) {
    Candidate& c = s.candidates[id];
    (c.before != NONE ? s.candidates[c.before].after : s.first) = c.after;
    (c.after != NONE ? s.candidates[c.after].before : s.last) = c.before;
    c.after = s.free_candidates;
    s.free_candidates = id;
    --s.queued;
}

void leave_chain(SalvageSearch& s, uint32_t id) {
    Candidate& c = s.candidates[id];
    Chain& chain = s.chains[c.chain];
    (c.chain_before != NONE ? s.candidates[c.chain_before].chain_after : chain.first) =
        c.chain_after;
    (c.chain_after != NONE ? s.candidates[c.chain_after].chain_before : chain.last) =
        c.chain_before;
    if (--chain.count == 0) drop_chain(s, c.chain);
}

// A candidate given up or settled as failing; its chain goes too when it was the last on it.
void remove_candidate(SalvageSearch& s, uint32_t id) {
    if (s.candidates[id].state == WAITING) leave_chain(s, id);
    unqueue(s, id);
}

void restart(SalvageSearch& s, uint64_t from) {
    while (s.first != NONE) remove_candidate(s, s.first);
    s.started = true;
    s.at = from;
    s.next_head = NO_HEAD;
}

// Chain a joins chain b: the smaller one's candidates take the larger one's number, so that
// each relabelling at least doubles the chain a candidate is on (linear with the cap on the
// candidates: a removal can undo little of that). The one that goes on.
uint32_t merge_chains(SalvageSearch& s, uint32_t a, uint32_t b) {
    if (s.chains[a].count > s.chains[b].count) std::swap(a, b);
    Chain& small = s.chains[a];
    Chain& large = s.chains[b];
    for (uint32_t id = small.first; id != NONE; id = s.candidates[id].chain_after)
        s.candidates[id].chain = b;
    if (small.first != NONE) {
        s.candidates[small.first].chain_before = large.last;
        (large.last != NONE ? s.candidates[large.last].chain_after : large.first) = small.first;
        large.last = small.last;
    }
    large.count += small.count;
    return b;
}

// The chain's next header is at position: it takes that slot, or joins the chain already there.
void place(SalvageSearch& s, uint32_t chain, uint64_t position) {
    uint32_t there = s.head_chain[position & RING_MASK];
    if (there == NONE) return set_head(s, position, chain);
    uint32_t going_on = merge_chains(s, chain, there);
    free_chain(s, going_on == chain ? there : chain);
    s.head_chain[position & RING_MASK] = going_on;
    s.chains[going_on].head = position;
}

// A chain out of the ring ended without a whole entry: its candidates fail.
void settle_broken(SalvageSearch& s, uint32_t chain) {
    for (uint32_t id = s.chains[chain].first; id != NONE;) {
        uint32_t after = s.candidates[id].chain_after;
        unqueue(s, id);
        id = after;
    }
    free_chain(s, chain);
}

void settle_candidate(SalvageSearch& s, uint32_t id, bool verified, uint64_t end) {
    if (!verified) return unqueue(s, id);
    s.candidates[id].state = VERIFIED;
    s.candidates[id].end = end;
    s.candidates[id].chain = NONE;
}

// count bytes at offset, for a decoding that follows a chain forward through the file.
bool read_at(SalvageWindow& window, uint64_t offset, void* dst, size_t count) {
    return window_copy(window, offset, dst, count, true);
}

// The read failed, or the file holds fewer bytes than its size said; the window says which.
status_code read_failed(SalvageWindow& window, uint64_t offset) {
    if (window.error == 0) window.error_offset = offset;
    return ERR_READ_ARCHIVE;
}

// The forest's root for a group, with the sum of the offsets on the way, which the path is
// then cut short to.
uint32_t group_root(SalvageSearch& s, uint32_t group, Sums* offset) {
    s.path.clear();
    uint32_t root = group;
    while (s.group_parent[root] != root) {
        s.path.push_back(root);
        root = s.group_parent[root];
    }
    Sums to_root{};
    for (size_t i = s.path.size(); i-- > 0;) {
        uint32_t node = s.path[i];
        to_root = plus(s.group_offset[node], to_root);
        s.group_offset[node] = to_root;
        s.group_parent[node] = root;
    }
    *offset = s.path.empty() ? Sums{} : s.group_offset[group];
    return root;
}

void push_group_head(SalvageSearch& s, uint64_t position, uint32_t group) {
    s.group_at[position & RING_MASK] = group;
    s.group_heads.push_back(position);
    std::push_heap(s.group_heads.begin(), s.group_heads.end(), std::greater<>());
}

uint32_t new_group(SalvageSearch& s) {
    uint32_t group = static_cast<uint32_t>(s.group_parent.size());
    s.group_parent.push_back(group);
    s.group_sums.emplace_back();
    s.group_offset.emplace_back();
    return group;
}

// The candidates of a chain that ended in the terminator at end_header, with a real date, all
// decoded at once: the sweep again over their blocks alone, nearest header first, each block
// decoded once however many candidates it is a block of. Each candidate's sums are its group's
// at the end, less what its group held when it joined, plus the offsets of the groups its own
// joined on the way. *consistent is false when the blocks no longer read as the sweep read them.
status_code decode_members(SalvageSearch& s, SalvageWindow& window, const UlbDecoder& decoder,
                           uint64_t end_header, uint32_t* last_group, bool* consistent) {
    const size_t count = s.members.size();
    s.member_group.assign(count, NONE);
    s.member_base.assign(count, Sums{});
    s.group_parent.clear();
    s.group_sums.clear();
    s.group_offset.clear();
    s.group_heads.clear();
    *last_group = NONE;
    *consistent = false;
    status_code status = STATUS_OK;
    size_t next_member = 0;
    for (;;) {
        uint64_t position = s.group_heads.empty() ? NO_HEAD : s.group_heads.front();
        if (next_member < count)
            position = std::min(position, first_header(s.candidates[s.members[next_member]]));
        // Past the terminator only when the blocks changed since the sweep read them.
        if (position == NO_HEAD || position > end_header) break;
        // The candidates whose blocks begin here join the group reading them.
        for (; next_member < count &&
               first_header(s.candidates[s.members[next_member]]) == position;
             ++next_member) {
            uint32_t group = s.group_at[position & RING_MASK];
            if (group == NONE) {
                group = new_group(s);
                push_group_head(s, position, group);
            }
            s.member_group[next_member] = group;
            s.member_base[next_member] = s.group_sums[group];
        }
        std::pop_heap(s.group_heads.begin(), s.group_heads.end(), std::greater<>());
        s.group_heads.pop_back();
        uint32_t group = s.group_at[position & RING_MASK];
        s.group_at[position & RING_MASK] = NONE;

        uint8_t header[BLOCK_HEADER_SIZE];
        if (!read_at(window, position, header, sizeof header)) {
            status = read_failed(window, position);
            break;
        }
        uint16_t stored_length = load_le16(header);
        uint8_t method = header[BLOCK_STORED_LENGTH_SIZE];
        if (position == end_header) {
            *consistent = stored_length == 0;
            *last_group = group;
            break;
        }
        uint64_t payload = position + BLOCK_HEADER_SIZE;
        if (stored_length == 0 || stored_length > MAX_BLOCK_LENGTH || method > METHOD_LZW ||
            payload + stored_length > end_header)
            break;
        if (!read_at(window, payload, payload_buffer_for(decoder, method), stored_length)) {
            status = read_failed(window, payload);
            break;
        }
        uint16_t decoded;
        Sums block;
        if (decode_block(decoder, method, stored_length, MAX_BLOCK_LENGTH, &decoded) ==
            STATUS_OK) {
            block = {decoded, block_checksum(decoder.out_block, decoded), 0};
        } else {
            block.refused = 1;
        }
        s.group_sums[group] = plus(s.group_sums[group], block);
        uint64_t next = payload + stored_length;
        uint32_t there = s.group_at[next & RING_MASK];
        if (there != NONE) {
            s.group_parent[group] = there;
            s.group_offset[group] = minus(s.group_sums[group], s.group_sums[there]);
        } else {
            push_group_head(s, next, group);
        }
    }
    for (uint64_t position : s.group_heads) s.group_at[position & RING_MASK] = NONE;
    s.group_heads.clear();
    return status;
}

// A chain out of the ring met the terminator at end_header, and a trailer with a real date
// follows: each of its candidates whose blocks decode to the trailer's size and checksum is
// verified, the others fail.
status_code settle_whole(SalvageSearch& s, SalvageWindow& window, const UlbDecoder& decoder,
                         uint32_t chain, uint64_t end_header) {
    const uint64_t trailer = end_header + BLOCK_STORED_LENGTH_SIZE;
    const uint64_t end = trailer + ENTRY_TRAILER_SIZE;
    s.members.clear();
    for (uint32_t id = s.chains[chain].first; id != NONE; id = s.candidates[id].chain_after)
        s.members.push_back(id);
    free_chain(s, chain);
    status_code status = STATUS_OK;
    if (s.members.size() == 1) {
        // The usual case, an entry alone on its chain: decoded as the walk decodes one.
        uint32_t id = s.members[0];
        SalvagedEntry& found = s.verified;
        EntryShape shape;
        status = decode_entry(window, s.candidates[id].offset, RULES_SEARCH, decoder, nullptr,
                              nullptr, &shape, &found);
        bool verified = status == STATUS_OK && shape == SHAPE_WHOLE &&
                        found.blocks_end == end_header && entry_verifies(found);
        s.has_verified = verified;
        settle_candidate(s, id, verified, end);
        return status;
    }
    std::sort(s.members.begin(), s.members.end(), [&](uint32_t a, uint32_t b) {
        const Candidate& x = s.candidates[a];
        const Candidate& y = s.candidates[b];
        uint64_t x_first = first_header(x), y_first = first_header(y);
        return x_first != y_first ? x_first < y_first : x.offset < y.offset;
    });
    uint32_t last_group;
    bool consistent;
    status = decode_members(s, window, decoder, end_header, &last_group, &consistent);
    uint8_t fields[ENTRY_TRAILER_SIZE];
    if (status == STATUS_OK && consistent && !read_at(window, trailer, fields, sizeof fields))
        status = read_failed(window, trailer);
    consistent = consistent && status == STATUS_OK;
    uint32_t entry_size = consistent ? load_le32(fields + TRAILER_ENTRY_SIZE_OFFSET) : 0;
    uint32_t entry_checksum = consistent ? load_le32(fields + TRAILER_CHECKSUM_OFFSET) : 0;
    for (size_t i = 0; i < s.members.size(); ++i) {
        bool verified = false;
        if (consistent && s.member_group[i] != NONE) {
            Sums offset;
            if (group_root(s, s.member_group[i], &offset) == last_group) {
                Sums sums = minus(plus(s.group_sums[last_group], offset), s.member_base[i]);
                verified = sums.refused == 0 && sums.bytes == entry_size &&
                           sums.checksum == entry_checksum;
            }
        }
        settle_candidate(s, s.members[i], verified, end);
    }
    return status;
}

// The block header at position, reached by a chain: the chain steps on, merges, or ends.
status_code read_head(SalvageSearch& s, SalvageWindow& window, const UlbDecoder& decoder,
                      uint64_t position) {
    uint32_t chain = s.head_chain[position & RING_MASK];
    clear_head(s, position);
    const uint64_t file_size = window.file_size;
    // The sweep holds SWEEP_MARGIN bytes from position in the window, or all up to the end.
    if (position + BLOCK_HEADER_SIZE > file_size) {
        settle_broken(s, chain);
        return STATUS_OK;
    }
    const uint8_t* header = window.bytes + (position - window.start);
    uint16_t stored_length = load_le16(header);
    uint8_t method = header[BLOCK_STORED_LENGTH_SIZE];
    if (stored_length == 0) {
        const uint8_t* trailer = header + BLOCK_STORED_LENGTH_SIZE;
        if (position + BLOCK_STORED_LENGTH_SIZE + ENTRY_TRAILER_SIZE > file_size ||
            !dos_date_time_is_valid(load_le32(trailer + TRAILER_DATE_TIME_OFFSET))) {
            settle_broken(s, chain);
            return STATUS_OK;
        }
        return settle_whole(s, window, decoder, chain, position);
    }
    uint64_t next = position + BLOCK_HEADER_SIZE + stored_length;
    if (stored_length > MAX_BLOCK_LENGTH || method > METHOD_LZW || next > file_size) {
        settle_broken(s, chain);
        return STATUS_OK;
    }
    place(s, chain, next);
    return STATUS_OK;
}

uint32_t new_candidate(SalvageSearch& s) {
    // The oldest given up, so that what waits stays bounded.
    if (s.queued == SEARCH_CANDIDATE_LIMIT) remove_candidate(s, s.first);
    uint32_t id = s.free_candidates;
    if (id != NONE) {
        s.free_candidates = s.candidates[id].after;
    } else {
        id = static_cast<uint32_t>(s.candidates.size());
        s.candidates.emplace_back();
    }
    return id;
}

// The entry that may begin at offset, whose name length byte is 1 to 14 (the sweep made sure):
// taken in when its name is one a writer makes and its first block header is within the
// limits (or the terminator), onto the chain of that header.
void admit(SalvageSearch& s, SalvageWindow& window, uint64_t offset) {
    // The window holds SWEEP_MARGIN bytes from offset, or all up to the end.
    const uint8_t* src = window.bytes + (offset - window.start);
    uint8_t name_length = src[0];
    uint64_t header_at = offset + ENTRY_NAME_LENGTH_SIZE + name_length;
    if (header_at + BLOCK_HEADER_SIZE > window.file_size) return;
    if (!name_a_writer_makes(src + ENTRY_NAME_LENGTH_SIZE, name_length)) return;
    const uint8_t* header = src + ENTRY_NAME_LENGTH_SIZE + name_length;
    uint16_t stored_length = load_le16(header);
    if (stored_length != 0 &&
        (stored_length > MAX_BLOCK_LENGTH || header[BLOCK_STORED_LENGTH_SIZE] > METHOD_LZW))
        return;

    uint32_t id = new_candidate(s);
    uint32_t chain = s.head_chain[header_at & RING_MASK];
    if (chain == NONE) {
        chain = new_chain(s);
        set_head(s, header_at, chain);
    }
    Chain& on = s.chains[chain];
    s.candidates[id] = Candidate{offset, 0, chain, s.last, NONE, on.last, NONE, name_length, WAITING};
    (s.last != NONE ? s.candidates[s.last].after : s.first) = id;
    s.last = id;
    ++s.queued;
    (on.last != NONE ? s.candidates[on.last].chain_after : on.first) = id;
    on.last = id;
    ++on.count;
}

// One step of the sweep: the block header at its offset read for the chain there, or the bytes
// from there looked at up to the next candidate (taken in), the next chain's header or the
// window's end.
status_code sweep_on(SalvageSearch& s, SalvageWindow& window, const UlbDecoder& decoder) {
    const uint64_t file_size = window.file_size;
    const uint64_t at = s.at;
    if (at < file_size) {
        uint64_t held_end = window_end(window);
        bool holds_file_end = held_end == file_size;
        if (at < window.start || at >= held_end ||
            (!holds_file_end && held_end - at <= SWEEP_MARGIN)) {
            // A candidate further back than an entry can be long waits for nothing. Given up
            // here, at each move: what the search keeps of a stream begins at most that far back.
            while (s.first != NONE && at - s.candidates[s.first].offset > MAX_ENTRY_SPAN)
                remove_candidate(s, s.first);
            if (window.stream != nullptr)
                window.stream->keep(KEEP_SEARCH, s.first != NONE ? s.candidates[s.first].offset : at,
                                    STREAM_SIZE_UNKNOWN);
            if (!window_move(window, at)) return read_failed(window, at);
            return STATUS_OK;
        }
    }
    if (s.next_head == at) return read_head(s, window, decoder, at);
    if (at >= file_size) return STATUS_OK;

    // Every candidate needs a name length of 1 to 14 first: zeros never give one, text only at
    // its tabs and line ends, random bytes one time in 18, so this loop is where the sweep
    // spends its time. could_begin_entry turns away all but one in 280 of those (text never
    // gets past it: no method byte of 0 to 2). Within ENTRY_START_SIZE of the end of the file,
    // admit takes every candidate itself.
    uint64_t held_end = window_end(window);
    uint64_t stop = held_end == file_size ? held_end : held_end - SWEEP_MARGIN;
    stop = std::min(stop, s.next_head);
    const uint8_t* src = window.bytes + (at - window.start);
    const uint8_t* src_end = window.bytes + (stop - window.start);
    const uint8_t* held = window.bytes + window.length;
    for (; src < src_end; ++src) {
        if (static_cast<uint8_t>(*src - 1) >= MAX_NAME_LENGTH) continue;
        if (static_cast<size_t>(held - src) < ENTRY_START_SIZE || could_begin_entry(src)) break;
    }
    s.at = window.start + static_cast<uint64_t>(src - window.bytes);
    if (src == src_end) return STATUS_OK;
    admit(s, window, s.at);
    ++s.at;
    return STATUS_OK;
}

// The verified candidate at the front, decoded for the walk; the file not holding it as it was
// found any more is no entry.
status_code take(SalvageSearch& s, SalvageWindow& window, const UlbDecoder& decoder, uint32_t id,
                 SalvagedEntry* found, bool* hit) {
    const Candidate& c = s.candidates[id];
    if (s.has_verified && s.verified.entry.offset == c.offset) {
        *found = s.verified;
        *hit = true;
        return STATUS_OK;
    }
    EntryShape shape;
    if (status_code status = decode_entry(window, c.offset, RULES_SEARCH, decoder, nullptr,
                                          nullptr, &shape, found))
        return status;
    *hit = shape == SHAPE_WHOLE && found->end == c.end && entry_verifies(*found);
    if (!*hit) unqueue(s, id);
    return STATUS_OK;
}

}  // namespace

status_code salvage_search(SalvageSearchState& state, SalvageWindow& window,
                           const UlbDecoder& decoder, uint64_t from, uint64_t limit,
                           SalvagedEntry* found, bool* hit, ProgressReport* progress) {
    *hit = false;
    try {
        if (!state) state.reset(new SalvageSearch);
        SalvageSearch& s = *state;
        if (!s.started || s.at < from) {
            restart(s, from);
        } else {
            while (s.first != NONE && s.candidates[s.first].offset < from)
                remove_candidate(s, s.first);
        }
        for (;;) {
            uint32_t front = s.first;
            if (front != NONE && s.candidates[front].offset < limit) {
                if (s.candidates[front].state == VERIFIED) {
                    if (status_code status = take(s, window, decoder, front, found, hit))
                        return status;
                    if (*hit) return STATUS_OK;
                    continue;
                }
            } else if (s.at >= limit) {
                return STATUS_OK;
            }
            if (s.at >= window.file_size && s.live_chains == 0) return STATUS_OK;
            // Gigabytes of damage are one search: the caller follows it, and may stop it.
            if (progress != nullptr && !progress->tell(s.at, window.file_size)) return ERR_CANCELED;
            if (status_code status = sweep_on(s, window, decoder)) return status;
        }
    } catch (const std::bad_alloc&) {
        // Midway through a change; the walk stops here in any case.
        state.reset();
        return ERR_MEMORY;
    }
}
