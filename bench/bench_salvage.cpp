// Salvage against a plain test of the same archive: every entry decoded by the reader, as `t`
// does it, against the salvage walk over the undamaged archive and over a damaged copy; and
// the search alone, over a file of random bytes that holds no entry. The files come from
// bench/salvage.sh through the environment:
//   ULB_BENCH_WHOLE=whole.ulb ULB_BENCH_DAMAGED=damaged.ulb ULB_BENCH_NOISE=noise bench_salvage
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "codec/lzw.h"
#include "platform/platform.h"
#include "ulb/read/reader.h"
#include "ulb/salvage/salvage.h"

namespace {

// Buffers for the decoder and the salvage walk, allocated once before the timing loop so that
// their allocation is not measured. decoder() hands out raw pointers into the vectors, so a Memory
// must outlive its decoder and its vectors must not be resized meanwhile.
struct Memory {
    std::vector<uint8_t> in = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> out = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> dictionary = std::vector<uint8_t>(LZW_DICTIONARY_SIZE);
    std::vector<uint8_t> window = std::vector<uint8_t>(SALVAGE_WINDOW_SIZE);
    UlbDecoder decoder() { return {in.data(), out.data(), dictionary.data()}; }
};

// On an unset variable this marks the benchmark as skipped and returns null; the caller must then
// return before its timing loop.
const char* archive_from(benchmark::State& state, const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr) state.SkipWithError("set ULB_BENCH_WHOLE, _DAMAGED and _NOISE");
    return path;
}

void BM_PlainTest(benchmark::State& state) {
    const char* path = archive_from(state, "ULB_BENCH_WHOLE");
    if (path == nullptr) return;
    Memory memory;
    UlbDecoder decoder = memory.decoder();
    uint64_t bytes = 0, entries = 0;
    for (auto _ : state) {
        // Opening and closing happen inside the loop, so their cost is part of each iteration, as
        // starting the walk is in salvage_archive.
        UlbReader reader;
        if (archive_open_path(&reader, path, 0) != STATUS_OK) {
            state.SkipWithError("cannot open the archive");
            return;
        }
        bool found;
        // Reset for each iteration, so the counter shows the entries of one pass and not a sum
        // over all passes.
        entries = 0;
        while (archive_next_entry(&reader, &found) == STATUS_OK && found) {
            // The first entry that fails to decode ends the pass and is not counted.
            if (archive_decode_entry(&reader, decoder, nullptr, nullptr) != STATUS_OK) break;
            ++entries;
        }
        bytes = reader.file_size;
        archive_close(&reader);
    }
    // The rate counts bytes of the archive file, not decoded bytes, so it compares directly with
    // the salvage rates: a 10 MB archive over 50 iterations counts as 500 MB.
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["entries"] = static_cast<double>(entries);
}

void salvage_archive(benchmark::State& state, const char* variable) {
    const char* path = archive_from(state, variable);
    if (path == nullptr) return;
    Memory memory;
    UlbDecoder decoder = memory.decoder();
    uint64_t bytes = 0, entries = 0, damaged_entries = 0, ranges = 0, damaged_bytes = 0;
    for (auto _ : state) {
        FileHandle file = platform_open_read(path);
        UlbSalvage salvage;
        // The handle is tested first, so the walk never starts on a file that did not open.
        if (file == NO_FILE ||
            salvage_walk_start_file(&salvage, file, decoder, memory.window.data()) != STATUS_OK) {
            state.SkipWithError("cannot start the walk");
            return;
        }
        entries = damaged_entries = ranges = damaged_bytes = 0;
        UlbFinding finding;
        bool found;
        while (salvage_walk_next(&salvage, &finding, &found) == STATUS_OK && found) {
            if (finding.kind == FINDING_ENTRY) ++entries;
            if (finding.kind == FINDING_DAMAGED_ENTRY) ++damaged_entries;
            // Two ranges of 100 and 50 bytes give ranges = 2 and range_bytes = 150; damaged
            // entries are counted apart and add nothing to range_bytes.
            if (finding.kind == FINDING_DAMAGED_RANGE) {
                ++ranges;
                damaged_bytes += finding.length;
            }
        }
        bytes = salvage.file_size;
        platform_close(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["damaged_entries"] = static_cast<double>(damaged_entries);
    state.counters["ranges"] = static_cast<double>(ranges);
    state.counters["range_bytes"] = static_cast<double>(damaged_bytes);
}

void BM_SalvageWhole(benchmark::State& state) { salvage_archive(state, "ULB_BENCH_WHOLE"); }
void BM_SalvageDamaged(benchmark::State& state) { salvage_archive(state, "ULB_BENCH_DAMAGED"); }
void BM_SalvageNoise(benchmark::State& state) { salvage_archive(state, "ULB_BENCH_NOISE"); }

// Wall-clock time sets the iteration count and the rates, since waiting for file reads would not
// show in CPU time.
BENCHMARK(BM_PlainTest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SalvageWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SalvageDamaged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SalvageNoise)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
