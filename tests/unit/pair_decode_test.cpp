// The pair-substitution decoder: fixed vectors, pass counts, refusals with guard zones around
// both buffers, and agreement with a straightforward byte-at-a-time model on random blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ulb/format/format.h"
#include "archive_builder.h"
#include "codec/pairs.h"
#include "pair_chain.h"
#include "codec_state.h"

namespace {

constexpr size_t GUARD = 256;
constexpr uint8_t GUARD_BYTE = 0xA5;

// in_block and out_block between guard zones; both filled with junk so that nothing depends
// on what lies behind the stored bytes.
struct GuardedBuffers {
    std::vector<uint8_t> memory = std::vector<uint8_t>(3 * GUARD + 2 * BLOCK_BUFFER_SIZE, GUARD_BYTE);
    uint8_t* in() { return memory.data() + GUARD; }
    uint8_t* out() { return memory.data() + 2 * GUARD + BLOCK_BUFFER_SIZE; }
    bool guards_intact() const {
        for (size_t zone : {size_t{0}, GUARD + BLOCK_BUFFER_SIZE, 2 * GUARD + 2 * BLOCK_BUFFER_SIZE})
            for (size_t k = 0; k < GUARD; ++k)
                if (memory[zone + k] != GUARD_BYTE) return false;
        return true;
    }
};

// Decodes twice: between guard zones, which catch any write outside the buffers, and in two
// heap blocks of exactly BLOCK_BUFFER_SIZE bytes, where a sanitizer build also catches reads.
std::optional<Bytes> decode(const Bytes& stored) {
    GuardedBuffers buffers;
    std::memcpy(buffers.in(), stored.data(), stored.size());
    const uint16_t n =
        pair_decode_block(buffers.out(), buffers.in(), static_cast<uint16_t>(stored.size()));
    EXPECT_TRUE(buffers.guards_intact()) << "written outside the buffers";

    const std::unique_ptr<uint8_t[]> in(new uint8_t[BLOCK_BUFFER_SIZE]);
    const std::unique_ptr<uint8_t[]> out(new uint8_t[BLOCK_BUFFER_SIZE]);
    std::memset(in.get(), 0x41, BLOCK_BUFFER_SIZE);  // plain bytes: a stray scan runs off the end
    std::memcpy(in.get(), stored.data(), stored.size());
    EXPECT_EQ(pair_decode_block(out.get(), in.get(), static_cast<uint16_t>(stored.size())), n);

    if (n == DECODE_REJECTED) return std::nullopt;
    EXPECT_LE(n, BLOCK_BUFFER_SIZE);
    return Bytes(buffers.out(), buffers.out() + n);
}

// The block algorithm one byte at a time on growing vectors, refusing what is not well-formed.
std::optional<Bytes> model_decode(const Bytes& stored) {
    if (stored.empty()) return std::nullopt;
    const unsigned computed = stored.back();
    const size_t trailer = computed ? 3 : 2;
    if (stored.size() < trailer) return std::nullopt;
    const unsigned base = computed ? stored[stored.size() - 2] : 0;
    const unsigned last_pass = stored[stored.size() - trailer];
    Bytes input(stored.begin(), stored.end() - static_cast<long>(trailer));
    for (int pass = static_cast<int>(last_pass); pass >= 0; --pass) {
        const bool is_computed = static_cast<unsigned>(pass) < computed;
        const size_t params = is_computed ? 2 : 3;
        if (input.size() < params) return std::nullopt;
        const size_t d = input.size() - params;
        const uint8_t second = input[d + params - 1], first = input[d + params - 2];
        if (is_computed && static_cast<unsigned>(pass) > base) return std::nullopt;
        const uint8_t code = is_computed ? static_cast<uint8_t>(base - static_cast<unsigned>(pass)) : input[d];
        if (d > MAX_BLOCK_LENGTH || code == first) return std::nullopt;
        if (code == second && d > 0 && input[d - 1] == first) return std::nullopt;
        Bytes output;
        for (size_t i = 0; i < d;) {
            const uint8_t b = input[i];
            const uint8_t next = i + 1 < d ? input[i + 1] : code;
            if (b == code) {
                output.push_back(first);
                output.push_back(second);
                i += 1;
            } else if (b == first && next == second) {
                output.push_back(code);
                i += 2;
            } else {
                output.push_back(b);
                i += 1;
            }
        }
        if (output.size() > BLOCK_BUFFER_SIZE || output.size() > 2 * d) return std::nullopt;
        input = output;
    }
    return input;
}

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t k = 0; k + 1 < text.size(); k += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(k, 2), nullptr, 16)));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(PairDecode, FixedVectors) {
    struct Case {
        const char* label;
        const char* stored;
        const char* decoded;
    } cases[] = {
        {"each pair code becomes the pair", "80 80 63 80 61 62 00 00", "61 62 61 62 63"},
        {"the pair in the data stands for the pair code", "80 61 62 63 80 61 62 00 00", "61 62 80 63"},
        {"output shorter than the data", "61 62 61 62 80 61 62 00 00", "80 80"},
        {"pair_first before the pair code stays, the code expands", "61 80 80 61 62 00 00", "61 61 62"},
        {"pair_first in the last position meets the sentinel", "63 61 80 61 62 00 00", "63 61"},
        {"pair_first equal to pair_second", "90 90 90 91 90 90 00 00", "91 90"},
        {"pair_second equal to the pair code is used up", "61 80 63 80 61 80 00 00", "80 63"},
        {"two computed passes, final copy", "FE FE 61 62 FF 63 01 FF 02", "61 62 63 61 62 63"},
        {"computed_pair_codes above last_pass + 1", "FE FE 61 62 FF 63 01 FF 05", "61 62 63 61 62 63"},
        {"three passes, two stored and one computed", "91 90 92 91 90 90 92 61 62 02 90 01",
         "61 62 61 62 61 62"},
        {"empty output, stored code", "80 61 62 00 00", ""},
        {"empty output, computed code", "61 62 00 FF 01", ""},
        {"computed code 0 is the last one allowed", "41 00 61 62 00 00 01", "41 61 62"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(hex(c.stored)), hex(c.decoded)) << c.label;
        EXPECT_EQ(model_decode(hex(c.stored)), hex(c.decoded)) << c.label << " (model)";
    }
}

// A block of the given passes over data; the first computed_passes compute their codes from
// base 0xFF. Each pass codes a pair that occurs in its input.
Bytes chain(const Bytes& data, unsigned passes, unsigned computed_passes) {
    Bytes current = data;
    for (unsigned pass = 0; pass < passes; ++pass) {
        const bool computed = pass < computed_passes;
        uint8_t c = computed ? static_cast<uint8_t>(0xFF - pass) : static_cast<uint8_t>(pass * 97 + 13);
        size_t at = (pass * 7919) % (current.size() - 1);
        // Find a pair f s with f != s, neither of them c; move c for stored passes if needed.
        for (size_t tries = 0;; ++tries, at = (at + 1) % (current.size() - 1)) {
            uint8_t f = current[at], s = current[at + 1];
            if (f != s && f != c && s != c) {
                current = code_one_pass(current, c, f, s, computed);
                break;
            }
            if (!computed && tries % 2 == 1) ++c;
        }
    }
    current.push_back(static_cast<uint8_t>(passes - 1));
    if (computed_passes) {
        current.push_back(0xFF);
        current.push_back(static_cast<uint8_t>(computed_passes));
    } else {
        current.push_back(0);
    }
    return current;
}

TEST(PairDecode, UndoesOneTo256Passes) {
    const Bytes text = bytes_of("Ten pairs of shoes, three pairs of socks and a pair of gloves.");
    struct Case {
        const char* label;
        unsigned passes;
        unsigned computed;
    } cases[] = {
        {"last_pass 0, stored code", 1, 0},
        {"last_pass 0, computed code", 1, 1},
        {"two passes: even, final copy", 2, 0},
        {"three passes: odd, no copy", 3, 2},
        {"255 passes, the first 100 computed", 255, 100},
        {"256 passes, stored codes", 256, 0},
        {"256 passes, 255 computed (the most one byte counts)", 256, 255},
    };
    for (const auto& c : cases) {
        const Bytes block = chain(text, c.passes, c.computed);
        ASSERT_LE(block.size(), MAX_BLOCK_LENGTH) << c.label;
        EXPECT_EQ(decode(block), text) << c.label;
        EXPECT_EQ(model_decode(block), text) << c.label << " (model)";
    }
}

// One pass: data (with a stored code 80, pair 61 62) and the trailer.
Bytes one_pass(const Bytes& data) { return cat({data, hex("80 61 62 00 00")}); }

TEST(PairDecode, RefusesMalformedBlocksAndStaysInsideItsBuffers) {
    struct Case {
        const char* label;
        Bytes stored;
        std::optional<size_t> decoded_length;  // nullopt: refused
    } cases[] = {
        {"a lone computed_pair_codes byte 0", hex("00"), std::nullopt},
        {"shorter than the trailer with pair_code_base", hex("05 01"), std::nullopt},
        {"trailer but no room for the stored parameters", hex("61 62 00 00"), std::nullopt},
        {"trailer but no room for the computed parameters", hex("62 00 FF 01"), std::nullopt},
        {"pass output shorter than the next parameters", hex("41 42 80 61 62 01 00"), std::nullopt},
        {"computed pair code below 0", hex("41 61 62 01 00 02"), std::nullopt},
        {"pair code equal to pair_first", hex("41 80 80 62 00 00"), std::nullopt},
        {"sentinel taken as the pair's second byte", hex("41 61 80 61 80 00 00"), std::nullopt},
        // Pass 1 expands 10001 codes to 20002 bytes plus one, so pass 0 (computed) would
        // start from 20001 data bytes; one code less is the longest allowed data.
        {"pass data of 20001 bytes",
         cat({Bytes(10001, 0x80), hex("78 80 61 62 01 B0 01")}), std::nullopt},
        {"pass data of exactly 20000 bytes",
         cat({Bytes(10000, 0x80), hex("78 79 80 61 62 01 B0 01")}), 20000},
        // 19995 codes would write 39990 bytes: the pass must stop at the end of out_block.
        {"output far beyond out_block", one_pass(Bytes(19995, 0x80)), std::nullopt},
        // 262 codes and 19733 plain bytes: 20257 output bytes, exactly a buffer; one more code
        // does not fit.
        {"output of exactly BLOCK_BUFFER_SIZE",
         one_pass(cat({Bytes(19733, 0x41), Bytes(262, 0x80)})), BLOCK_BUFFER_SIZE},
        {"output one byte beyond BLOCK_BUFFER_SIZE",
         one_pass(cat({Bytes(19732, 0x41), Bytes(263, 0x80)})), std::nullopt},
        {"output beyond the buffer, codes spread out", one_pass([] {
             Bytes data(19995, 0x41);
             for (size_t k = 0; k < data.size(); k += 70) data[k] = 0x80;  // 286 codes
             return data;
         }()), std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.stored.size(), MAX_BLOCK_LENGTH) << c.label;
        const auto decoded = decode(c.stored);
        EXPECT_EQ(decoded.has_value(), c.decoded_length.has_value()) << c.label;
        if (decoded && c.decoded_length) {
            EXPECT_EQ(decoded->size(), *c.decoded_length) << c.label;
            EXPECT_EQ(decoded, model_decode(c.stored)) << c.label;
        }
        EXPECT_EQ(model_decode(c.stored).has_value(), c.decoded_length.has_value()) << c.label << " (model)";
    }
}

// Random blocks over a four-byte alphabet (events everywhere, every refusal reachable), long
// single passes whose output lands near the end of out_block, and damaged coded blocks.
TEST(PairDecode, AgreesWithTheByteAtATimeModel) {
    uint32_t x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const uint8_t alphabet[4] = {0x61, 0x62, 0x80, 0x02};
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes block(1 + next() % 60);
        for (auto& b : block) b = alphabet[next() % 4];
        // The trailer: up to four passes, codes stored, computed or mixed.
        const uint8_t computed[4] = {0, 1, 2, 9};
        block.push_back(static_cast<uint8_t>(next() % 4));
        block.push_back(computed[next() % 4]);
        if (block.back() != 0) block.insert(block.end() - 1, alphabet[next() % 4]);
        ASSERT_EQ(decode(block), model_decode(block)) << "round " << round;
        accepted += model_decode(block).has_value();
    }
    EXPECT_GT(accepted, 1000);  // the rounds reach well-formed blocks, not only refusals

    for (int round = 0; round < 60; ++round) {
        // 19995 data bytes with about 262 codes: output around 20257 bytes, so the vector loop
        // hands over to the careful tail at varying points.
        Bytes data(19995);
        for (auto& b : data) {
            const uint32_t r = next() % 1000;
            b = r < 13 ? 0x80 : r < 20 ? 0x61 : r < 27 ? 0x62 : static_cast<uint8_t>(0x30 + r % 40);
        }
        const Bytes block = one_pass(data);
        ASSERT_EQ(decode(block), model_decode(block)) << "long round " << round;
    }

    Bytes text;
    for (int k = 0; k < 400; ++k) text = cat({text, bytes_of("pairs of pairs, " + std::to_string(k) + "; ")});
    text.resize(8000);
    uint8_t coded[BLOCK_BUFFER_SIZE];
    const uint16_t size = pair_encode_block(test_pair_encoder(), coded, text.data(), static_cast<uint16_t>(text.size()));
    ASSERT_LT(size, text.size());
    const Bytes good(coded, coded + size);
    ASSERT_EQ(decode(good), text);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = good;
        for (uint32_t k = 0, edits = 1 + next() % 3; k < edits; ++k)
            damaged[damaged.size() - 1 - next() % (round % 2 ? 8 : damaged.size())] = static_cast<uint8_t>(next());
        ASSERT_EQ(decode(damaged), model_decode(damaged)) << "damaged round " << round;
    }
}

}  // namespace
