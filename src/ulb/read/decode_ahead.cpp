#include "ulb/read/decode_ahead.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "codec/lzw.h"
#include "platform/threads.h"
#include "ulb/format/checksum.h"
#include "ulb/read/block_decode.h"

namespace {

// Stored blocks read ahead give the threads nothing, and each takes a slot the caller then
// touches again when it hands the block out: past this many bytes of them the walk stops
// reading ahead until the caller catches up. On an archive of a million 100-byte stored entries
// reading as far ahead as the slots allowed made t 1.4 times slower than on one thread.
constexpr uint64_t STORED_AHEAD_BYTES = 64 * 1024;

// A thread takes a run of consecutive blocks at once while they are short: handing over a
// block of a few hundred bytes costs more than decoding it. A run is kept short in stored bytes
// because the caller hands blocks out in order: a pair-coded block of 8 KB stored takes about
// 130 us, and a run of two or three of them held the oldest block back while the other threads
// had finished theirs and slept (with runs of up to 16 KB t of the corpus took 1.1 times as long).
constexpr uint32_t RUN_BYTES = 4096;
constexpr uint32_t RUN_BLOCKS = 16;

enum SlotState : uint8_t { SLOT_PENDING, SLOT_DONE };

struct Slot {
    std::unique_ptr<uint8_t[]> memory;  // the payload (the decoder's in_block), then out_block
    UlbBlock block;
    uint64_t work;  // its number in the work queue, when coded
    const uint8_t* decoded;
    uint16_t decoded_length;
    uint32_t checksum;  // of its decoded bytes, summed where it was decoded, off the caller's thread
    bool refused;  // its decoder refused it
    std::atomic<uint8_t> state{SLOT_DONE};
};

enum EventKind : uint8_t {
    EVENT_ENTRY, EVENT_BLOCK, EVENT_END_OF_ENTRY, EVENT_FAULT, EVENT_END, EVENT_PARKED
};

// Entries in a row without a coded block after which the walk stops reading ahead at the next
// entry boundary and gives the reading back to the caller: with nothing for the threads to
// decode, reading ahead is only bookkeeping, a sixth more work a tiny entry.
constexpr unsigned PARK_AFTER_ENTRIES = 64;

struct Event {
    EventKind kind;
    bool selected;      // EVENT_ENTRY
    uint32_t slot;      // EVENT_BLOCK
    uint64_t position;  // the reader's, just past it
    UlbEntry entry;     // EVENT_ENTRY and EVENT_END_OF_ENTRY; the fault is kept apart
};

// Where the reading ahead stands in the archive's structure.
enum ReadStep : uint8_t { READ_AT_ENTRY, READ_SELECTED, READ_SKIPPED, READ_DONE, READ_PARKED };

constexpr uint64_t NOBODY = UINT64_MAX;

}  // namespace

struct DecodeAhead::State {
    struct Worker {
        State* state;
        std::unique_ptr<uint8_t[]> dictionary;
        PlatformThread handle;
    };

    UlbReader* reader = nullptr;
    UlbDecoder decoder{};  // the caller's, for the blocks it decodes itself
    uint16_t longest_block = MAX_BLOCK_LENGTH;  // the reader's, taken before the threads start
    EntryFilter filter = nullptr;
    void* filter_context = nullptr;

    std::unique_ptr<Slot[]> slots;
    uint64_t slot_count = 0;
    // The coded blocks, in order: each its slot number and its stored length, packed by
    // work_entry. A thread sizes its run from them before it claims it, and the claim may fail
    // while another thread decodes those blocks and the caller reuses their slots: so a thread
    // reads nothing of a slot it has not claimed, and the entries are atomic.
    std::unique_ptr<std::atomic<uint64_t>[]> work;
    std::vector<Event> events;
    std::vector<Worker> workers;

    // The caller's alone.
    ReadStep step = READ_AT_ENTRY;
    // Free slots, the one freed last on top: it is the one still in the caches.
    std::vector<uint32_t> free_slots;
    uint64_t stored_ahead = 0;  // bytes of stored blocks read ahead, not yet handed out
    UlbFault read_fault{};      // what stopped the reading ahead, for its EVENT_FAULT
    bool entry_coded = false;   // the entry being read ahead has a coded block
    unsigned uncoded_in_row = 0;
    uint64_t events_pushed = 0;
    uint64_t events_taken = 0;
    uint64_t held_slot = NOBODY;  // handed out last, freed at the next call
    bool in_entry = false;        // an entry handed out whose end has not been
    bool entry_selected = false;
    uint64_t decoded_bytes = 0;
    uint32_t checksum_total = 0;
    uint64_t position = 0;
    UlbFault fault{};
    bool stopped = false;

    // Shared with the decoding threads.
    std::atomic<uint64_t> work_published{0};
    std::atomic<uint64_t> work_claimed{0};
    std::atomic<uint64_t> caller_waits_for{NOBODY};  // a slot number
    std::atomic<unsigned> sleeping{0};
    // The threads started so far: the decoding threads read it while later ones start.
    std::atomic<unsigned> threads_running{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable slot_done;

    Slot& slot_at(uint64_t number) { return slots[number]; }
    void give_back(uint64_t number) {
        Slot& slot = slots[number];
        if (slot.block.method == METHOD_STORED) stored_ahead -= slot.block.stored_length;
        free_slots.push_back(static_cast<uint32_t>(number));
    }
    void decode(Slot& slot, uint8_t* dictionary);
    void finish(Slot& slot, uint64_t number);
    static void decode_claimed(void* context);
    void wake_worker(bool by_caller);
    // The next event's place, filled where it lies: an entry a step is 100 bytes, and building
    // each event and copying it in cost a tenth of the walk on archives of tiny entries.
    Event& push(EventKind kind) {
        Event& event = events[events_pushed % events.size()];
        ++events_pushed;
        event.kind = kind;
        event.position = archive_position(reader);
        return event;
    }
    void push_fault(const UlbFault& reader_fault) {
        read_fault = reader_fault;
        push(EVENT_FAULT);
        step = READ_DONE;
    }
    bool read_ahead_one();
    void read_ahead();
    const Event* take();
    void free_held();
    bool wait_for(Slot& slot, uint64_t number);
    void stop_threads();
};

void DecodeAhead::State::decode(Slot& slot, uint8_t* dictionary) {
    uint8_t* payload = slot.memory.get();
    // The decoders read the payload from in_block and leave their bytes in out_block.
    UlbDecoder buffers{payload, payload + BLOCK_BUFFER_SIZE, dictionary};
    slot.refused = decode_block(buffers, slot.block.method, slot.block.stored_length,
                                    longest_block, &slot.decoded_length) != STATUS_OK;
    slot.decoded = buffers.out_block;
    if (!slot.refused) slot.checksum = block_checksum(slot.decoded, slot.decoded_length);
}

void DecodeAhead::State::finish(Slot& slot, uint64_t number) {
    slot.state.store(SLOT_DONE, std::memory_order_seq_cst);
    if (caller_waits_for.load(std::memory_order_seq_cst) == number) {
        // Taken and let go so that the caller is either not yet waiting (and will see the slot
        // done) or waiting (and is woken).
        { std::lock_guard<std::mutex> hold(lock); }
        slot_done.notify_one();
    }
}

void DecodeAhead::State::decode_claimed(void* context) {
    Worker& self = *static_cast<Worker*>(context);
    State& state = *self.state;
    for (;;) {
        uint64_t claimed = state.work_claimed.load(std::memory_order_acquire);
        uint64_t published = state.work_published.load(std::memory_order_acquire);
        if (state.stop.load(std::memory_order_acquire)) return;
        if (claimed == published) {
            std::unique_lock<std::mutex> hold(state.lock);
            state.sleeping.fetch_add(1, std::memory_order_seq_cst);
            state.work_ready.wait(hold, [&state, claimed] {
                return state.stop.load(std::memory_order_seq_cst) ||
                       state.work_published.load(std::memory_order_seq_cst) != claimed ||
                       state.work_claimed.load(std::memory_order_seq_cst) != claimed;
            });
            state.sleeping.fetch_sub(1, std::memory_order_seq_cst);
            continue;
        }
        // A run of short blocks, or one block. The entries are read before the claim: one is
        // never written again before it is claimed and its slot given back, so once the claim
        // holds they are the run's (when it fails they are dropped unused).
        uint64_t numbers[RUN_BLOCKS];
        uint64_t run = 0;
        uint32_t bytes = 0;
        while (run < RUN_BLOCKS && claimed + run < published && (run == 0 || bytes < RUN_BYTES)) {
            uint64_t entry = state.work[(claimed + run) % state.slot_count].load(std::memory_order_relaxed);
            numbers[run++] = entry >> 16;
            bytes += static_cast<uint32_t>(entry & 0xffff);
        }
        if (!state.work_claimed.compare_exchange_weak(claimed, claimed + run,
                                                      std::memory_order_acq_rel))
            continue;
        state.wake_worker(false);
        for (uint64_t i = 0; i < run; ++i) {
            Slot& slot = state.slot_at(numbers[i]);
            state.decode(slot, self.dictionary.get());
            state.finish(slot, numbers[i]);
        }
    }
}

void DecodeAhead::State::wake_worker(bool by_caller) {
    unsigned asleep = sleeping.load(std::memory_order_seq_cst);
    if (asleep == 0) return;
    // Only as many threads awake as there are blocks waiting. A wake-up is a system call, and
    // on the caller's thread it holds every other thread back (more than a third of the caller's
    // time in a profile of t on the corpus): the caller wakes a thread only when none is awake,
    // and each thread that claims work wakes the next while more waits than there are threads
    // awake. The caller decodes a block no thread has claimed, so none is left waiting.
    uint64_t waiting = work_published.load(std::memory_order_relaxed) -
                       work_claimed.load(std::memory_order_relaxed);
    unsigned awake = threads_running.load(std::memory_order_relaxed) - asleep;
    if (by_caller ? awake > 0 : waiting <= awake) return;
    { std::lock_guard<std::mutex> hold(lock); }
    work_ready.notify_one();
}

// One step of the structure read ahead; false when no more can be read now (the slots or the
// events are all in use, or the walk has ended).
bool DecodeAhead::State::read_ahead_one() {
    if (step == READ_DONE || step == READ_PARKED || events_pushed - events_taken == events.size())
        return false;
    switch (step) {
        case READ_AT_ENTRY: {
            if (uncoded_in_row >= PARK_AFTER_ENTRIES) {
                push(EVENT_PARKED);
                step = READ_PARKED;
                return false;
            }
            bool found = false;
            if (archive_next_entry(reader, &found) != STATUS_OK) {
                push_fault(reader->fault);
                return false;
            }
            if (!found) {
                push(EVENT_END);
                step = READ_DONE;
                return false;
            }
            bool selected = filter == nullptr || filter(filter_context, reader->entry);
            Event& event = push(EVENT_ENTRY);
            event.entry = reader->entry;
            event.selected = selected;
            step = selected ? READ_SELECTED : READ_SKIPPED;
            entry_coded = false;
            return true;
        }
        case READ_SKIPPED:
        case READ_SELECTED: {
            bool selected = step == READ_SELECTED;
            if (selected && (free_slots.empty() || stored_ahead > STORED_AHEAD_BYTES)) return false;
            uint64_t number = selected ? free_slots.back() : 0;
            Slot& slot = slot_at(number);
            UlbBlock block;
            bool found = false;
            if (archive_next_block(reader, selected ? slot.memory.get() : nullptr, &block, &found) !=
                STATUS_OK) {
                push_fault(reader->fault);
                return false;
            }
            if (!found) {
                if (archive_read_trailer(reader) != STATUS_OK) {
                    push_fault(reader->fault);
                    return false;
                }
                push(EVENT_END_OF_ENTRY).entry = reader->entry;
                step = READ_AT_ENTRY;
                uncoded_in_row = entry_coded || !selected ? 0 : uncoded_in_row + 1;
                return true;
            }
            if (!selected) return true;
            free_slots.pop_back();
            slot.block = block;
            if (block.method == METHOD_STORED) {
                stored_ahead += block.stored_length;
                // A stored block is its own decoding.
                slot.decoded = slot.memory.get();
                slot.decoded_length = block.stored_length;
                slot.refused = false;
                slot.state.store(SLOT_DONE, std::memory_order_relaxed);
            } else {
                entry_coded = true;
                slot.state.store(SLOT_PENDING, std::memory_order_relaxed);
                uint64_t index = work_published.load(std::memory_order_relaxed);
                slot.work = index;
                work[index % slot_count].store(number << 16 | block.stored_length,
                                               std::memory_order_relaxed);
                work_published.store(index + 1, std::memory_order_seq_cst);
                wake_worker(true);
            }
            push(EVENT_BLOCK).slot = static_cast<uint32_t>(number);
            return true;
        }
        case READ_DONE:
        case READ_PARKED: break;
    }
    return false;
}

void DecodeAhead::State::read_ahead() {
    while (read_ahead_one()) {
    }
}

void DecodeAhead::State::free_held() {
    if (held_slot == NOBODY) return;
    give_back(held_slot);
    held_slot = NOBODY;
}

// The oldest event not yet taken: read ahead first, so that the threads have work while the
// caller deals with it. There always is one: with none left to take, every slot but none is
// free and the events are empty, so reading ahead takes at least one step.
const Event* DecodeAhead::State::take() {
    read_ahead();
    if (events_taken == events_pushed) return nullptr;  // cannot happen; kept as a guard
    const Event* event = &events[events_taken % events.size()];
    ++events_taken;
    position = event->position;
    return event;
}

// Makes the slot's block decoded: by the caller itself when no thread has claimed it, else by
// waiting for the thread that has.
bool DecodeAhead::State::wait_for(Slot& slot, uint64_t number) {
    if (slot.state.load(std::memory_order_acquire) == SLOT_DONE) return true;
    uint64_t expected = slot.work;
    if (work_claimed.load(std::memory_order_acquire) == expected &&
        work_claimed.compare_exchange_strong(expected, slot.work + 1, std::memory_order_acq_rel)) {
        decode(slot, decoder.dictionary);
        slot.state.store(SLOT_DONE, std::memory_order_relaxed);
        return true;
    }
    caller_waits_for.store(number, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> hold(lock);
        slot_done.wait(hold, [&slot] { return slot.state.load(std::memory_order_seq_cst) == SLOT_DONE; });
    }
    caller_waits_for.store(NOBODY, std::memory_order_relaxed);
    return true;
}

void DecodeAhead::State::stop_threads() {
    stop.store(true, std::memory_order_seq_cst);
    { std::lock_guard<std::mutex> hold(lock); }
    work_ready.notify_all();
    for (Worker& worker : workers) platform_thread_join(&worker.handle);
    workers.clear();
}

void DecodeAhead::resume() {
    State& state = *state_;
    state.step = READ_AT_ENTRY;
    state.uncoded_in_row = 0;
    state.position = archive_position(state.reader);
}

DecodeAhead::DecodeAhead() = default;

DecodeAhead::~DecodeAhead() {
    if (state_) state_->stop_threads();
}

status_code DecodeAhead::start(UlbReader* reader, const UlbDecoder& decoder, unsigned threads,
                               unsigned slots_per_thread, EntryFilter filter, void* context) {
    try {
        state_ = std::make_unique<State>();
        State& state = *state_;
        state.reader = reader;
        state.decoder = decoder;
        state.longest_block = reader->longest_block;
        state.filter = filter;
        state.filter_context = context;
        state.position = archive_position(reader);
        state.slot_count = slots_per_thread * (threads > 0 ? threads : 1) + 2;
        state.slots = std::make_unique<Slot[]>(state.slot_count);
        for (uint64_t i = 0; i < state.slot_count; ++i)
            state.slots[i].memory = std::unique_ptr<uint8_t[]>(new uint8_t[2 * BLOCK_BUFFER_SIZE]);
        state.work = std::make_unique<std::atomic<uint64_t>[]>(state.slot_count);
        state.free_slots.reserve(state.slot_count);
        for (uint64_t i = state.slot_count; i-- > 0;) state.free_slots.push_back(static_cast<uint32_t>(i));
        state.events.resize(2 * state.slot_count + 16);
        state.workers.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            state.workers.push_back(State::Worker{&state, nullptr, {}});
            State::Worker& worker = state.workers.back();
            worker.dictionary = std::unique_ptr<uint8_t[]>(new uint8_t[LZW_DICTIONARY_SIZE]);
            // Counted before it runs, so that a thread never sees more of them asleep than started.
            state.threads_running.fetch_add(1, std::memory_order_seq_cst);
            if (!platform_thread_start(&worker.handle, State::decode_claimed, &worker)) {
                state.threads_running.fetch_sub(1, std::memory_order_seq_cst);
                state.workers.pop_back();
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        if (state_) state_->stop_threads();
        state_.reset();
        return ERR_MEMORY;
    }
    return STATUS_OK;
}

unsigned DecodeAhead::threads_started() const {
    return static_cast<unsigned>(state_->workers.size());
}

const UlbFault& DecodeAhead::fault() const { return state_->fault; }

uint64_t DecodeAhead::position() const { return state_->position; }

status_code DecodeAhead::next_entry(bool* found, UlbEntry* entry, bool* selected, bool* parked) {
    State& state = *state_;
    *found = false;
    *parked = false;
    if (state.stopped) return state.fault.status;
    if (state.in_entry) {
        if (status_code status = skip_entry(entry)) return status;
    }
    const Event* event = state.take();
    if (event == nullptr) return ERR_FORMAT;
    switch (event->kind) {
        case EVENT_ENTRY:
            *found = true;
            *entry = event->entry;
            *selected = event->selected;
            state.in_entry = true;
            state.entry_selected = event->selected;
            state.decoded_bytes = 0;
            state.checksum_total = 0;
            return STATUS_OK;
        case EVENT_END:
            state.stopped = true;
            state.fault = {};
            return STATUS_OK;
        case EVENT_PARKED:
            *parked = true;
            return STATUS_OK;
        case EVENT_FAULT:
            state.stopped = true;
            state.fault = state.read_fault;
            return state.fault.status;
        default:
            state.stopped = true;
            state.fault = {ERR_FORMAT, 0, 0, "the walk lost its place"};
            return ERR_FORMAT;
    }
}

status_code DecodeAhead::next_block(const uint8_t** data, uint16_t* length, bool* end,
                                    UlbEntry* entry) {
    State& state = *state_;
    *end = false;
    if (state.stopped) return state.fault.status;
    if (!state.in_entry || !state.entry_selected) return ERR_NOT_SELECTED;
    state.free_held();
    const Event* event = state.take();
    if (event == nullptr) return ERR_FORMAT;
    if (event->kind == EVENT_END_OF_ENTRY) {
        *end = true;
        state.in_entry = false;
        *entry = event->entry;
        entry->decoded = true;
        entry->decoded_bytes = state.decoded_bytes;
        entry->checksum_total = state.checksum_total;
        return STATUS_OK;
    }
    if (event->kind == EVENT_FAULT) {
        state.stopped = true;
        state.fault = state.read_fault;
        return state.fault.status;
    }
    uint64_t number = event->slot;
    Slot& slot = state.slot_at(number);
    state.wait_for(slot, number);
    state.held_slot = number;
    if (slot.refused) {
        state.stopped = true;
        undecodable_block_fault(slot.block, slot.decoded_length, &state.fault);
        return ERR_FORMAT;
    }
    *data = slot.decoded;
    *length = slot.decoded_length;
    state.decoded_bytes += slot.decoded_length;
    state.checksum_total += slot.block.method == METHOD_STORED
                                ? block_checksum(slot.decoded, slot.decoded_length)
                                : slot.checksum;
    return STATUS_OK;
}

status_code DecodeAhead::skip_entry(UlbEntry* entry) {
    State& state = *state_;
    if (state.stopped) return state.fault.status;
    if (!state.in_entry) return STATUS_OK;
    state.free_held();
    for (;;) {
        const Event* event = state.take();
        if (event == nullptr) return ERR_FORMAT;
        if (event->kind == EVENT_END_OF_ENTRY) {
            state.in_entry = false;
            *entry = event->entry;
            entry->decoded = false;
            return STATUS_OK;
        }
        if (event->kind == EVENT_FAULT) {
            state.stopped = true;
            state.fault = state.read_fault;
            return state.fault.status;
        }
        // A block read ahead for nothing: a thread may still be at it, and its slot is given
        // back only once it is done.
        uint64_t number = event->slot;
        Slot& slot = state.slot_at(number);
        if (slot.state.load(std::memory_order_acquire) != SLOT_DONE) {
            uint64_t expected = slot.work;
            if (state.work_claimed.load(std::memory_order_acquire) == expected &&
                state.work_claimed.compare_exchange_strong(expected, slot.work + 1,
                                                           std::memory_order_acq_rel)) {
                slot.state.store(SLOT_DONE, std::memory_order_relaxed);
            } else {
                state.wait_for(slot, number);
            }
        }
        state.give_back(number);
    }
}
