#include "ulba/parallel_walk.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/lzw.h"
#include "ulb/read/block_decode.h"
#include "ulb/format/checksum.h"
#include "ulba/entry_names.h"

namespace {

// Blocks in flight per decoding thread: enough that the oldest is nearly always decoded by the
// time it is written, few enough that memory stays flat (about 40 KB a block).
constexpr unsigned SLOTS_PER_THREAD = 4;

struct Slot {
    std::unique_ptr<uint8_t[]> memory;  // payload, then the decoded bytes
    UlbBlock block;
    const uint8_t* decoded;
    uint16_t decoded_length;
    uint32_t checksum;
    bool refused;  // its decoder refused it
    bool done;     // set by the decoding thread, under the lock
};

enum EventKind : uint8_t { EVENT_ENTRY, EVENT_BLOCK, EVENT_END_OF_ENTRY, EVENT_FAULT, EVENT_END };

struct Event {
    EventKind kind;
    bool selected;    // EVENT_ENTRY: its blocks are decoded
    uint64_t slot;    // EVENT_BLOCK: the run's slot number
    uint64_t position;
    UlbEntry entry;   // EVENT_ENTRY and EVENT_END_OF_ENTRY
    UlbFault fault;   // EVENT_FAULT
};

class Pipeline {
public:
    Pipeline(ArchiveSession& session, Selection& selection, bool raw_names, unsigned threads)
        : session_(session), selection_(selection), raw_names_(raw_names),
          slots_(SLOTS_PER_THREAD * threads), events_(2 * slots_.size() + 16) {
        for (Slot& slot : slots_) slot.memory = std::make_unique<uint8_t[]>(2 * BLOCK_BUFFER_SIZE);
    }

    // Starts the reading thread and up to threads decoding threads; the number started.
    unsigned start(unsigned threads) {
        try {
            reader_ = std::thread(&Pipeline::read_archive, this);
        } catch (const std::system_error&) {
            return 0;
        }
        for (unsigned i = 0; i < threads; ++i) {
            try {
                decoders_.emplace_back(&Pipeline::decode_blocks, this);
            } catch (const std::system_error&) {
                break;
            }
        }
        if (decoders_.empty()) stop_and_join();
        return static_cast<unsigned>(decoders_.size());
    }

    bool run(EntryVisitor& visitor);

    void stop_and_join() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        work_ready_.notify_all();
        room_.notify_all();
        if (reader_.joinable()) reader_.join();
        for (std::thread& thread : decoders_) thread.join();
        decoders_.clear();
    }

private:
    Slot& slot_at(uint64_t number) { return slots_[number % slots_.size()]; }

    // The reading thread's side: waits for room, then publishes.
    bool wait_for_room(std::unique_lock<std::mutex>& hold, bool needs_slot) {
        room_.wait(hold, [&] {
            return stop_ || (events_pushed_ - events_taken_ < events_.size() &&
                             (!needs_slot || slots_filled_ - slots_freed_ < slots_.size()));
        });
        return !stop_;
    }
    bool push_when_room(Event& event) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!wait_for_room(hold, false)) return false;
        events_[events_pushed_ % events_.size()] = event;
        ++events_pushed_;
        bool wake = caller_waits_for_event_;
        hold.unlock();
        if (wake) caller_.notify_one();
        return true;
    }
    void push_fault() {
        Event event{};
        event.kind = EVENT_FAULT;
        event.fault = session_.reader.fault;
        push_when_room(event);
    }

    void read_archive();
    bool read_blocks(bool selected);
    void decode_blocks();

    ArchiveSession& session_;
    Selection& selection_;
    bool raw_names_;
    std::vector<Slot> slots_;
    std::vector<Event> events_;
    std::thread reader_;
    std::vector<std::thread> decoders_;

    std::mutex lock_;
    // One condition for each kind of waiter, so that a change wakes only the one thread that
    // can act on it: with a single condition every block woke every decoding thread, and on 15
    // threads stored archives were tested at a sixth of the speed of one.
    std::condition_variable work_ready_;  // decoding threads: a slot was filled
    std::condition_variable caller_;      // the calling thread: an event, or a slot decoded
    std::condition_variable room_;        // the reading thread: an event or a slot given back
    // What the calling thread waits for, so that it is woken for that and nothing else: it
    // writes every file, and each needless wake-up is time taken from the writing.
    bool caller_waits_for_event_ = false;
    uint64_t caller_waits_for_slot_ = UINT64_MAX;
    bool stop_ = false;
    uint64_t events_pushed_ = 0;
    uint64_t events_taken_ = 0;
    uint64_t slots_filled_ = 0;   // read by the reading thread
    uint64_t slots_claimed_ = 0;  // taken by a decoding thread
    uint64_t slots_freed_ = 0;    // handed to the visitor and given back
};

void Pipeline::read_archive() {
    UlbReader& reader = session_.reader;
    for (;;) {
        bool found = false;
        uint64_t position = ulb_position(&reader);
        if (ulb_next_entry(&reader, &found) != STATUS_OK) return push_fault();
        if (!found) {
            Event end{};
            end.kind = EVENT_END;
            push_when_room(end);
            return;
        }
        Event begin{};
        begin.kind = EVENT_ENTRY;
        begin.position = position;
        begin.entry = reader.entry;
        begin.selected = is_selected(selection_, entry_text_name(reader.entry, raw_names_));
        if (!push_when_room(begin)) return;
        if (!read_blocks(begin.selected)) return;
        if (ulb_read_trailer(&reader) != STATUS_OK) return push_fault();
        Event end{};
        end.kind = EVENT_END_OF_ENTRY;
        end.position = ulb_position(&reader);
        end.entry = reader.entry;
        if (!push_when_room(end)) return;
    }
}

// The entry's blocks up to its terminator; false when the walk ends here.
bool Pipeline::read_blocks(bool selected) {
    UlbReader& reader = session_.reader;
    for (;;) {
        UlbBlock block;
        bool found = false;
        if (!selected) {
            if (ulb_next_block(&reader, nullptr, &block, &found) != STATUS_OK) {
                push_fault();
                return false;
            }
            if (!found) return true;
            continue;
        }
        uint64_t number;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!wait_for_room(hold, true)) return false;
            number = slots_filled_;
        }
        // The slot is the reading thread's alone until it is published.
        Slot& slot = slot_at(number);
        if (ulb_next_block(&reader, slot.memory.get(), &block, &found) != STATUS_OK) {
            push_fault();
            return false;
        }
        if (!found) return true;
        slot.block = block;
        // A stored block is its own decoding, and its checksum costs less than handing it to a
        // decoding thread and back; it is ready as it is published.
        bool stored = block.method == METHOD_STORED;
        if (stored) {
            slot.decoded = slot.memory.get();
            slot.decoded_length = block.stored_length;
            slot.checksum = block_checksum(slot.decoded, slot.decoded_length);
            slot.refused = false;
        }
        slot.done = stored;
        Event event{};
        event.kind = EVENT_BLOCK;
        event.slot = number;
        event.position = ulb_position(&reader);
        std::unique_lock<std::mutex> hold(lock_);
        ++slots_filled_;
        events_[events_pushed_ % events_.size()] = event;
        ++events_pushed_;
        bool wake = caller_waits_for_event_;
        hold.unlock();
        if (!stored) work_ready_.notify_one();
        if (wake) caller_.notify_one();
    }
}

void Pipeline::decode_blocks() {
    auto dictionary = std::make_unique<uint8_t[]>(LZW_DICTIONARY_SIZE);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_ready_.wait(hold, [this] { return stop_ || slots_claimed_ < slots_filled_; });
        if (stop_) return;
        // Stored blocks are ready as they are read and wake no decoding thread, so the claims
        // can fall behind slots that the caller has given back and the reader filled again; a
        // claim there would decode a block a second time under the caller's hands.
        if (slots_claimed_ < slots_freed_) {
            slots_claimed_ = slots_freed_;
            continue;
        }
        uint64_t number = slots_claimed_++;
        Slot& slot = slot_at(number);
        if (slot.done) continue;  // a stored block, ready when it was read
        hold.unlock();
        uint8_t* payload = slot.memory.get();
        // The decoders read the payload from in_block and leave their bytes in out_block.
        UlbDecoder decoder{payload, payload + BLOCK_BUFFER_SIZE, dictionary.get()};
        slot.refused = ulb_decode_block(decoder, slot.block.method, slot.block.stored_length,
                                        &slot.decoded_length) != STATUS_OK;
        slot.decoded = decoder.out_block;
        slot.checksum = slot.refused ? 0 : block_checksum(slot.decoded, slot.decoded_length);
        hold.lock();
        slot.done = true;
        if (caller_waits_for_slot_ == number) caller_.notify_one();
    }
}

bool Pipeline::run(EntryVisitor& visitor) {
    EntryAction action = ENTRY_PASS;
    bool in_entry = false;
    uint64_t decoded_bytes = 0;
    uint32_t checksum_total = 0;
    UlbEntry current{};
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        caller_waits_for_event_ = true;
        caller_.wait(hold, [this] { return events_taken_ < events_pushed_; });
        caller_waits_for_event_ = false;
        Event& event = events_[events_taken_ % events_.size()];
        hold.unlock();
        progress_update(session_.progress, event.position);
        bool freed_slot = false;
        switch (event.kind) {
            case EVENT_ENTRY:
                current = event.entry;
                action = event.selected ? visitor.begin(current) : ENTRY_PASS;
                if (action == ENTRY_STOP) return false;
                in_entry = true;
                decoded_bytes = 0;
                checksum_total = 0;
                break;
            case EVENT_BLOCK: {
                Slot& slot = slot_at(event.slot);
                hold.lock();
                caller_waits_for_slot_ = event.slot;
                caller_.wait(hold, [&slot] { return slot.done; });
                caller_waits_for_slot_ = UINT64_MAX;
                hold.unlock();
                // Only an entry that is decoded can fail by its blocks' coding, as in the walk
                // on one thread.
                if (action == ENTRY_DECODE) {
                    if (slot.refused) {
                        visitor.end(current, false);
                        UlbFault fault{};
                        ulb_undecodable_block_fault(slot.block, &fault);
                        report_fault(session_, fault);
                        return false;
                    }
                    if (visitor.bytes(slot.decoded, slot.decoded_length) != STATUS_OK) {
                        visitor.end(current, false);
                        return false;
                    }
                    decoded_bytes += slot.decoded_length;
                    checksum_total += slot.checksum;
                }
                freed_slot = true;
                break;
            }
            case EVENT_END_OF_ENTRY: {
                in_entry = false;
                UlbEntry entry = event.entry;
                entry.decoded = action == ENTRY_DECODE;
                entry.decoded_bytes = decoded_bytes;
                entry.checksum_total = checksum_total;
                if (action != ENTRY_PASS && !visitor.end(entry, true)) return false;
                break;
            }
            case EVENT_FAULT:
                if (in_entry && action != ENTRY_PASS) visitor.end(current, false);
                report_fault(session_, event.fault);
                return false;
            case EVENT_END:
                return true;
        }
        hold.lock();
        ++events_taken_;
        if (freed_slot) ++slots_freed_;
        room_.notify_one();
    }
}

}  // namespace

bool walk_entries_parallel(ArchiveSession& session, Selection& selection, bool raw_names,
                           EntryVisitor& visitor, unsigned threads) {
    if (threads <= 1) return walk_entries(session, selection, raw_names, visitor);
    Pipeline pipeline(session, selection, raw_names, threads);
    if (pipeline.start(threads) == 0) return walk_entries(session, selection, raw_names, visitor);
    bool ok = pipeline.run(visitor);
    pipeline.stop_and_join();
    // After a fault, a pattern may well have selected an entry that was never reached.
    if (ok) warn_unused_patterns(selection);
    return ok;
}
