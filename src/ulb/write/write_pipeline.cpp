#include "ulb/write/write_pipeline.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "ulb/format/checksum.h"
#include "ulb/write/cut_search.h"

namespace {

// Measured with -m auto at the default level on the 84 MB benchmark corpus, 15 threads: two
// full-length slots a thread kept 7.8 cores busy (7.7 s); sixteen a thread 14 (3.7 s).
uint32_t slots_for_threads(unsigned threads) { return threads == 1 ? 2 : 16 * threads; }

// The most bytes of ring one segment takes: its data and the payloads (no block's payload is
// longer than the block). Segments share the ring by their length, so sixteen short ones a
// thread fit in the room of four long ones.
constexpr size_t SLOT_BUFFER_SIZE = 2 * size_t{SEGMENT_LENGTH};
size_t ring_size_for_threads(unsigned threads) {
    return threads == 1 ? 2 * SLOT_BUFFER_SIZE : 4 * size_t{threads} * SLOT_BUFFER_SIZE;
}

// A coder's memory: its encoders' state, its buffers and the search's work.
struct CoderMemory {
    CoderState state;
    uint8_t buffer[SEGMENT_CODER_BUFFER_SIZE];
    WeighedBlock work[cut_work_entries(SEGMENT_LENGTH)];
    SegmentCoder coder;
};

void code_slot(SegmentCoder& coder, SegmentSlot& slot, const WriteSettings& settings) {
    slot.block_count = 0;
    slot.verdict = slot.raw || slot.length == 0
                       ? STATUS_OK
                       : code_segment(coder, cut_level(settings.level), settings.method,
                                      slot.data, slot.length, slot.blocks, slot.payloads,
                                      &slot.block_count);
}

}  // namespace

// Slot k of the run sits in slots[k % slot_count], and published - consumed never exceeds
// slot_count. The threads take their work from a queue of its own holding only the slots to be
// coded: copied bytes and slots without bytes are ready as they are published and never enter
// it. (Claimed in the slots' own sequence, a copy longer than the ring, published without
// waking anyone, left the claims more than a ring behind; a late claim then found its slot
// holding a later segment, two threads coded it at once and segments of an update went
// missing.) A queued slot is consumed, and so reused, only after its thread has coded it, so
// queued - claimed never exceeds slot_count and a thread touches no slot but its own.
//
// Every block is verified by the thread that coded it: with all verification on the writing
// thread, 85% of its time went to undoing pair passes and -m auto ran at about 37 MB/s on the
// 84 MB benchmark corpus with 15 threads.
struct WritePipeline::Queue {
    std::mutex lock;
    std::condition_variable work_ready;  // a slot was queued, or stop was set
    std::condition_variable block_coded;
    std::unique_ptr<uint32_t[]> work;    // slot_count entries: queued k is at work[k % slot_count]
    uint64_t queued = 0;
    uint64_t claimed = 0;
    bool stop = false;
};

struct WritePipeline::Shared {
    struct Thread {
        Shared* shared;
        SegmentCoder* coder;
        PlatformThread handle;
    };

    Queue queue;
    WriteSettings settings{};
    std::unique_ptr<SegmentSlot[]> slots;
    std::unique_ptr<SegmentBlock[]> blocks;
    std::unique_ptr<uint8_t[]> ring;
    std::vector<std::unique_ptr<CoderMemory>> coders;  // [0] is the caller's
    std::vector<Thread> threads;  // reserved whole first: a running thread holds its element
    uint32_t slot_count = 0;

    static void code_queued(void* context);
};

void WritePipeline::Shared::code_queued(void* context) {
    Thread& self = *static_cast<Thread*>(context);
    Shared& shared = *self.shared;
    Queue& queue = shared.queue;
    std::unique_lock<std::mutex> hold(queue.lock);
    for (;;) {
        queue.work_ready.wait(hold, [&queue] { return queue.stop || queue.claimed < queue.queued; });
        if (queue.stop) return;
        SegmentSlot& slot = shared.slots[queue.work[queue.claimed++ % shared.slot_count]];
        hold.unlock();
        code_slot(*self.coder, slot, shared.settings);
        hold.lock();
        slot.coded_ready = true;
        queue.block_coded.notify_one();
    }
}

WritePipeline::WritePipeline() = default;

WritePipeline::~WritePipeline() { stop(); }

status_code WritePipeline::fail(status_code status) {
    if (failed_ == STATUS_OK) failed_ = status;
    return failed_;
}

status_code WritePipeline::start(const WriteSettings& settings, UlbWriter* out, WrittenSink sink,
                                 void* context) {
    settings_ = settings;
    if (settings_.threads == 0) settings_.threads = 1;
    started_ = 0;
    out_ = out;
    sink_ = sink;
    sink_context_ = context;
    shared_.reset(new (std::nothrow) Shared);
    if (!shared_) return fail(ERR_MEMORY);
    Shared& shared = *shared_;
    shared.settings = settings_;
    unsigned threads = settings_.threads;
    slot_count_ = slots_for_threads(threads);
    shared.slot_count = slot_count_;
    size_t ring_size = ring_size_for_threads(threads);
    shared.slots.reset(new (std::nothrow) SegmentSlot[slot_count_]);
    shared.blocks.reset(new (std::nothrow) SegmentBlock[size_t{slot_count_} * SEGMENT_BLOCKS]);
    shared.ring.reset(new (std::nothrow) uint8_t[ring_size]);
    shared.queue.work.reset(new (std::nothrow) uint32_t[slot_count_]);
    if (!shared.slots || !shared.blocks || !shared.ring || !shared.queue.work)
        return fail(ERR_MEMORY);
    for (uint32_t i = 0; i < slot_count_; ++i) {
        shared.slots[i] = SegmentSlot{};
        shared.slots[i].blocks = &shared.blocks[size_t{i} * SEGMENT_BLOCKS];
    }
    ring_ = ByteRing{shared.ring.get(), ring_size};
    try {
        shared.coders.reserve(threads);
        shared.threads.reserve(threads);
        // The caller's coder first: it codes everything should no thread start.
        for (unsigned i = 0; i < threads; ++i) {
            std::unique_ptr<CoderMemory> memory(new (std::nothrow) CoderMemory);
            if (!memory) {
                if (i == 0) return fail(ERR_MEMORY);
                break;  // fewer threads, as when the system refuses one
            }
            memory->coder = segment_coder_of(&memory->state, memory->buffer, memory->work);
            shared.coders.push_back(std::move(memory));
        }
    } catch (const std::bad_alloc&) {
        return fail(ERR_MEMORY);
    }
    if (threads == 1) return STATUS_OK;
    for (auto& memory : shared.coders) {
        shared.threads.push_back(Shared::Thread{&shared, &memory->coder, {}});
        Shared::Thread& thread = shared.threads.back();
        // A thread the system refuses (a process limit, no room for its stack) is not a
        // failure: the work goes on with those that did start, or on this thread alone.
        if (!platform_thread_start(&thread.handle, Shared::code_queued, &thread)) {
            shared.threads.pop_back();
            break;
        }
    }
    started_ = static_cast<unsigned>(shared.threads.size());
    return STATUS_OK;
}

void WritePipeline::stop() {
    if (!shared_) return;
    Shared& shared = *shared_;
    {
        std::lock_guard<std::mutex> hold(shared.queue.lock);
        shared.queue.stop = true;
    }
    shared.queue.work_ready.notify_all();
    for (Shared::Thread& thread : shared.threads) platform_thread_join(&thread.handle);
    shared.threads.clear();
}

status_code WritePipeline::open_slot(bool raw) {
    // An empty ring always has room, so this waits only while segments are held.
    for (;;) {
        if (published_ - consumed_ < slot_count_) {
            room_ = ring_room(ring_, SLOT_BUFFER_SIZE);
            if (room_.at != nullptr) break;
        }
        if (status_code status = consume_oldest()) return status;
    }
    SegmentSlot& slot = shared_->slots[published_ % slot_count_];
    slot.data = room_.at;
    slot.raw = raw;
    slot.first = !entry_has_slot_;
    slot.last = false;
    slot.length = 0;
    slot.block_count = 0;
    entry_has_slot_ = true;
    open_ = true;
    open_length_ = 0;
    return STATUS_OK;
}

status_code WritePipeline::publish(bool last) {
    Shared& shared = *shared_;
    SegmentSlot& slot = shared.slots[published_ % slot_count_];
    slot.length = open_length_;
    slot.last = last;
    slot.payloads = slot.data + slot.length;
    slot.ring_piece = ring_take(ring_, room_, (slot.raw ? 1 : 2) * size_t{slot.length});
    open_ = false;
    uint32_t number = static_cast<uint32_t>(published_ % slot_count_);
    ++published_;
    if (started_ == 0 || slot.raw || slot.length == 0) {
        code_slot(shared.coders[0]->coder, slot, settings_);
        slot.coded_ready = true;
    } else {
        {
            std::lock_guard<std::mutex> hold(shared.queue.lock);
            slot.coded_ready = false;
            shared.queue.work[shared.queue.queued++ % slot_count_] = number;
        }
        shared.queue.work_ready.notify_one();
    }
    return consume_ready();
}

status_code WritePipeline::consume_ready() {
    // What is coded goes out at once, so that the caller hears of each entry soon after its end.
    while (consumed_ < published_) {
        SegmentSlot& slot = shared_->slots[consumed_ % slot_count_];
        {
            std::lock_guard<std::mutex> hold(shared_->queue.lock);
            if (!slot.coded_ready) return STATUS_OK;
        }
        if (status_code status = consume_oldest()) return status;
    }
    return STATUS_OK;
}

status_code WritePipeline::consume_oldest() {
    Shared& shared = *shared_;
    SegmentSlot& slot = shared.slots[consumed_ % slot_count_];
    {
        std::unique_lock<std::mutex> hold(shared.queue.lock);
        shared.queue.block_coded.wait(hold, [&slot] { return slot.coded_ready; });
    }
    if (slot.verdict != STATUS_OK) return fail(slot.verdict);
    EntryRecord& record = records_.front();
    if (slot.first) {
        entry_start_ = out_->out.length;
        if (!record.copied) {
            if (status_code status =
                    framing_begin_entry(out_, record.name, record.name_length))
                return fail(status);
        }
    }
    if (slot.raw) {
        if (status_code status = framing_copy(out_, slot.data, slot.length)) return fail(status);
    } else {
        const uint8_t* data = slot.data;
        const uint8_t* payload = slot.payloads;
        for (uint32_t i = 0; i < slot.block_count; ++i) {
            const SegmentBlock& block = slot.blocks[i];
            if (status_code status =
                    framing_add_block(out_, block.method, payload, block.stored_length,
                                         block.length, block_checksum(data, block.length)))
                return fail(status);
            data += block.length;
            payload += block.stored_length;
        }
    }
    if (slot.last) {
        UlbWrittenEntry written;
        if (record.copied) {
            written = record.copied_sums;
        } else {
            if (status_code status = framing_end_entry(out_, record.date_time))
                return fail(status);
            written = out_->entry;
        }
        written.offset = entry_start_;
        written.length = out_->out.length - entry_start_;
        EntryRecord done = record;
        records_.pop_front();
        if (sink_ != nullptr) sink_(sink_context_, done, written);
    }
    ring_give_back(ring_, slot.ring_piece);
    ++consumed_;
    return STATUS_OK;
}

status_code WritePipeline::begin_entry(const EntryRecord& record) {
    if (failed_ != STATUS_OK) return failed_;
    try {
        records_.push_back(record);
    } catch (const std::bad_alloc&) {
        return fail(ERR_MEMORY);
    }
    in_entry_ = true;
    entry_has_slot_ = false;
    entry_bytes_ = 0;
    return STATUS_OK;
}

status_code WritePipeline::write(const uint8_t* data, size_t size) {
    if (failed_ != STATUS_OK) return failed_;
    if (size > UINT32_MAX - entry_bytes_) return ERR_ENTRY_TOO_LARGE;
    entry_bytes_ += size;
    while (size > 0) {
        if (!open_) {
            if (status_code status = open_slot(false)) return status;
        }
        size_t room = SEGMENT_LENGTH - open_length_;
        size_t n = size < room ? size : room;
        std::memcpy(room_.at + open_length_, data, n);
        open_length_ += static_cast<uint32_t>(n);
        data += n;
        size -= n;
        if (open_length_ == SEGMENT_LENGTH) {
            if (status_code status = publish(false)) return status;
        }
    }
    return STATUS_OK;
}

status_code WritePipeline::write_from(FileHandle file, uint64_t* taken, int* error,
                                      ProgressReport* progress, uint64_t total) {
    *taken = 0;
    *error = 0;
    if (failed_ != STATUS_OK) return failed_;
    for (;;) {
        if (!open_) {
            if (status_code status = open_slot(false)) return status;
        }
        size_t want = SEGMENT_LENGTH - open_length_;
        size_t got;
        bool read = platform_read_full(file, room_.at + open_length_, want, &got);
        if (!read) {
            *error = platform_error();
            return ERR_READ_SOURCE;
        }
        if (got > UINT32_MAX - entry_bytes_) return ERR_ENTRY_TOO_LARGE;
        entry_bytes_ += got;
        *taken += got;
        open_length_ += static_cast<uint32_t>(got);
        if (open_length_ == SEGMENT_LENGTH) {
            if (status_code status = publish(false)) return status;
        }
        if (got < want) return STATUS_OK;
        if (!progress->tell(*taken, total)) return ERR_CANCELED;
    }
}

status_code WritePipeline::end_entry(bool changed) {
    if (failed_ != STATUS_OK) return failed_;
    records_.back().changed = changed;
    in_entry_ = false;
    // A slot without bytes ends an entry whose bytes filled their last segment exactly, or
    // begins and ends one without bytes.
    if (!open_) {
        if (status_code status = open_slot(false)) return status;
    }
    return publish(true);
}

status_code WritePipeline::begin_copy(const EntryRecord& record) {
    if (status_code status = begin_entry(record)) return status;
    records_.back().copied = true;
    return STATUS_OK;
}

status_code WritePipeline::copy(const uint8_t* bytes, size_t count) {
    if (failed_ != STATUS_OK) return failed_;
    while (count > 0) {
        if (!open_) {
            if (status_code status = open_slot(true)) return status;
        }
        size_t room = SLOT_BUFFER_SIZE - open_length_;
        size_t n = count < room ? count : room;
        std::memcpy(room_.at + open_length_, bytes, n);
        open_length_ += static_cast<uint32_t>(n);
        bytes += n;
        count -= n;
        if (open_length_ == SLOT_BUFFER_SIZE) {
            if (status_code status = publish(false)) return status;
        }
    }
    return STATUS_OK;
}

status_code WritePipeline::end_copy(const UlbWrittenEntry& sums) {
    if (failed_ != STATUS_OK) return failed_;
    records_.back().copied_sums = sums;
    in_entry_ = false;
    if (!open_) {
        if (status_code status = open_slot(true)) return status;
    }
    return publish(true);
}

status_code WritePipeline::finish() {
    if (failed_ == STATUS_OK && in_entry_) end_entry(false);
    while (failed_ == STATUS_OK && consumed_ < published_) consume_oldest();
    stop();
    return failed_;
}
