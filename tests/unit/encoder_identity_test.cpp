// Both block encoders against the encoders the writer has always had (bench/*_encode_baseline.h):
// the same returned size and the same coded bytes for every input, so that archives stay
// byte-identical. An encoder's working state is reused from block to block (and a short block
// uses only part of the LZW table), so every case runs through one encoder of each kind after
// blocks of other sizes and contents, never through a fresh one alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../bench/lzw_encode_baseline.h"
#include "../../bench/pair_encode_baseline.h"
#include "ulb/format/format.h"
#include "archive_builder.h"
#include "codec/lzw.h"
#include "codec/pairs.h"

namespace {

constexpr uint8_t DST_FILL = 0xC3;

struct Encoders {
    std::unique_ptr<PairEncoder> pairs = std::make_unique<PairEncoder>();
    std::unique_ptr<LzwEncoder> lzw = std::make_unique<LzwEncoder>();
    std::unique_ptr<baseline::BaselinePairEncoder> old_pairs = std::make_unique<baseline::BaselinePairEncoder>();
    std::unique_ptr<baseline::BaselineLzwEncoder> old_lzw = std::make_unique<baseline::BaselineLzwEncoder>();
};

// The coded bytes count only when the block came out smaller; a block kept as it is leaves dst
// holding nothing that anyone reads.
void expect_same_pairs(Encoders& e, const Bytes& data, unsigned max_passes, const std::string& label) {
    std::vector<uint8_t> now(BLOCK_BUFFER_SIZE, DST_FILL), before(BLOCK_BUFFER_SIZE, DST_FILL);
    const auto length = static_cast<uint16_t>(data.size());
    const uint16_t size = pair_encode_block(*e.pairs, now.data(), data.data(), length, max_passes);
    const uint16_t old_size = baseline::pair_encode_block(*e.old_pairs, before.data(), data.data(), length, max_passes);
    ASSERT_EQ(size, old_size) << "pairs, " << label << ", max_passes " << max_passes;
    if (size < length) {
        ASSERT_EQ(0, std::memcmp(now.data(), before.data(), size)) << "pairs, " << label << ", max_passes " << max_passes;
    }
}

void expect_same_lzw(Encoders& e, const Bytes& data, const std::string& label) {
    std::vector<uint8_t> now(BLOCK_BUFFER_SIZE, DST_FILL), before(BLOCK_BUFFER_SIZE, DST_FILL);
    const auto length = static_cast<uint16_t>(data.size());
    const uint16_t size = lzw_encode_block(*e.lzw, now.data(), data.data(), length);
    const uint16_t old_size = baseline::lzw_encode_block(*e.old_lzw, before.data(), data.data(), length);
    ASSERT_EQ(size, old_size) << "lzw, " << label;
    if (size < length) {
        ASSERT_EQ(0, std::memcmp(now.data(), before.data(), size)) << "lzw, " << label;
    }
}

void expect_same(Encoders& e, const Bytes& data, const std::string& label) {
    expect_same_pairs(e, data, PAIR_MAX_PASSES, label);
    expect_same_lzw(e, data, label);
}

uint32_t next_random(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Bytes drawn from `alphabet` values, each run repeated up to max_run times: small alphabets
// fill the LZW dictionary and give the pair coder long chains, long runs give same-byte pairs.
Bytes random_block(uint32_t& x, size_t length, unsigned alphabet, unsigned max_run) {
    Bytes out;
    while (out.size() < length) {
        const auto b = static_cast<uint8_t>(next_random(x) % alphabet);
        const size_t run = 1 + next_random(x) % max_run;
        out.insert(out.end(), run, b);
    }
    out.resize(length);
    return out;
}

Bytes repeated(const std::string& unit, size_t length) {
    Bytes out;
    while (out.size() < length) out.insert(out.end(), unit.begin(), unit.end());
    out.resize(length);
    return out;
}

Bytes every_byte_value(size_t times) {
    Bytes out;
    for (size_t k = 0; k < times; ++k)
        for (unsigned v = 0; v < 256; ++v) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Code-like bytes: opcodes from a short list among little-endian offsets and zero padding.
Bytes binary_like(size_t length, uint32_t seed) {
    static const uint8_t ops[] = {0x48, 0x89, 0x8B, 0xE8, 0x0F, 0x1F, 0x44, 0xC3, 0x83, 0xFF, 0x74, 0x75};
    uint32_t x = seed | 1;
    Bytes out;
    while (out.size() < length) {
        const uint32_t r = next_random(x);
        switch (r % 4) {
            case 0: out.insert(out.end(), 1 + r % 7, 0); break;
            case 1: for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(r >> (8 * k) & 0x3F)); break;
            default: out.push_back(ops[(r >> 8) % sizeof ops]); break;
        }
    }
    out.resize(length);
    return out;
}

struct Case {
    const char* label;
    Bytes data;
};

std::vector<Case> cases() {
    uint32_t x = 2024;
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"five bytes, the least a pair block takes", bytes_of("aaaaa")},
        {"six bytes", bytes_of("ababab")},
        {"tiny text", bytes_of("the cat sat on the mat")},
        {"every byte value once", every_byte_value(1)},
        {"every byte value 78 times, 19968 bytes", every_byte_value(78)},
        {"run of one byte, 2500", Bytes(2500, 0x20)},
        {"run of one byte, 20000", Bytes(MAX_BLOCK_LENGTH, 0)},
        {"runs of odd and even lengths", repeated("aaab" "aaaab" "bbbbbbbc" "c", 20000)},
        {"word text, 2500", word_text(2500, 7)},
        {"word text, 20000", word_text(MAX_BLOCK_LENGTH, 8)},
        {"repeated phrase, 20000", repeated("xyzzy plugh ", 20000)},
        {"binary-like, 2500", binary_like(2500, 3)},
        {"binary-like, 20000", binary_like(MAX_BLOCK_LENGTH, 4)},
        {"pseudo-random bytes, 2500", pattern_bytes(2500, 5)},
        {"pseudo-random bytes, 20000", pattern_bytes(MAX_BLOCK_LENGTH, 6)},
        {"four values, 20000 (LZW segments)", random_block(x, MAX_BLOCK_LENGTH, 4, 1)},
        {"sixteen values in runs, 20000", random_block(x, MAX_BLOCK_LENGTH, 16, 9)},
        {"two values, 19999", random_block(x, 19999, 2, 3)},
    };
}

TEST(EncoderIdentity, TableOfInputs) {
    Encoders e;
    // Twice over, the second round after every other case has gone through the same encoders.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases()) {
            expect_same(e, c.data, c.label);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(EncoderIdentity, PassLimits) {
    Encoders e;
    const Bytes text = word_text(MAX_BLOCK_LENGTH, 11);
    const Bytes runs = repeated("aaab" "aaaab" "bbbbbbbc" "c", 5000);
    for (unsigned max_passes : {1u, 2u, 17u, 255u, 256u, 1000u}) {
        expect_same_pairs(e, text, max_passes, "word text");
        expect_same_pairs(e, runs, max_passes, "runs");
        if (HasFatalFailure()) return;
    }
}

// Every prefix length of a short text, and lengths around the 2500 to 20000 that the cut search
// codes, with each length cut from a different place.
TEST(EncoderIdentity, Lengths) {
    Encoders e;
    const Bytes text = word_text(MAX_BLOCK_LENGTH, 12);
    for (size_t n = 0; n <= 300; ++n) {
        expect_same(e, Bytes(text.begin(), text.begin() + static_cast<long>(n)), "prefix of " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
    for (size_t n = 2500; n <= MAX_BLOCK_LENGTH; n += 1733) {
        const size_t at = (n * 7) % (MAX_BLOCK_LENGTH - n + 1);
        expect_same(e, Bytes(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + n)),
                    std::to_string(n) + " bytes at " + std::to_string(at));
        if (HasFatalFailure()) return;
    }
}

// Many random blocks of mixed kinds and sizes, one after another through the same encoders, as
// the cut search codes them.
TEST(EncoderIdentity, RandomBlocks) {
    Encoders e;
    uint32_t x = 0x9E3779B9u;
    for (int k = 0; k < 400; ++k) {
        const size_t length = next_random(x) % 4 == 0 ? next_random(x) % 600
                                                        : 2500 + next_random(x) % (MAX_BLOCK_LENGTH - 2500 + 1);
        Bytes data;
        switch (next_random(x) % 5) {
            case 0: data = word_text(length, next_random(x)); break;
            case 1: data = binary_like(length, next_random(x)); break;
            case 2: data = pattern_bytes(length, next_random(x)); break;
            default: data = random_block(x, length, 1 + next_random(x) % 256, 1 + next_random(x) % 12); break;
        }
        expect_same(e, data, "random block " + std::to_string(k));
        if (HasFatalFailure()) return;
    }
}

TEST(EncoderIdentity, MachineFiles) {
    Encoders e;
    const char* paths[] = {"/usr/include/stdio.h", "/usr/share/common-licenses/GPL-3", "/usr/bin/cmake",
                           "/usr/lib/x86_64-linux-gnu/libc.so.6", "/bin/sh"};
    int found = 0;
    for (const char* path : paths) {
        const auto bytes = read_file(path);
        if (!bytes) continue;
        ++found;
        for (size_t length : {size_t{2500}, size_t{7919}, size_t{MAX_BLOCK_LENGTH}}) {
            for (size_t at = 0; at + length <= bytes->size() && at < 200000; at += 3 * length + 1) {
                expect_same(e, Bytes(bytes->begin() + static_cast<long>(at), bytes->begin() + static_cast<long>(at + length)),
                            std::string(path) + " at " + std::to_string(at) + ", " + std::to_string(length) + " bytes");
                if (HasFatalFailure()) return;
            }
        }
    }
    if (found == 0) GTEST_SKIP() << "none of the sample files exists on this machine";
}

}  // namespace
