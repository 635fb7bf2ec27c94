#include "ulb/salvage/salvage_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/lzw.h"
#include "ulb/read/block_decode.h"

namespace {

// A run of consecutive entries that one thread verifies: long enough that handing it over
// costs nothing beside its decoding, short enough that a few runs per thread keep them all busy
// and that a run thrown away after damage was little work.
constexpr uint64_t RUN_BYTES = 256 * 1024;
constexpr uint32_t RUN_ENTRIES = 256;
constexpr unsigned RUNS_PER_THREAD = 4;
// The decoded bytes all runs may keep at once for x and p. An entry that does not fit is
// decoded again on the calling thread: with room for the runs ahead of the oldest, that is only
// the rare entry of many megabytes.
constexpr uint64_t KEPT_BUDGET = 32 * 1024 * 1024;

struct VerifiedEntry {
    UlbFinding finding;
    bool kept;
    size_t first_block;  // in the run's block_lengths, when kept
    size_t first_byte;   // in the run's bytes
    size_t blocks;
};

struct Run {
    uint64_t from;     // the first entry's offset, a boundary
    uint32_t entries;  // whole by their structure, one after another from there
    // The verifying thread's: the entries that verified, from the first up to the first that
    // did not; all of them when the run is good. Emptied by the calling thread.
    std::vector<VerifiedEntry> verified;
    bool has_failed;  // the entry after them read, whole or not, and failed
    UlbBoundaryRead failed;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> block_lengths;
    bool done;  // under the lock
};

// The memory of one reader: its window, and the decoder's buffers.
struct ProbeMemory {
    // Left unset: a read or a decoding writes every byte before it is read.
    std::unique_ptr<uint8_t[]> window =
        std::make_unique_for_overwrite<uint8_t[]>(SALVAGE_PROBE_WINDOW_SIZE);
    std::unique_ptr<uint8_t[]> decoder =
        std::make_unique_for_overwrite<uint8_t[]>(2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE);
    UlbSalvageProbe probe;

    void start(const UlbSalvage& salvage) {
        uint8_t* memory = decoder.get();
        UlbDecoder buffers{memory, memory + BLOCK_BUFFER_SIZE, memory + 2 * BLOCK_BUFFER_SIZE};
        ulb_salvage_probe_start(&probe, salvage, buffers, window.get());
    }
};

}  // namespace

struct SalvageAhead::State {
    std::vector<Run> runs;
    std::vector<std::unique_ptr<ProbeMemory>> verifiers;
    ProbeMemory scout;
    uint64_t file_size = 0;
    bool keep_bytes = false;
    std::vector<std::thread> threads;

    std::mutex lock;
    std::condition_variable work_ready;  // verifying threads: a run was published
    std::condition_variable caller;      // the calling thread: a run done
    bool stop = false;
    // Read by the verifying threads between blocks: the runs they hold are thrown away.
    std::atomic<bool> withdrawn{false};
    std::atomic<uint64_t> kept_bytes{0};  // in all runs, against KEPT_BUDGET
    uint64_t made = 0;     // runs published by the calling thread
    uint64_t claimed = 0;  // taken by a verifying thread
    uint64_t taken = 0;    // reported, or thrown away
    unsigned running = 0;  // runs claimed and not yet done
    // The runs out at most: one a thread at the start, half as many after damage (one at the
    // least), twice as many after each good run up to them all, so that an archive damaged
    // every few entries is not read and decoded far ahead each time for nothing, while one
    // damaged here and there keeps every thread busy.
    uint64_t limit = 0;

    Run& run_at(uint64_t number) { return runs[number % runs.size()]; }
    void verify_runs(ProbeMemory* memory);
    void verify(Run& run, UlbSalvageProbe* probe);
    bool plan(uint64_t* scout_at);
    void finish_oldest();
    void withdraw();
    void empty(Run& run);

    // The decoded bytes of one entry on their way into its run.
    struct Keeping {
        State* state;
        Run* run;
        bool keeping;
    };
    static status_code keep(void* context, const uint8_t* bytes, uint16_t length);
};

// Any failure stops the decoding; which one does not matter, the run is thrown away.
status_code SalvageAhead::State::keep(void* context, const uint8_t* bytes, uint16_t length) {
    auto* keeping = static_cast<Keeping*>(context);
    State& state = *keeping->state;
    if (state.withdrawn.load(std::memory_order_relaxed)) return ERR_INVALID_DATA;
    if (!keeping->keeping) return STATUS_OK;
    if (state.kept_bytes.fetch_add(length, std::memory_order_relaxed) + length > KEPT_BUDGET) {
        state.kept_bytes.fetch_sub(length, std::memory_order_relaxed);
        keeping->keeping = false;
        return STATUS_OK;
    }
    // Out of memory, the entry is decoded again by the walk, as one beyond the budget is; no
    // exception leaves a verifying thread.
    Run& run = *keeping->run;
    const size_t before = run.bytes.size();
    try {
        run.bytes.insert(run.bytes.end(), bytes, bytes + length);
        run.block_lengths.push_back(length);
    } catch (const std::bad_alloc&) {
        run.bytes.resize(before);
        state.kept_bytes.fetch_sub(length, std::memory_order_relaxed);
        keeping->keeping = false;
    }
    return STATUS_OK;
}

void SalvageAhead::State::verify(Run& run, UlbSalvageProbe* probe) {
    run.has_failed = false;
    uint64_t at = run.from;
    for (uint32_t i = 0; i < run.entries; ++i) {
        VerifiedEntry entry{};
        entry.first_block = run.block_lengths.size();
        entry.first_byte = run.bytes.size();
        Keeping keeping{this, &run, keep_bytes};
        bool verified = false;
        bool read = ulb_salvage_verify(probe, at, keep, &keeping, &run.failed, &entry.finding,
                                       &verified) == STATUS_OK;
        bool ok = read && verified;
        run.has_failed = read && !verified;
        entry.kept = ok && keeping.keeping;
        if (!entry.kept) {
            // What was kept of it goes back: the entry is decoded again, or not reported.
            kept_bytes.fetch_sub(run.bytes.size() - entry.first_byte, std::memory_order_relaxed);
            run.bytes.resize(entry.first_byte);
            run.block_lengths.resize(entry.first_block);
        }
        if (!ok) return;
        entry.blocks = run.block_lengths.size() - entry.first_block;
        try {
            run.verified.push_back(entry);
        } catch (const std::bad_alloc&) {
            // The run ends short, and the walk reads on from this entry itself.
            kept_bytes.fetch_sub(run.bytes.size() - entry.first_byte, std::memory_order_relaxed);
            run.bytes.resize(entry.first_byte);
            run.block_lengths.resize(entry.first_block);
            return;
        }
        at = entry.finding.offset + entry.finding.length;
    }
}

void SalvageAhead::State::verify_runs(ProbeMemory* memory) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work_ready.wait(hold, [this] { return stop || claimed < made; });
        if (stop) return;
        Run& run = run_at(claimed++);
        ++running;
        hold.unlock();
        verify(run, &memory->probe);
        hold.lock();
        run.done = true;
        --running;
        // The calling thread waits for the oldest run, or after a withdrawal for none to run.
        caller.notify_one();
    }
}

// Publishes the next run from *scout_at on; false when the structure ends before it or within
// it (damage, or the end of the file), so that nothing further is planned.
bool SalvageAhead::State::plan(uint64_t* scout_at) {
    Run& run = run_at(made);  // emptied already: fewer than runs.size() are out
    run.from = *scout_at;
    run.entries = 0;
    bool more = true;
    uint64_t at = *scout_at;
    while (run.entries < RUN_ENTRIES && at - run.from < RUN_BYTES) {
        uint64_t end;
        bool whole = false;
        if (at >= file_size || ulb_salvage_measure(&scout.probe, at, &end, &whole) != STATUS_OK ||
            !whole) {
            more = false;
            break;
        }
        ++run.entries;
        at = end;
    }
    *scout_at = at;
    if (run.entries == 0) return false;
    {
        std::lock_guard<std::mutex> hold(lock);
        run.done = false;
        ++made;
    }
    work_ready.notify_one();
    return more && at < file_size;
}

// A run's findings and bytes given back; its memory kept for the next, unless it held an entry
// of many megabytes.
void SalvageAhead::State::empty(Run& run) {
    kept_bytes.fetch_sub(run.bytes.size(), std::memory_order_relaxed);
    run.verified.clear();
    run.block_lengths.clear();
    if (run.bytes.capacity() > 2 * RUN_BYTES) {
        std::vector<uint8_t>().swap(run.bytes);
    } else {
        run.bytes.clear();
    }
}

void SalvageAhead::State::finish_oldest() {
    empty(run_at(taken));
    std::lock_guard<std::mutex> hold(lock);
    ++taken;
}

// Every run out is thrown away: those not begun at once, the others once their threads let go.
void SalvageAhead::State::withdraw() {
    std::unique_lock<std::mutex> hold(lock);
    withdrawn.store(true, std::memory_order_relaxed);
    made = claimed;
    limit = limit > 1 ? limit / 2 : 1;
    caller.wait(hold, [this] { return running == 0; });
    for (uint64_t number = taken; number < made; ++number) empty(run_at(number));
    taken = made;
    withdrawn.store(false, std::memory_order_relaxed);
}

SalvageAhead::SalvageAhead(const UlbSalvage& salvage, unsigned threads, bool keep_bytes)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.file_size = salvage.file_size;
    state.keep_bytes = keep_bytes;
    state.runs.resize(RUNS_PER_THREAD * threads);
    state.limit = threads;
    state.scout.start(salvage);
    for (unsigned i = 0; i < threads; ++i) {
        state.verifiers.push_back(std::make_unique<ProbeMemory>());
        ProbeMemory* memory = state.verifiers.back().get();
        memory->start(salvage);
        try {
            state.threads.emplace_back(&State::verify_runs, &state, memory);
        } catch (const std::system_error&) {
            state.verifiers.pop_back();
            break;
        }
    }
}

SalvageAhead::~SalvageAhead() {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->stop = true;
    }
    state_->work_ready.notify_all();
    for (std::thread& thread : state_->threads) thread.join();
}

unsigned SalvageAhead::threads() const { return static_cast<unsigned>(state_->threads.size()); }

bool SalvageAhead::run(UlbSalvage* salvage, FindingReport& report, UlbBoundaryRead* failed,
                       bool* has_failed) {
    State& state = *state_;
    *has_failed = false;
    uint64_t scout_at;
    if (!ulb_salvage_boundary(salvage, &scout_at)) return true;
    bool scouting = true;
    for (;;) {
        while (scouting && state.made - state.taken < state.limit)
            scouting = state.plan(&scout_at);
        Run* oldest;
        {
            std::unique_lock<std::mutex> hold(state.lock);
            if (state.taken == state.made) return true;
            oldest = &state.run_at(state.taken);
            state.caller.wait(hold, [oldest] { return oldest->done; });
        }
        bool good = true;
        for (const VerifiedEntry& entry : oldest->verified) {
            // The run began at the walk's boundary and each entry where the one before it
            // ended, so the walk takes each; were one refused, it would read on from there.
            if (ulb_salvage_take(salvage, entry.finding) != STATUS_OK) {
                good = false;
                break;
            }
            KeptBytes kept{oldest->bytes.data() + entry.first_byte,
                           oldest->block_lengths.data() + entry.first_block, entry.blocks};
            if (!report.found(entry.finding, entry.kept ? &kept : nullptr)) {
                state.finish_oldest();
                state.withdraw();
                return false;
            }
        }
        if (good && oldest->has_failed) {
            *failed = oldest->failed;
            *has_failed = true;
        }
        good = good && oldest->verified.size() == oldest->entries;
        state.finish_oldest();
        if (!good) {
            state.withdraw();
            return true;
        }
        state.limit = std::min<uint64_t>(2 * state.limit, state.runs.size());
    }
}
