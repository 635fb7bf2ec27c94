// The salvage search's sweep against the search it replaced, which tried every offset in turn
// and walked and decoded the entry there. On byte strings built from what makes block chains
// meet (entries behind candidates whose blocks end on one of the entry's block headers, the
// trailer made to fit one of them or none, runs of 0x01 whose every byte begins a chain, cut
// entries, entries without blocks, random bytes), every search of a rising sequence finds the
// same entry, or none, as the offset-by-offset search does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "ulb/salvage/salvage_search.h"
#include "archive_builder.h"

namespace {

const uint32_t NOVEMBER = dos_date_time(1990, 11, 9, 10, 0, 2);

struct Memory {
    Bytes in = Bytes(BLOCK_BUFFER_SIZE);
    Bytes out = Bytes(BLOCK_BUFFER_SIZE);
    Bytes dictionary = Bytes(LZW_DICTIONARY_SIZE);
    UlbDecoder decoder() { return {in.data(), out.data(), dictionary.data()}; }
};

// What the search is to find, by its definition: the first offset in [from, limit) where the
// entry under the search rules is whole and verifies.
bool search_every_offset(const Bytes& file, const UlbDecoder& decoder, uint64_t from,
                         uint64_t limit, SalvagedEntry* found) {
    SalvageWindow window;
    window_start_memory(window, file.data(), file.size());
    for (uint64_t at = from; at < limit && at < file.size(); ++at) {
        // The structure first, as that search did: decoding every offset would only be slower.
        EntryShape shape;
        EXPECT_EQ(probe_entry(window, at, RULES_SEARCH, &shape, found), STATUS_OK);
        if (shape != SHAPE_WHOLE) continue;
        EXPECT_EQ(decode_entry(window, at, RULES_SEARCH, decoder, nullptr, nullptr, &shape, found),
                  STATUS_OK);
        if (shape == SHAPE_WHOLE && entry_verifies(*found)) return true;
    }
    return false;
}

Bytes entry_bytes(const TestEntry& entry) {
    TestArchive archive;
    archive.entries = {entry};
    Bytes bytes = build_archive(archive);
    return Bytes(bytes.begin() + 4, bytes.end());
}

// Sums of the chain of stored blocks from header at in bytes, up to the terminator it returns.
size_t stored_chain(const Bytes& bytes, size_t at, uint32_t* size, uint32_t* checksum) {
    for (;;) {
        size_t length = bytes[at] | (bytes[at + 1] << 8);
        if (length == 0) return at;
        Bytes payload(bytes.begin() + static_cast<std::ptrdiff_t>(at + 3),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 3 + length));
        *size += static_cast<uint32_t>(length);
        *checksum += test_block_checksum(payload);
        at += 3 + length;
    }
}

class Maker {
public:
    explicit Maker(uint32_t seed) : random_(seed) {}

    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    std::string name() {
        // Control bytes too, as --raw-names stores them; now and then one no writer makes.
        static const char letters[] = "ABCXYZ.\n\x1b\x7f~ \xe9";
        std::string name(1 + below(6), 'A');
        for (char& c : name) c = letters[below(sizeof letters - 1)];
        if (below(20) == 0) name[below(static_cast<unsigned>(name.size()))] = '/';
        return name;
    }

    Bytes data(size_t most) { return pattern_bytes(below(static_cast<unsigned>(most)) + 1, below(1u << 30)); }

    TestEntry entry(bool stored_only) {
        std::vector<TestBlock> blocks;
        unsigned count = below(4);
        for (unsigned i = 0; i < count; ++i) {
            unsigned kind = stored_only ? 0 : below(3);
            if (kind == 0) blocks.push_back(stored_block(data(300)));
            if (kind == 1) blocks.push_back(lzw_block(word_text(200 + below(400), below(1000))));
            if (kind == 2) blocks.push_back(pairs_block(word_text(200 + below(400), below(1000))));
        }
        return entry_of(name(), blocks, NOVEMBER);
    }

    // An entry of stored blocks with candidates before it whose first block ends on one of its
    // block headers, so that their chains and its own go on together; the trailer made right
    // for one of them, or for none.
    Bytes entry_behind_candidates() {
        TestEntry entry = this->entry(true);
        Bytes bytes = entry_bytes(entry);
        std::vector<size_t> headers;
        size_t at = 1 + entry.name.size();
        for (const TestBlock& block : entry.blocks) {
            headers.push_back(at);
            at += 3 + block.payload.size();
        }
        headers.push_back(at);  // the terminator
        std::vector<size_t> firsts = {headers[0]};
        unsigned behind = 1 + below(3);
        for (unsigned i = 0; i < behind; ++i) {
            size_t target = headers[below(static_cast<unsigned>(headers.size()))];
            uint16_t length = static_cast<uint16_t>(target);
            Bytes lead = {1, static_cast<uint8_t>('Q' + i), static_cast<uint8_t>(length),
                          static_cast<uint8_t>(length >> 8), METHOD_STORED};
            bytes.insert(bytes.begin(), lead.begin(), lead.end());
            for (size_t& h : headers) h += lead.size();
            for (size_t& h : firsts) h += lead.size();
            firsts.push_back(2);
        }
        unsigned fits = below(static_cast<unsigned>(firsts.size()) + 1);
        if (fits < firsts.size()) {
            uint32_t size = 0, checksum = 0;
            size_t terminator = stored_chain(bytes, firsts[fits], &size, &checksum);
            Bytes fields;
            for (uint32_t v : {size, NOVEMBER, checksum})
                for (int k = 0; k < 4; ++k) fields.push_back(static_cast<uint8_t>(v >> (8 * k)));
            std::copy(fields.begin(), fields.end(), bytes.begin() + static_cast<std::ptrdiff_t>(terminator + 2));
        }
        return bytes;
    }

    Bytes piece() {
        switch (below(8)) {
            case 0: return entry_bytes(entry(false));
            case 1: return entry_behind_candidates();
            case 2: return entry_behind_candidates();
            case 3: return Bytes(10 + below(700), 1);
            case 4: return pattern_bytes(below(60), below(1u << 30));
            case 5: {
                Bytes cut = entry_bytes(entry(false));
                cut.resize(below(static_cast<unsigned>(cut.size())));
                return cut;
            }
            case 6: return entry_bytes(entry_of(name(), {}, below(2) ? NOVEMBER : 0));
            default: {
                // A terminator and a trailer with a real date, on their own.
                Bytes bytes = {0, 0};
                Bytes fields = pattern_bytes(12, below(1u << 30));
                for (int k = 0; k < 4; ++k) fields[4 + k] = static_cast<uint8_t>(NOVEMBER >> (8 * k));
                bytes.insert(bytes.end(), fields.begin(), fields.end());
                return bytes;
            }
        }
    }

    Bytes file() {
        Bytes bytes(4, 0);
        unsigned pieces = 1 + below(12);
        for (unsigned i = 0; i < pieces; ++i) {
            Bytes piece = this->piece();
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        return bytes;
    }

private:
    std::mt19937 random_;
};

TEST(SalvageSearch, FindsWhatTryingEveryOffsetFinds) {
    Memory memory;
    UlbDecoder decoder = memory.decoder();
    size_t hits = 0, merged_hits = 0;
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        Maker maker(seed);
        Bytes file = maker.file();
        SalvageWindow window;
        window_start_memory(window, file.data(), file.size());
        SalvageSearchState state;
        uint64_t from = 4 + maker.below(8);
        for (int search = 0; search < 8 && from < file.size(); ++search) {
            uint64_t limit = maker.below(3) == 0 ? from + maker.below(200) : file.size();
            SalvagedEntry expected, found;
            bool expected_hit = search_every_offset(file, decoder, from, limit, &expected);
            bool hit = false;
            ASSERT_EQ(salvage_search(state, window, decoder, from, limit, &found, &hit), STATUS_OK);
            ASSERT_EQ(hit, expected_hit) << "seed " << seed << " search " << search << " from " << from;
            if (!hit) {
                from += 1 + maker.below(40);
                continue;
            }
            ++hits;
            if (found.entry.name_length == 1 && found.entry.name[0] >= 'Q' && found.entry.name[0] <= 'S')
                ++merged_hits;
            ASSERT_EQ(found.entry.offset, expected.entry.offset) << "seed " << seed;
            EXPECT_EQ(found.end, expected.end);
            EXPECT_EQ(found.entry.decoded_bytes, expected.entry.decoded_bytes);
            EXPECT_EQ(found.entry.checksum_total, expected.entry.checksum_total);
            // On from the entry's end, or from inside it now and then.
            from = maker.below(4) == 0 ? found.entry.offset + 1 + maker.below(20) : found.end;
        }
    }
    // The tables hold many finds, some of them a candidate whose chain another joined.
    EXPECT_GT(hits, 2000u);
    EXPECT_GT(merged_hits, 500u);
}

// More candidates waiting at once than the sweep keeps: a run of 0x01 bytes is a candidate at
// every byte (a name of 0x01, blocks of 257 bytes), all waiting until the run ends. The oldest
// are given up; the entry right after the run is found all the same, and in time linear in the
// run (each of its bytes taken in once).
TEST(SalvageSearch, CandidatesPastTheLimitGiveUpTheOldest) {
    Memory memory;
    UlbDecoder decoder = memory.decoder();
    Bytes file(4, 0);
    file.insert(file.end(), 3 * SEARCH_CANDIDATE_LIMIT, 1);
    size_t entry_at = file.size();
    Bytes entry = entry_bytes(stored_entry("AFTER.RUN", word_text(3000, 7), NOVEMBER));
    file.insert(file.end(), entry.begin(), entry.end());
    SalvageWindow window;
    window_start_memory(window, file.data(), file.size());
    SalvageSearchState state;
    SalvagedEntry found;
    bool hit = false;
    ASSERT_EQ(salvage_search(state, window, decoder, 4, file.size(), &found, &hit), STATUS_OK);
    ASSERT_TRUE(hit);
    EXPECT_EQ(found.entry.offset, entry_at);
    EXPECT_EQ(found.end, file.size());
}

}  // namespace
