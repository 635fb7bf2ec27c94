// Pair-substitution blocks: the decoder (groups of passes per scan) against one vector pass per
// scan and the byte-at-a-time baseline, on the same blocks in the same run; and the encoder.
//   decoded MB/s: bytes_per_second; pass data MB/s: pass_bytes (summed over every pass).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

#include "ulb/format/format.h"
#include "codec/pairs.h"
#include "pair_baseline_pass.h"
#include "pair_encode_baseline.h"
#include "../tests/support/pair_chain.h"
#include "bench_files.h"
#include "../tests/support/codec_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct BlockSet {
    std::string source;
    std::vector<Bytes> blocks;    // stored pair blocks
    std::vector<Bytes> inputs;    // what the encoder was given (the decoded blocks)
    size_t decoded_bytes = 0;
    size_t pass_bytes = 0;        // data bytes over all passes of all blocks
    size_t passes = 0;
};

std::vector<std::string> sorted_files(const char* dir, const char* suffix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (dirent* item = readdir(d)) {
            std::string name = item->d_name;
            if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) names.push_back(std::string(dir) + "/" + name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The data length of every pass, found by undoing the block pass by pass.
void measure_passes(BlockSet& set, const Bytes& block) {
    static uint8_t in[BLOCK_BUFFER_SIZE], out[BLOCK_BUFFER_SIZE];
    std::memcpy(in, block.data(), block.size());
    size_t n = block.size();
    const unsigned computed = in[n - 1];
    const size_t trailer = computed ? PAIR_TRAILER_WITH_BASE_SIZE : PAIR_TRAILER_SIZE;
    const unsigned base = computed ? in[n - 2] : 0;
    const unsigned last_pass = in[n - trailer];
    n -= trailer;
    uint8_t* source = in;
    uint8_t* destination = out;
    for (unsigned pass = last_pass + 1; pass-- > 0;) {
        const bool is_computed = pass < computed;
        const size_t d = n - (is_computed ? PAIR_COMPUTED_PARAMS : PAIR_STORED_PARAMS);
        const uint16_t code = is_computed ? static_cast<uint16_t>(base - pass) : source[n - 3];
        set.pass_bytes += d;
        ++set.passes;
        n = pair_decode_pass(destination, source, static_cast<uint16_t>(d), code, source[n - 2], source[n - 1]);
        std::swap(source, destination);
    }
}

// The decoders compared, on the same blocks in the same run.
enum class Decoder {
    FUSED,     // pair_decode_block: groups of passes per scan with this machine's byte scan
    PER_PASS,  // one vector pass per scan, the decoder before groups
    BYTE_AT_A_TIME,
};

uint16_t decode_with(Decoder decoder, uint8_t* out, uint8_t* in, uint16_t length) {
    switch (decoder) {
        case Decoder::FUSED: return pair_decode_block(out, in, length);
        case Decoder::PER_PASS: return pair_decode_block_with(ByteScan::NONE, out, in, length);
        case Decoder::BYTE_AT_A_TIME: break;
    }
    return baseline_pair_decode_block(out, in, length);
}

void add_block(BlockSet& set, const Bytes& block, const Bytes& decoded) {
    static uint8_t in[BLOCK_BUFFER_SIZE], out[BLOCK_BUFFER_SIZE];
    for (Decoder decoder : {Decoder::FUSED, Decoder::PER_PASS, Decoder::BYTE_AT_A_TIME}) {
        std::memcpy(in, block.data(), block.size());
        const uint16_t n = decode_with(decoder, out, in, static_cast<uint16_t>(block.size()));
        if (n != decoded.size() || std::memcmp(out, decoded.data(), n) != 0) {
            std::fprintf(stderr, "bench: a block of %s does not decode back\n", set.source.c_str());
            std::abort();
        }
    }
    set.blocks.push_back(block);
    set.inputs.push_back(decoded);
    set.decoded_bytes += decoded.size();
    measure_passes(set, block);
}

// Blocks of up to MAX_BLOCK_LENGTH bytes of data, coded by the encoder (the blocks it cannot
// shrink are left out: the walker would store them).
BlockSet encoded_set(const std::string& source, const Bytes& data) {
    BlockSet set;
    set.source = source;
    static uint8_t coded[BLOCK_BUFFER_SIZE];
    for (size_t at = 0; at < data.size(); at += MAX_BLOCK_LENGTH) {
        const Bytes input(data.begin() + static_cast<long>(at),
                          data.begin() + static_cast<long>(std::min(data.size(), at + MAX_BLOCK_LENGTH)));
        const uint16_t size = pair_encode_block(test_pair_encoder(), coded, input.data(), static_cast<uint16_t>(input.size()));
        if (size < input.size()) add_block(set, Bytes(coded, coded + size), input);
    }
    return set;
}

const Bytes& text_data() {
    static const Bytes data = [] {
        Bytes data;
        for (const std::string& path : sorted_files("/usr/include", ".h")) {
            const Bytes file = read_prefix(path, 1 << 20);
            data.insert(data.end(), file.begin(), file.end());
            if (data.size() >= (2u << 20)) break;
        }
        data.resize(std::min<size_t>(data.size(), 2u << 20));
        return data;
    }();
    return data;
}

const Bytes& binary_data() {
    static const Bytes data = [] {
        Bytes data = read_prefix("/usr/lib/x86_64-linux-gnu/libc.so.6", 2u << 20);
        if (data.empty()) data = read_prefix("/bin/sh", 2u << 20);
        return data;
    }();
    return data;
}

const BlockSet& text_blocks() {
    static const BlockSet set = encoded_set("/usr/include/*.h", text_data());
    return set;
}

const BlockSet& binary_blocks() {
    static const BlockSet set = encoded_set("libc.so.6", binary_data());
    return set;
}

Bytes finish_chain(Bytes data) {
    data.push_back(255);  // last_pass: 256 passes
    data.push_back(0);    // every code stored
    return data;
}

uint32_t next_random(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The longest-running block: 256 passes, each over 18800 to 20000 data bytes. The data is
// random over 64 byte values; each pass codes its most frequent pair with its rarest byte,
// 256 times over, so every pass sees a dozen or so events per 20000 bytes.
const BlockSet& worst_blocks() {
    static const BlockSet set = [] {
        BlockSet set;
        set.source = "256 passes, most frequent pair, rarest code";
        uint32_t x = 77;
        Bytes original(MAX_BLOCK_LENGTH - 2);
        for (auto& b : original) b = static_cast<uint8_t>(0x20 + next_random(x) % 64);
        Bytes data = original;
        std::vector<unsigned> pairs(65536);
        for (unsigned pass = 0; pass < PAIR_MAX_PASSES; ++pass) {
            unsigned counts[256] = {};
            std::fill(pairs.begin(), pairs.end(), 0);
            for (size_t k = 0; k < data.size(); ++k) {
                ++counts[data[k]];
                if (k + 1 < data.size()) ++pairs[(data[k] << 8) | data[k + 1]];
            }
            unsigned best = 0x0001;
            for (unsigned p = 0; p < 65536; ++p)
                if ((p >> 8) != (p & 0xFF) && pairs[p] > pairs[best]) best = p;
            const auto f = static_cast<uint8_t>(best >> 8), s = static_cast<uint8_t>(best);
            int code = -1;
            for (unsigned c = 0; c < 256; ++c)
                if (c != f && c != s && (code < 0 || counts[c] < counts[code])) code = static_cast<int>(c);
            data = code_one_pass(data, static_cast<uint8_t>(code), f, s);
            if (data.size() > MAX_BLOCK_LENGTH - 2) {
                std::fprintf(stderr, "bench: the worst-case chain outgrew a block\n");
                std::abort();
            }
        }
        add_block(set, finish_chain(data), original);
        return set;
    }();
    return set;
}

// Events everywhere: 6410 times "c f s", and every one of 256 passes codes f s as c; each pass
// turns "c f s" into "f s c" and back, so two bytes in three are events and no length changes.
const BlockSet& dense_blocks() {
    static const BlockSet set = [] {
        BlockSet set;
        set.source = "256 passes, two events in three bytes";
        Bytes original;
        for (int k = 0; k < 6410; ++k) original.insert(original.end(), {0x63, 0x66, 0x73});
        Bytes data = original;
        for (unsigned pass = 0; pass < PAIR_MAX_PASSES; ++pass) data = code_one_pass(data, 0x63, 0x66, 0x73);
        add_block(set, finish_chain(data), original);
        return set;
    }();
    return set;
}

template <Decoder DECODER>
void decode_set(benchmark::State& state, const BlockSet& set) {
    static uint8_t in[BLOCK_BUFFER_SIZE], out[BLOCK_BUFFER_SIZE];
    size_t total = 0;
    for (auto _ : state) {
        for (const Bytes& block : set.blocks) {
            std::memcpy(in, block.data(), block.size());
            total += decode_with(DECODER, out, in, static_cast<uint16_t>(block.size()));
            benchmark::DoNotOptimize(out);
        }
    }
    if (total != set.decoded_bytes * state.iterations()) state.SkipWithError("wrong decoded length");
    state.SetBytesProcessed(static_cast<int64_t>(set.decoded_bytes * state.iterations()));
    state.counters["pass_bytes"] = benchmark::Counter(static_cast<double>(set.pass_bytes),
                                                      benchmark::Counter::kIsIterationInvariantRate,
                                                      benchmark::Counter::kIs1024);
    state.counters["blocks"] = static_cast<double>(set.blocks.size());
    state.counters["passes_per_block"] =
        set.blocks.empty() ? 0.0 : static_cast<double>(set.passes) / static_cast<double>(set.blocks.size());
    state.SetLabel(set.source);
}

void encode_set(benchmark::State& state, const BlockSet& set) {
    static uint8_t coded[BLOCK_BUFFER_SIZE];
    size_t input_bytes = 0, coded_bytes = 0;
    for (const Bytes& input : set.inputs) input_bytes += input.size();
    for (const Bytes& block : set.blocks) coded_bytes += block.size();
    for (auto _ : state) {
        for (const Bytes& input : set.inputs) {
            benchmark::DoNotOptimize(pair_encode_block(test_pair_encoder(), coded, input.data(), static_cast<uint16_t>(input.size())));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(input_bytes * state.iterations()));
    state.counters["coded_percent"] = input_bytes ? 100.0 * static_cast<double>(coded_bytes) / static_cast<double>(input_bytes) : 0;
    state.SetLabel(set.source);
}

#define PAIR_DECODE_BENCHMARKS(name, blocks, unit)                                              \
    void BM_decode_##name##_fused(benchmark::State& s) { decode_set<Decoder::FUSED>(s, blocks()); } \
    void BM_decode_##name##_per_pass(benchmark::State& s) { decode_set<Decoder::PER_PASS>(s, blocks()); } \
    void BM_decode_##name##_byte_at_a_time(benchmark::State& s) {                                 \
        decode_set<Decoder::BYTE_AT_A_TIME>(s, blocks());                                         \
    }                                                                                             \
    BENCHMARK(BM_decode_##name##_fused)->Unit(unit);                                              \
    BENCHMARK(BM_decode_##name##_per_pass)->Unit(unit);                                           \
    BENCHMARK(BM_decode_##name##_byte_at_a_time)->Unit(unit);

PAIR_DECODE_BENCHMARKS(worst, worst_blocks, benchmark::kMicrosecond)
PAIR_DECODE_BENCHMARKS(dense, dense_blocks, benchmark::kMicrosecond)
PAIR_DECODE_BENCHMARKS(text, text_blocks, benchmark::kMillisecond)
PAIR_DECODE_BENCHMARKS(binary, binary_blocks, benchmark::kMillisecond)

void BM_encode_text(benchmark::State& s) { encode_set(s, text_blocks()); }
void BM_encode_binary(benchmark::State& s) { encode_set(s, binary_blocks()); }

BENCHMARK(BM_encode_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_binary)->Unit(benchmark::kMillisecond);

// The encoder against the one the writer had before (bench/pair_encode_baseline.h) on blocks of
// the sizes that the cut search codes by the thousand: the first MB of each kind of data cut into
// blocks of 2500 and of 20000 bytes, every block coded whether it shrinks or not.
std::vector<Bytes> cut_blocks(const Bytes& data, size_t size) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at + size <= std::min<size_t>(data.size(), 1u << 20); at += size)
        blocks.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
    return blocks;
}

enum class Encoder { PROGRAM, BASELINE };

template <Encoder ENCODER>
void encode_cut(benchmark::State& state, const Bytes& data, size_t size) {
    static const auto old_state = std::make_unique<baseline::BaselinePairEncoder>();
    const std::vector<Bytes> blocks = cut_blocks(data, size);
    if (blocks.empty()) {
        state.SkipWithError("no data of this kind on the machine");
        return;
    }
    static uint8_t coded[BLOCK_BUFFER_SIZE];
    size_t coded_bytes = 0;
    for (auto _ : state) {
        coded_bytes = 0;
        for (const Bytes& block : blocks) {
            const auto length = static_cast<uint16_t>(block.size());
            const uint16_t n = ENCODER == Encoder::PROGRAM
                                   ? pair_encode_block(test_pair_encoder(), coded, block.data(), length)
                                   : baseline::pair_encode_block(*old_state, coded, block.data(), length);
            coded_bytes += n;
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(blocks.size() * size * state.iterations()));
    state.counters["blocks"] = static_cast<double>(blocks.size());
    state.counters["coded_percent"] = 100.0 * static_cast<double>(coded_bytes) / static_cast<double>(blocks.size() * size);
}

#define PAIR_ENCODE_BENCHMARKS(name, data, size)                                                         \
    void BM_encode_##name##_##size(benchmark::State& s) { encode_cut<Encoder::PROGRAM>(s, data(), size); } \
    void BM_encode_##name##_##size##_baseline(benchmark::State& s) {                                   \
        encode_cut<Encoder::BASELINE>(s, data(), size);                                                \
    }                                                                                                  \
    BENCHMARK(BM_encode_##name##_##size)->Unit(benchmark::kMillisecond);                               \
    BENCHMARK(BM_encode_##name##_##size##_baseline)->Unit(benchmark::kMillisecond);

PAIR_ENCODE_BENCHMARKS(text, text_data, 2500)
PAIR_ENCODE_BENCHMARKS(text, text_data, 20000)
PAIR_ENCODE_BENCHMARKS(binary, binary_data, 2500)
PAIR_ENCODE_BENCHMARKS(binary, binary_data, 20000)

}  // namespace
