// The pair-substitution encoder: every block it makes decodes back to its input (the decoder
// refuses any block that is not well-formed), it stays inside dst, counts runs exactly, and
// codes the same from several threads at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ulb/format/format.h"
#include "archive_builder.h"
#include "codec/pairs.h"
#include "codec_state.h"

namespace {

constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0x5A;

struct Coded {
    uint16_t size;
    Bytes block;  // empty unless size < length
};

Coded encode(const Bytes& data) {
    std::vector<uint8_t> dst(BLOCK_BUFFER_SIZE + GUARD, GUARD_BYTE);
    const auto length = static_cast<uint16_t>(data.size());
    const uint16_t size = pair_encode_block(test_pair_encoder(), dst.data(), data.data(), length);
    for (size_t k = BLOCK_BUFFER_SIZE; k < dst.size(); ++k)
        EXPECT_EQ(dst[k], GUARD_BYTE) << "written beyond dst at " << k;
    EXPECT_LE(size, length);
    if (size >= length) return {size, {}};
    return {size, Bytes(dst.begin(), dst.begin() + size)};
}

std::optional<Bytes> decode(const Bytes& block) {
    std::vector<uint8_t> in(BLOCK_BUFFER_SIZE), out(BLOCK_BUFFER_SIZE);
    std::memcpy(in.data(), block.data(), block.size());
    const uint16_t n = pair_decode_block(out.data(), in.data(), static_cast<uint16_t>(block.size()));
    if (n == DECODE_REJECTED) return std::nullopt;
    return Bytes(out.begin(), out.begin() + n);
}

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t k = 0; k + 1 < text.size(); k += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(k, 2), nullptr, 16)));
    return out;
}

Bytes repeat(const std::string& unit, size_t length) {
    Bytes out;
    while (out.size() < length) out.insert(out.end(), unit.begin(), unit.end());
    out.resize(length);
    return out;
}

// English-like text from a fixed word list, deterministic.
Bytes words(size_t length, uint32_t seed) {
    static const char* const list[] = {"the ", "pair ", "of ", "archive ", "block ", "and ",
                                       "code ", "byte ", "pass ", "is ", "a ", "to ", "in ",
                                       "extractor, ", "data. ", "Each ", "writer\n", "table "};
    Bytes out;
    const Bytes noise = pattern_bytes(length, seed);
    for (size_t k = 0; out.size() < length; ++k) {
        const char* w = list[noise[k % noise.size()] % (sizeof list / sizeof list[0])];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(length);
    return out;
}

// Every byte value but `rare` eight times, then body, where `rare` stands at the crafted
// spots only: it is the rarest byte, so the first pass takes it as its code and must escape it.
Bytes rarest_in(uint8_t rare, const Bytes& body) {
    Bytes out;
    for (unsigned v = 0; v < 256; ++v)
        if (v != rare) out.insert(out.end(), 8, static_cast<uint8_t>(v));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Up to MAX_BLOCK_LENGTH bytes from a file of this machine, or nothing.
Bytes machine_file(const char* path, size_t offset) {
    const auto bytes = read_file(path);
    if (!bytes || bytes->size() <= offset) return {};
    const size_t n = std::min<size_t>(MAX_BLOCK_LENGTH, bytes->size() - offset);
    return Bytes(bytes->begin() + static_cast<long>(offset), bytes->begin() + static_cast<long>(offset + n));
}

TEST(PairEncode, EveryBlockDecodesToItsInput) {
    struct Case {
        const char* label;
        std::function<Bytes(size_t)> make;
    } cases[] = {
        {"random bytes", [](size_t n) { return pattern_bytes(n, 3); }},
        {"one byte repeated", [](size_t n) { return Bytes(n, 0x61); }},
        {"zeros", [](size_t n) { return Bytes(n, 0); }},
        {"runs of every length", [](size_t n) {
             Bytes out;
             for (size_t run = 1; out.size() < n; ++run) out.insert(out.end(), run % 23 + 1, static_cast<uint8_t>(run % 3));
             out.resize(n);
             return out;
         }},
        {"a short period", [](size_t n) { return repeat("abcabd", n); }},
        {"four-byte alphabet", [](size_t n) {
             Bytes out = pattern_bytes(n, 9);
             for (auto& b : out) b = static_cast<uint8_t>("ab\x80\x02"[b % 4]);
             return out;
         }},
        {"English-like text", [](size_t n) { return words(n, 5); }},
        // The first pass codes "ab" (or "aa") with 0x07, which occurs only where shown.
        {"pair_first before the escaped code", [](size_t n) {
             return rarest_in(0x07, cat({repeat("ab", n), bytes_of("a\x07" "ab\x07")}));
         }},
        {"pair_first at the end", [](size_t n) { return rarest_in(0x07, cat({bytes_of("\x07"), repeat("ab", n), bytes_of("a")})); }},
        {"pair_second before the code", [](size_t n) { return rarest_in(0x07, cat({repeat("ab", n), bytes_of("b\x07" "b\x07")})); }},
        // A lone a before 0x07: that code cannot stand for "aa", some other must.
        {"a lone a before the rarest byte", [](size_t n) {
             return rarest_in(0x07, cat({repeat("aaaaab", n), bytes_of("xa\x07" "aaa\x07")}));
         }},
        {"odd runs of a before the escaped code", [](size_t n) {
             return rarest_in(0x07, cat({repeat("aaaaab", n), bytes_of("aaa\x07" "aaaaa\x07" "\x07" "aa\x07")}));
         }},
        {"every byte value in turn", [](size_t n) {
             Bytes out(n);
             for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(k * 7 + k / 256);
             return out;
         }},
    };
    const size_t lengths[] = {0, 1, 5, 6, 7, 31, 300, 4099, 19999, MAX_BLOCK_LENGTH};
    for (const auto& c : cases) {
        for (size_t length : lengths) {
            Bytes data = c.make(length);
            // Cut from the middle, so that crafted ends stay.
            if (data.size() > MAX_BLOCK_LENGTH) data.erase(data.begin() + 2100, data.begin() + 2100 + static_cast<long>(data.size() - MAX_BLOCK_LENGTH));
            const Coded coded = encode(data);
            if (coded.size < data.size()) {
                EXPECT_EQ(decode(coded.block), data) << c.label << ", " << data.size() << " bytes";
            } else {
                EXPECT_EQ(coded.size, data.size()) << c.label;
            }
        }
    }
}

TEST(PairEncode, MachineFilesDecodeToTheirInput) {
    const char* paths[] = {"/usr/include/stdio.h", "/usr/share/common-licenses/GPL-3",
                           "/usr/bin/cmake", "/usr/lib/x86_64-linux-gnu/libc.so.6", "/bin/sh"};
    int found = 0;
    for (const char* path : paths) {
        for (size_t offset : {size_t{0}, size_t{40000}}) {
            const Bytes data = machine_file(path, offset);
            if (data.empty()) continue;
            ++found;
            const Coded coded = encode(data);
            if (coded.size < data.size()) {
                EXPECT_EQ(decode(coded.block), data) << path << " at " << offset;
            }
        }
    }
    if (found == 0) GTEST_SKIP() << "none of the sample files exists on this machine";
}

TEST(PairEncode, CountsRunsExactlyAndComputesLeadingCodes) {
    // 16 bytes "ab": pass 0 codes "ab" as FF (the top of the longest run of absent values);
    // pass 1 codes the run of eight FF as four FE (a run of k counts k / 2); FE FE would save
    // nothing more. Both codes are computed from base FF.
    // 17 bytes "a": the odd run keeps one a in front of its eight codes.
    struct Case {
        const char* label;
        Bytes data;
        const char* block;
    } cases[] = {
        {"ab eight times", repeat("ab", 16), "FE FE FE FE 61 62 FF FF 01 FF 02"},
        {"a seventeen times", Bytes(17, 0x61), "61 FE FE FE FE 61 61 FF FF 01 FF 02"},
    };
    for (const auto& c : cases) {
        const Coded coded = encode(c.data);
        EXPECT_EQ(coded.block, hex(c.block)) << c.label;
        EXPECT_EQ(decode(coded.block), c.data) << c.label;
    }
}

struct PassView {
    Bytes input;  // what the encoder's pass was given
    uint8_t code, first, second;
    bool computed;
};

// A block undone pass by pass, in coding order (pass 0 first); the last entry's input is the
// data that the block stores, with no pass.
std::vector<PassView> unwind(const Bytes& block) {
    std::vector<uint8_t> a(BLOCK_BUFFER_SIZE), b(BLOCK_BUFFER_SIZE);
    std::memcpy(a.data(), block.data(), block.size());
    size_t n = block.size();
    const unsigned computed = a[n - 1];
    const size_t trailer = computed ? 3 : 2;
    const unsigned base = computed ? a[n - 2] : 0;
    const unsigned last_pass = a[n - trailer];
    n -= trailer;
    uint8_t* source = a.data();
    uint8_t* destination = b.data();
    std::vector<PassView> passes(last_pass + 2);
    passes[last_pass + 1].input.assign(source, source + n);
    for (unsigned pass = last_pass + 1; pass-- > 0;) {
        PassView& view = passes[pass];
        view.computed = pass < computed;
        const size_t d = n - (view.computed ? 2 : 3);
        view.code = view.computed ? static_cast<uint8_t>(base - pass) : source[n - 3];
        view.first = source[n - 2];
        view.second = source[n - 1];
        n = pair_decode_pass(destination, source, static_cast<uint16_t>(d), view.code, view.first, view.second);
        view.input.assign(destination, destination + n);
        std::swap(source, destination);
    }
    return passes;
}

// Pairs a pass would replace: adjacent occurrences, and k / 2 for a run of k equal bytes.
std::vector<unsigned> pair_counts(const Bytes& data) {
    std::vector<unsigned> counts(65536);
    for (size_t k = 0; k + 1 < data.size(); ++k) {
        if (data[k] != data[k + 1]) {
            ++counts[(data[k] << 8) | data[k + 1]];
            continue;
        }
        size_t run = 2;
        while (k + run < data.size() && data[k + run] == data[k]) ++run;
        counts[data[k] * 257u] += static_cast<unsigned>(run / 2);
        k += run - 2;  // the last byte of the run still pairs with what follows
    }
    return counts;
}

// Each pass codes a pair of the highest count with a code of the lowest count (a computed
// code may cost one escape more: it saves its parameter byte), saves bytes, and the block ends
// when no pass saves any more.
TEST(PairEncode, EachPassCodesTheMostFrequentPairWithTheRarestByte) {
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"English-like text", words(MAX_BLOCK_LENGTH, 2)},
        {"runs of every length", [] {
             Bytes out;
             for (size_t run = 1; out.size() < 9000; ++run) out.insert(out.end(), run % 29 + 1, static_cast<uint8_t>(run % 5));
             return out;
         }()},
    };
    for (const char* path : {"/usr/include/stdlib.h", "/bin/sh"}) {
        const Bytes data = machine_file(path, 0);
        if (!data.empty()) inputs.push_back({path, data});
    }
    for (const auto& [label, data] : inputs) {
        const Coded coded = encode(data);
        ASSERT_LT(coded.size, data.size()) << label;
        const std::vector<PassView> passes = unwind(coded.block);
        ASSERT_EQ(passes.front().input, data) << label;
        for (size_t j = 0; j < passes.size(); ++j) {
            const Bytes& input = passes[j].input;
            const std::vector<unsigned> counts = pair_counts(input);
            unsigned occurs[256] = {};
            for (uint8_t b : input) ++occurs[b];
            const unsigned rarest = *std::min_element(occurs, occurs + 256);
            const unsigned most = *std::max_element(counts.begin(), counts.end());
            if (j + 1 == passes.size()) {
                // No further pass: none saves with a stored code (nor with a computed one).
                if (passes.size() - 1 < PAIR_MAX_PASSES) {
                    EXPECT_LE(static_cast<int>(most) - static_cast<int>(rarest) - 3, 0) << label;
                }
                break;
            }
            const PassView& pass = passes[j];
            const unsigned chosen = counts[(pass.first << 8) | pass.second];
            EXPECT_EQ(chosen, most) << label << ", pass " << j;
            EXPECT_LE(occurs[pass.code], rarest + (pass.computed ? 1 : 0)) << label << ", pass " << j;
            const int params = pass.computed ? 2 : 3;
            EXPECT_GT(static_cast<int>(chosen) - static_cast<int>(occurs[pass.code]) - params, 0) << label << ", pass " << j;
            EXPECT_EQ(passes[j + 1].input.size(), input.size() - chosen + occurs[pass.code] + params) << label;
        }
    }
}

TEST(PairEncode, KeepsBlocksItCannotShrinkAndShrinksText) {
    EXPECT_EQ(encode(pattern_bytes(MAX_BLOCK_LENGTH, 11)).size, MAX_BLOCK_LENGTH);
    EXPECT_EQ(encode(bytes_of("aaaaa")).size, 5);  // five bytes are the smallest block
    EXPECT_EQ(encode(bytes_of("aaaaaa")).size, 6);
    const Bytes text = words(MAX_BLOCK_LENGTH, 1);
    const Coded coded = encode(text);
    EXPECT_LT(coded.size, text.size() / 2) << "18 words in 20000 bytes";
}

TEST(PairEncode, ThreadsCodeIndependently) {
    std::vector<Bytes> inputs;
    for (uint32_t k = 0; k < 8; ++k) inputs.push_back(k % 2 ? words(MAX_BLOCK_LENGTH, k) : repeat("xyzzy" + std::to_string(k), 15000));
    std::vector<Bytes> alone;
    for (const Bytes& data : inputs) alone.push_back(encode(data).block);
    std::vector<std::vector<Bytes>> together(inputs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < inputs.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> dst(BLOCK_BUFFER_SIZE);
            for (int round = 0; round < 5; ++round) {
                const uint16_t size = pair_encode_block(test_pair_encoder(), dst.data(), inputs[t].data(), static_cast<uint16_t>(inputs[t].size()));
                together[t].push_back(Bytes(dst.begin(), dst.begin() + size));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < inputs.size(); ++t) {
        ASSERT_FALSE(alone[t].empty());
        for (const Bytes& block : together[t]) EXPECT_EQ(block, alone[t]) << "input " << t;
    }
}

}  // namespace
