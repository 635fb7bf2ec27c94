#include "ulb/salvage/salvage_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "codec/lzw.h"
#include "platform/threads.h"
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
        std::unique_ptr<uint8_t[]>(new uint8_t[SALVAGE_PROBE_WINDOW_SIZE]);
    std::unique_ptr<uint8_t[]> decoder =
        std::unique_ptr<uint8_t[]>(new uint8_t[2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE]);
    UlbSalvageProbe probe;

    void start(const UlbSalvage& salvage) {
        uint8_t* memory = decoder.get();
        UlbDecoder buffers{memory, memory + BLOCK_BUFFER_SIZE, memory + 2 * BLOCK_BUFFER_SIZE};
        salvage_walk_probe_start(&probe, salvage, buffers, window.get());
    }
};

}  // namespace

struct SalvageAhead::State {
    std::vector<Run> runs;
    std::vector<std::unique_ptr<ProbeMemory>> verifiers;
    ProbeMemory scout;
    uint64_t file_size = 0;
    bool keep_bytes = false;
    struct Verifier {
        State* state;
        ProbeMemory* memory;
        PlatformThread handle;
    };
    std::vector<Verifier> threads;  // reserved whole first: a running thread holds its element

    // Between calls of next: where the scouting and the handing out stand.
    bool active = false;    // runs are planned from a boundary of the walk
    bool scouting = false;  // more of the structure can be planned
    uint64_t scout_at = 0;
    bool handing = false;   // the oldest run is done and being handed out
    size_t index = 0;       // its next entry
    static void verify_runs_of(void* context);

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
        bool read = salvage_walk_verify(probe, at, keep, &keeping, &run.failed, &entry.finding,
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

void SalvageAhead::State::verify_runs_of(void* context) {
    Verifier& self = *static_cast<Verifier*>(context);
    self.state->verify_runs(self.memory);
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
        if (at >= file_size || salvage_walk_measure(&scout.probe, at, &end, &whole) != STATUS_OK ||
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
    state.threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        state.verifiers.push_back(std::make_unique<ProbeMemory>());
        ProbeMemory* memory = state.verifiers.back().get();
        memory->start(salvage);
        state.threads.push_back(State::Verifier{&state, memory, {}});
        if (!platform_thread_start(&state.threads.back().handle, State::verify_runs_of,
                                   &state.threads.back())) {
            state.threads.pop_back();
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
    for (State::Verifier& thread : state_->threads) platform_thread_join(&thread.handle);
}

unsigned SalvageAhead::threads() const { return static_cast<unsigned>(state_->threads.size()); }

bool SalvageAhead::next(UlbSalvage* salvage, UlbFinding* finding, KeptBytes* kept,
                        bool* has_kept, UlbBoundaryRead* failed, bool* has_failed) {
    State& state = *state_;
    *has_failed = false;
    *has_kept = false;
    for (;;) {
        if (state.handing) {
            Run& oldest = state.run_at(state.taken);
            if (state.index < oldest.verified.size()) {
                const VerifiedEntry& entry = oldest.verified[state.index];
                // The run began at the walk's boundary and each entry where the one before it
                // ended, so the walk takes each; were one refused, it would read on from there.
                if (salvage_walk_take(salvage, entry.finding) != STATUS_OK) {
                    state.handing = false;
                    state.active = false;
                    state.finish_oldest();
                    state.withdraw();
                    return false;
                }
                ++state.index;
                *finding = entry.finding;
                if (entry.kept) {
                    *kept = KeptBytes{oldest.bytes.data() + entry.first_byte,
                                      oldest.block_lengths.data() + entry.first_block,
                                      entry.blocks};
                    *has_kept = true;
                }
                return true;
            }
            // Every entry of the run handed out: its bytes are no longer needed.
            bool good = oldest.verified.size() == oldest.entries;
            if (!good && oldest.has_failed) {
                *failed = oldest.failed;
                *has_failed = true;
            }
            state.handing = false;
            state.finish_oldest();
            if (!good) {
                state.active = false;
                state.withdraw();
                return false;
            }
            state.limit = std::min<uint64_t>(2 * state.limit, state.runs.size());
            continue;
        }
        if (!state.active) {
            if (!salvage_walk_boundary(salvage, &state.scout_at)) return false;
            state.active = true;
            state.scouting = true;
        }
        while (state.scouting && state.made - state.taken < state.limit)
            state.scouting = state.plan(&state.scout_at);
        {
            std::unique_lock<std::mutex> hold(state.lock);
            if (state.taken == state.made) {
                state.active = false;
                return false;
            }
            Run* oldest = &state.run_at(state.taken);
            state.caller.wait(hold, [oldest] { return oldest->done; });
        }
        state.handing = true;
        state.index = 0;
    }
}
