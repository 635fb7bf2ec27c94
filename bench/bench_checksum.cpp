// block_checksum against the byte-at-a-time recurrence, on random and on all-0xFF blocks
// (the latter keeps the state full of one-bits, so every step takes the careful path).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ulb/format/checksum.h"

static std::vector<uint8_t> block_of(bool ones) {
    std::vector<uint8_t> block(20000);
    uint32_t x = 12345;
    for (auto& b : block) {
        x = x * 1103515245u + 12345u;
        b = ones ? 0xFF : static_cast<uint8_t>(x >> 23);
    }
    return block;
}

static uint32_t byte_at_a_time(const uint8_t* block, uint16_t length) {
    uint32_t c = 0;
    for (uint16_t i = 0; i < length; ++i) c = ((c << 1) | (c >> 31)) + block[i];
    return c;
}

static void run(benchmark::State& state, uint32_t (*checksum)(const uint8_t*, uint16_t), bool ones) {
    std::vector<uint8_t> block = block_of(ones);
    for (auto _ : state) {
        benchmark::DoNotOptimize(checksum(block.data(), static_cast<uint16_t>(block.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 20000);
}

BENCHMARK_CAPTURE(run, baseline_random, byte_at_a_time, false);
BENCHMARK_CAPTURE(run, block_checksum_random, block_checksum, false);
BENCHMARK_CAPTURE(run, baseline_all_ff, byte_at_a_time, true);
BENCHMARK_CAPTURE(run, block_checksum_all_ff, block_checksum, true);
