// Groups of pair passes undone in one scan against one pass per scan: the same length or the
// same refusal, and the same bytes, for every byte scan this machine runs, on coded, hand-made,
// damaged and random blocks. And the byte-set scan that finds a group's marked bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ulb/format/format.h"
#include "archive_builder.h"
#include "codec/pairs.h"
#include "codec_state.h"
#include "pair_chain.h"
#include "platform/byte_set_scan.h"

namespace {

// The scans to compare with ByteScan::NONE (one pass per scan): those this machine runs.
std::vector<ByteScan> group_scans() {
    std::vector<ByteScan> scans;
    for (ByteScan scan : {ByteScan::SSSE3, ByteScan::AVX2})
        if (static_cast<unsigned>(scan) <= static_cast<unsigned>(best_byte_scan())) scans.push_back(scan);
    return scans;
}

struct Decoded {
    uint16_t length;
    Bytes bytes;
    bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& decoded, std::ostream* os) {
    if (decoded.length == DECODE_REJECTED) {
        *os << "refused";
        return;
    }
    *os << decoded.length << " bytes:" << std::hex;
    for (uint8_t b : decoded.bytes) *os << ' ' << unsigned{b};
    *os << std::dec;
}

// In two heap blocks of exactly BLOCK_BUFFER_SIZE bytes (a sanitizer build catches any access
// outside them), behind the stored bytes a filler that the scan must not take for data.
Decoded decode_with(ByteScan scan, const Bytes& stored, uint8_t filler) {
    const std::unique_ptr<uint8_t[]> in(new uint8_t[BLOCK_BUFFER_SIZE]);
    const std::unique_ptr<uint8_t[]> out(new uint8_t[BLOCK_BUFFER_SIZE]);
    std::memset(in.get(), filler, BLOCK_BUFFER_SIZE);
    std::memset(out.get(), filler ^ 0xFF, BLOCK_BUFFER_SIZE);
    std::memcpy(in.get(), stored.data(), stored.size());
    const uint16_t n = pair_decode_block_with(scan, out.get(), in.get(), static_cast<uint16_t>(stored.size()));
    if (n == DECODE_REJECTED) return {n, {}};
    return {n, Bytes(out.get(), out.get() + n)};
}

// Every scan against one pass per scan; the filler behind the data is a byte of the block, so
// that it may be special to the passes.
void expect_same_as_one_pass_per_scan(const Bytes& stored, const std::string& label) {
    ASSERT_FALSE(stored.empty());
    ASSERT_LE(stored.size(), MAX_BLOCK_LENGTH);
    const uint8_t filler = stored[stored.size() / 2];
    const Decoded expected = decode_with(ByteScan::NONE, stored, filler);
    for (ByteScan scan : group_scans())
        ASSERT_EQ(decode_with(scan, stored, filler), expected)
            << label << ", scan " << static_cast<unsigned>(scan);
}

Bytes cat_bytes(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

uint32_t next_random(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A chain of passes over data, each with random parameters from a small alphabet so that the
// passes of a group share bytes (one pass's code is another's pair_first or pair_second). The
// first computed passes take their codes from base 0xFF. Stops early when the data would grow
// out of a block; passes is then the number made.
Bytes random_chain(uint32_t& x, Bytes data, unsigned& passes, unsigned computed) {
    for (unsigned pass = 0; pass < passes; ++pass) {
        const bool is_computed = pass < computed;
        uint8_t c, f, s;
        do {
            c = is_computed ? static_cast<uint8_t>(0xFF - pass) : static_cast<uint8_t>(0x60 + next_random(x) % 12);
            f = static_cast<uint8_t>(0x60 + next_random(x) % 12);
            s = static_cast<uint8_t>(0x60 + next_random(x) % 12);
        } while (f == s || c == f || c == s);
        const Bytes coded = code_one_pass(data, c, f, s, is_computed);
        if (coded.size() > MAX_BLOCK_LENGTH - 3) {
            passes = pass;
            break;
        }
        data = coded;
    }
    return data;
}

Bytes finish(Bytes data, unsigned passes, unsigned computed) {
    data.push_back(static_cast<uint8_t>(passes - 1));
    if (computed != 0) {
        data.push_back(0xFF);
        data.push_back(static_cast<uint8_t>(computed));
    } else {
        data.push_back(0);
    }
    return data;
}

TEST(PairDecodeGroup, EncodedBlocksDecodeAlike) {
    uint32_t x = 2024;
    struct Case {
        const char* label;
        Bytes data;
    } cases[] = {
        {"text", [] {
             Bytes text;
             for (int k = 0; text.size() < MAX_BLOCK_LENGTH; ++k)
                 text = cat_bytes(text, bytes_of("static inline int pair_" + std::to_string(k % 97) +
                                                 "(struct state *s) { return s->count[" +
                                                 std::to_string(k % 13) + "]; }\n"));
             text.resize(MAX_BLOCK_LENGTH);
             return text;
         }()},
        {"skewed random bytes", [&x] {
             Bytes data(MAX_BLOCK_LENGTH);
             for (auto& b : data) b = static_cast<uint8_t>(next_random(x) % (1 + next_random(x) % 64));
             return data;
         }()},
        {"short text", bytes_of("a pair of pairs of a pair of pears")},
        {"one byte value", Bytes(5000, 0x41)},
    };
    for (const auto& c : cases) {
        uint8_t coded[BLOCK_BUFFER_SIZE];
        const uint16_t size = pair_encode_block(test_pair_encoder(), coded, c.data.data(),
                                                static_cast<uint16_t>(c.data.size()));
        ASSERT_LT(size, c.data.size()) << c.label;
        const Bytes block(coded, coded + size);
        ASSERT_EQ(decode_with(ByteScan::NONE, block, 0).bytes, c.data) << c.label;
        expect_same_as_one_pass_per_scan(block, c.label);
        // Damaged copies: the refusals and the wrong bytes must be the same too.
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = block;
            for (uint32_t k = 0, edits = 1 + next_random(x) % 3; k < edits; ++k) {
                const size_t reach = round % 2 ? 24 : damaged.size();
                damaged[damaged.size() - 1 - next_random(x) % reach] = static_cast<uint8_t>(next_random(x));
            }
            expect_same_as_one_pass_per_scan(damaged, std::string(c.label) + ", damaged round " + std::to_string(round));
        }
    }
}

TEST(PairDecodeGroup, RandomChainsDecodeAlike) {
    uint32_t x = 99;
    for (int round = 0; round < 1500; ++round) {
        Bytes data(1 + next_random(x) % (round % 10 == 0 ? 9000 : 300));
        for (auto& b : data) b = static_cast<uint8_t>(0x60 + next_random(x) % 12);
        unsigned passes = 2 + next_random(x) % 40;
        const unsigned computed = round % 3 == 0 ? 0 : next_random(x) % (passes + 2);
        const Bytes chain = random_chain(x, data, passes, computed);
        if (passes == 0) continue;
        const Bytes block = finish(chain, passes, computed);
        if (block.size() > MAX_BLOCK_LENGTH) continue;
        expect_same_as_one_pass_per_scan(block, "chain round " + std::to_string(round));
        // The same chain with one byte changed, and cut short.
        Bytes damaged = block;
        damaged[next_random(x) % damaged.size()] = static_cast<uint8_t>(0x60 + next_random(x) % 12);
        expect_same_as_one_pass_per_scan(damaged, "damaged chain round " + std::to_string(round));
        Bytes cut(block.begin() + static_cast<long>(next_random(x) % block.size()), block.end());
        expect_same_as_one_pass_per_scan(cut, "cut chain round " + std::to_string(round));
    }
}

TEST(PairDecodeGroup, RandomBytesDecodeAlike) {
    // Anything at all over a few byte values: every refusal of a later pass in a group.
    uint32_t x = 7;
    const uint8_t alphabet[6] = {0x61, 0x62, 0x80, 0x81, 0x01, 0x02};
    for (int round = 0; round < 20000; ++round) {
        Bytes block(1 + next_random(x) % 80);
        for (auto& b : block) b = alphabet[next_random(x) % 6];
        block.push_back(static_cast<uint8_t>(next_random(x) % 12));
        const uint8_t computed[4] = {0, 1, 3, 20};
        block.push_back(computed[next_random(x) % 4]);
        if (block.back() != 0) block.insert(block.end() - 1, alphabet[next_random(x) % 6]);
        expect_same_as_one_pass_per_scan(block, "random round " + std::to_string(round));
    }
}

TEST(PairDecodeGroup, LimitsInsideAGroup) {
    // Three passes, codes stored: passes 2 and 1 (codes 91 and 90, pairs 65 66 and 63 64) find
    // nothing to undo, pass 0 (code 80, pair 61 62) expands the codes; so the last pass of the
    // group meets or breaks the limit of the output.
    auto last_pass_expands = [](size_t plain, size_t codes) {
        Bytes stored = cat_bytes(Bytes(plain, 0x41), Bytes(codes, 0x80));
        return cat_bytes(stored, Bytes{0x80, 0x61, 0x62, 0x90, 0x63, 0x64, 0x91, 0x65, 0x66, 0x02, 0x00});
    };
    // Three passes coded from n bytes 90: pass 1 turns each into 65 66 and pass 2 codes every
    // 65 66 as 91, so pass 2 expands them again and pass 1 undoes 2n + 3 data bytes.
    auto middle_pass_grows = [](size_t n) {
        Bytes data = code_one_pass(Bytes(n, 0x90), 0x80, 0x61, 0x62);
        data = code_one_pass(data, 0x90, 0x65, 0x66);
        data = code_one_pass(data, 0x91, 0x65, 0x66);
        return cat_bytes(data, Bytes{0x02, 0x00});
    };
    struct Case {
        const char* label;
        Bytes stored;
        bool refused;
    } cases[] = {
        // 19717 + 2 * 270 = 20257 bytes.
        {"last pass output exactly BLOCK_BUFFER_SIZE", last_pass_expands(19717, 270), false},
        {"last pass output one byte beyond", last_pass_expands(19716, 271), true},
        {"last pass output far beyond", last_pass_expands(980, 19000), true},
        {"middle pass data of 19999 bytes", middle_pass_grows(9998), false},
        {"middle pass data of 20001 bytes", middle_pass_grows(9999), true},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.stored.size(), MAX_BLOCK_LENGTH) << c.label;
        const Decoded one_pass = decode_with(ByteScan::NONE, c.stored, 0x41);
        EXPECT_EQ(one_pass.length == DECODE_REJECTED, c.refused) << c.label;
        expect_same_as_one_pass_per_scan(c.stored, c.label);
    }
}

TEST(ByteSetScan, FiltersPassEveryMemberAndFewOthers) {
    uint32_t x = 5;
    for (int round = 0; round < 300; ++round) {
        uint8_t members[24];
        const size_t count = 1 + next_random(x) % 24;
        for (size_t k = 0; k < count; ++k) members[k] = static_cast<uint8_t>(next_random(x));
        const ByteSetFilter filter = byte_set_filter(members, count);
        for (size_t k = 0; k < count; ++k) ASSERT_TRUE(byte_set_passes(filter, members[k])) << "round " << round;
        // A set of up to eight high nibbles is exact.
        unsigned highs = 0;
        for (size_t k = 0; k < count; ++k) highs |= 1u << (members[k] >> 4);
        if (__builtin_popcount(highs) > 8) continue;
        for (unsigned v = 0; v < 256; ++v) {
            bool member = false;
            for (size_t k = 0; k < count; ++k) member |= members[k] == v;
            ASSERT_EQ(byte_set_passes(filter, static_cast<uint8_t>(v)), member) << "round " << round;
        }
    }
}

TEST(ByteSetScan, MarksBytesAloneAndBeforeANextByte) {
    uint32_t x = 11;
    auto random_set = [&x](uint8_t* members, size_t count) {
        for (size_t k = 0; k < count; ++k) members[k] = static_cast<uint8_t>(next_random(x));
        return byte_set_filter(members, count);
    };
    std::vector<ByteScan> scans = group_scans();
    scans.push_back(ByteScan::NONE);
    for (int round = 0; round < 300; ++round) {
        uint8_t alone[8], first[8], second[8];
        const size_t sizes[3] = {1 + next_random(x) % 8, 1 + next_random(x) % 8, 1 + next_random(x) % 8};
        ByteMarks set;
        set.alone = random_set(alone, sizes[0]);
        set.first = random_set(first, sizes[1]);
        set.second = random_set(second, sizes[2]);
        const uint8_t* pools[3] = {alone, first, second};
        auto passes_any = [&set](uint8_t v) {
            return byte_set_passes(set.alone, v) || byte_set_passes(set.first, v) || byte_set_passes(set.second, v);
        };

        // Lengths around word edges; the bytes read go one beyond the last word.
        const size_t length = round % 4 == 0 ? 64 * (round % 5) + round % 3 : next_random(x) % 700;
        std::vector<uint8_t> bytes(64 * (length / 64 + 1) + 1);
        for (auto& b : bytes)
            if (next_random(x) % 2) {
                const uint32_t pool = next_random(x) % 3;
                b = pools[pool][next_random(x) % sizes[pool]];
            } else {
                b = static_cast<uint8_t>(next_random(x));
            }
        for (ByteScan scan : scans) {
            std::vector<uint64_t> marks(length / 64 + 1, ~uint64_t{0});
            mark_bytes(scan, marks.data(), bytes.data(), length, set);
            for (size_t k = 0; k < 64 * marks.size(); ++k) {
                const bool expected = k < length && (byte_set_passes(set.alone, bytes[k]) ||
                                                     (byte_set_passes(set.first, bytes[k]) && passes_any(bytes[k + 1])));
                ASSERT_EQ((marks[k / 64] >> (k % 64)) & 1, uint64_t{expected})
                    << "round " << round << ", scan " << static_cast<unsigned>(scan) << ", byte " << k;
            }
        }
    }
}

}  // namespace
