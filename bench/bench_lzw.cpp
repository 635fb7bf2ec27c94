// LZW block coding on 20000-byte blocks cut from this machine's files: C headers (text) and
// programs (binary). Throughput is counted in decoded bytes, for the encoder too. The classic
// prefix-chain decoder runs on the same streams as the yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ulb/format/format.h"
#include "codec/lzw.h"
#include "lzw_baseline_decode.h"
#include "lzw_encode_baseline.h"
#include "bench_files.h"
#include "../tests/support/codec_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 20000-byte cut gives 52 whole blocks (1040000 of 1048576 bytes), the 2500-byte cut 419.
constexpr size_t CORPUS_BYTES = 1u << 20;  // per kind: about 52 blocks

// Files under root in sorted path order, whole (text) or their first bytes (binaries), until
// the corpus holds CORPUS_BYTES; then cut into blocks of MAX_BLOCK_LENGTH.
std::vector<Bytes> blocks_from(const char* root, bool recursive, const char* extension,
                               size_t per_file, size_t block_size = MAX_BLOCK_LENGTH) {
    // The paths are gathered first and the files read later, so that sorting can fix the order
    // before the size limit decides which files are used.
    std::vector<std::filesystem::path> paths;
    // Given an error_code, the iterator constructors yield the end iterator instead of throwing,
    // so an absent root gives no paths and in the end no blocks. The benchmarks then skip
    // themselves.
    std::error_code error;
    auto take = [&](const std::filesystem::directory_entry& entry) {
        if (!entry.is_regular_file(error)) return;
        // The extension is compared with its dot, as in ".h"; a null extension takes files of
        // every name.
        if (extension && entry.path().extension() != extension) return;
        paths.push_back(entry.path());
    };
    if (recursive) {
        for (auto& entry : std::filesystem::recursive_directory_iterator(root, error)) take(entry);
    } else {
        for (auto& entry : std::filesystem::directory_iterator(root, error)) take(entry);
    }
    // Directory iteration has no specified order. Sorting makes the corpus the same from run to
    // run as long as the files stay the same.
    std::sort(paths.begin(), paths.end());
    Bytes corpus;
    for (const auto& path : paths) {
        // Checked before each read, so the last file may carry the corpus past CORPUS_BYTES; the
        // cut below ignores the excess.
        if (corpus.size() >= CORPUS_BYTES) break;
        Bytes bytes = read_prefix(path, per_file);
        corpus.insert(corpus.end(), bytes.begin(), bytes.end());
    }
    std::vector<Bytes> blocks;
    // Only whole blocks are cut and a shorter tail is dropped. With a full corpus and 20000-byte
    // blocks the last one starts at 1020000, since 1040000 + 20000 would pass 1048576.
    for (size_t at = 0; at + block_size <= std::min(corpus.size(), CORPUS_BYTES); at += block_size)
        blocks.emplace_back(corpus.begin() + at, corpus.begin() + at + block_size);
    return blocks;
}

// Built on the first call and then shared by reference, so a run that filters out the text
// benchmarks never reads these files.
const std::vector<Bytes>& text_blocks() {
    static std::vector<Bytes> blocks = blocks_from("/usr/include", true, ".h", 1u << 20);
    return blocks;
}

// The same data cut into 2500-byte blocks, the shortest that the cut search codes.
const std::vector<Bytes>& short_text_blocks() {
    static std::vector<Bytes> blocks = blocks_from("/usr/include", true, ".h", 1u << 20, 2500);
    return blocks;
}
const std::vector<Bytes>& short_binary_blocks() {
    static std::vector<Bytes> blocks = blocks_from("/usr/bin", false, nullptr, 64u << 10, 2500);
    return blocks;
}

const std::vector<Bytes>& binary_blocks() {
    // The first 64 KB of each program: code, tables and strings, as an archive would hold.
    static std::vector<Bytes> blocks = blocks_from("/usr/bin", false, nullptr, 64u << 10);
    return blocks;
}

// Both members cover only the blocks that were kept, so throughput and ratio are measured over the
// same data.
struct Coded {
    std::vector<Bytes> streams;
    size_t decoded_bytes = 0;
};

// The blocks that LZW saves space on, coded; blocks it does not would be stored unchanged.
Coded coded(const std::vector<Bytes>& blocks) {
    Coded out;
    uint8_t dst[BLOCK_BUFFER_SIZE];
    for (const Bytes& block : blocks) {
        uint16_t size = lzw_encode_block(test_lzw_encoder(), dst, block.data(), static_cast<uint16_t>(block.size()));
        if (size >= block.size()) continue;
        // dst is overwritten by the next block, so the stream is copied out at its exact size.
        out.streams.emplace_back(dst, dst + size);
        out.decoded_bytes += block.size();
    }
    return out;
}

// Coded once by the program's encoder. Both decoders are then timed on these same streams, and the
// coding itself stays outside the timed loop.
const Coded& coded_text() {
    static Coded c = coded(text_blocks());
    return c;
}
const Coded& coded_binary() {
    static Coded c = coded(binary_blocks());
    return c;
}

// The byte total covers the whole run, hence the product with the iterations, while stored and
// bytes_per_iteration describe a single pass. The ratio is stored over decoded size, so lower is
// better: 10000 bytes for a 20000-byte block give 0.5. A stored size of 0 leaves the counter out.
void report(benchmark::State& state, size_t bytes_per_iteration, size_t blocks,
            size_t stored) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_iteration));
    state.counters["blocks"] = static_cast<double>(blocks);
    if (stored) state.counters["ratio"] = static_cast<double>(stored) / bytes_per_iteration;
}

size_t stored_size(const Coded& c) {
    size_t n = 0;
    for (const Bytes& s : c.streams) n += s.size();
    return n;
}

// Both decoders get the same dictionary memory.
using BlockDecoder = uint16_t (*)(uint8_t*, const uint8_t*, uint16_t, uint8_t*);

// Adapts the argument order: lzw_decode_block takes the dictionary first, BlockDecoder takes it
// last. It also means that both decoders are called through the same kind of pointer.
uint16_t program_decoder(uint8_t* out, const uint8_t* in, uint16_t length, uint8_t* dictionary) {
    return lzw_decode_block(dictionary, out, in, length);
}

void decode(benchmark::State& state, const Coded& c, BlockDecoder decoder) {
    if (c.streams.empty()) {
        state.SkipWithError("no block of this kind on the machine");
        return;
    }
    // Allocated once and shared by every decode benchmark, at full size whatever the stream's
    // length, so no allocation falls inside the timed loop.
    static std::vector<uint8_t> dictionary(LZW_DICTIONARY_SIZE);
    static std::vector<uint8_t> in_block(BLOCK_BUFFER_SIZE);
    static std::vector<uint8_t> out_block(BLOCK_BUFFER_SIZE);
    for (auto _ : state) {
        for (const Bytes& s : c.streams) {
            // The copy is part of the measured time, equally for both decoders, and each stream is
            // decoded from the same full-size buffer.
            std::copy(s.begin(), s.end(), in_block.begin());
            uint16_t n = decoder(out_block.data(), in_block.data(),
                                 static_cast<uint16_t>(s.size()), dictionary.data());
            benchmark::DoNotOptimize(n);
            // Makes the compiler treat the decoded bytes as read, so that the writes to out_block
            // cannot be dropped.
            benchmark::ClobberMemory();
        }
    }
    report(state, c.decoded_bytes, c.streams.size(), stored_size(c));
}

void encode(benchmark::State& state, const std::vector<Bytes>& blocks) {
    if (blocks.empty()) {
        state.SkipWithError("no block of this kind on the machine");
        return;
    }
    static uint8_t dst[BLOCK_BUFFER_SIZE];
    size_t stored = 0;
    for (auto _ : state) {
        // Reset on every iteration, so that after the loop it holds the size of one pass and not
        // the sum of all of them.
        stored = 0;
        for (const Bytes& block : blocks) {
            uint16_t n = lzw_encode_block(test_lzw_encoder(), dst, block.data(), static_cast<uint16_t>(block.size()));
            stored += n;
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    // Multiplying by MAX_BLOCK_LENGTH holds because both callers pass blocks of the default size.
    // Shorter blocks need the summed size, as in encode_against. Unlike in decode, the ratio here
    // also counts blocks that do not shrink.
    report(state, blocks.size() * MAX_BLOCK_LENGTH, blocks.size(), stored);
}

// The encoder against the one the writer had before (bench/lzw_encode_baseline.h), on the same
// blocks in the same run.
template <bool BASELINE>
void encode_against(benchmark::State& state, const std::vector<Bytes>& blocks) {
    if (blocks.empty()) {
        state.SkipWithError("no block of this kind on the machine");
        return;
    }
    // Kept on the heap and reused for every block and run, so that its allocation is not timed.
    static const auto old_state = std::make_unique<baseline::BaselineLzwEncoder>();
    static uint8_t dst[BLOCK_BUFFER_SIZE];
    size_t stored = 0, bytes = 0;
    for (const Bytes& block : blocks) bytes += block.size();
    for (auto _ : state) {
        stored = 0;
        for (const Bytes& block : blocks) {
            const auto length = static_cast<uint16_t>(block.size());
            const uint16_t n = BASELINE ? baseline::lzw_encode_block(*old_state, dst, block.data(), length)
                                        : lzw_encode_block(test_lzw_encoder(), dst, block.data(), length);
            stored += n;
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    report(state, bytes, blocks.size(), stored);
}

// The streams are an argument, so they are built before decode starts its timed loop.
void BM_Decode_Text(benchmark::State& state) { decode(state, coded_text(), program_decoder); }
void BM_Decode_Binary(benchmark::State& state) { decode(state, coded_binary(), program_decoder); }
void BM_DecodeBaseline_Text(benchmark::State& state) {
    decode(state, coded_text(), baseline::decode_block);
}
void BM_DecodeBaseline_Binary(benchmark::State& state) {
    decode(state, coded_binary(), baseline::decode_block);
}
void BM_Encode_Text(benchmark::State& state) { encode(state, text_blocks()); }
void BM_Encode_Binary(benchmark::State& state) { encode(state, binary_blocks()); }

// Benchmarks run in the order of registration by default, which puts each decoder right beside its
// yardstick in the output.
BENCHMARK(BM_Decode_Text);
BENCHMARK(BM_DecodeBaseline_Text);
BENCHMARK(BM_Decode_Binary);
BENCHMARK(BM_DecodeBaseline_Binary);
BENCHMARK(BM_Encode_Text);
BENCHMARK(BM_Encode_Binary);

// Takes the name of a block function, not its result, so the corpus is built only when the
// benchmark runs. Text_2500 yields BM_Encode_Text_2500 and BM_EncodeBaseline_Text_2500, registered
// next to each other for comparison.
#define LZW_ENCODE_BENCHMARKS(name, blocks)                                                        \
    void BM_Encode_##name(benchmark::State& s) { encode_against<false>(s, blocks()); }             \
    void BM_EncodeBaseline_##name(benchmark::State& s) { encode_against<true>(s, blocks()); }      \
    BENCHMARK(BM_Encode_##name);                                                                   \
    BENCHMARK(BM_EncodeBaseline_##name);

// The size in the name is only a label; the block function sets the real one.
LZW_ENCODE_BENCHMARKS(Text_2500, short_text_blocks)
LZW_ENCODE_BENCHMARKS(Text_20000, text_blocks)
LZW_ENCODE_BENCHMARKS(Binary_2500, short_binary_blocks)
LZW_ENCODE_BENCHMARKS(Binary_20000, binary_blocks)

}  // namespace
