#include "ulb/write/write_archive.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "ulb/format/checksum.h"
#include "ulb/format/source_time.h"
#include "ulb/write/writer.h"
#include "ulb/write/byte_ring.h"

// Measured with -m auto at the default level on the 84 MB benchmark corpus, 15 threads: two
// full-length slots a thread kept 7.8 cores busy (7.7 s); sixteen a thread 14 (3.7 s).
uint32_t slots_for_threads(unsigned threads) { return threads == 1 ? 1 : 16 * threads; }

// Segments share the ring by their length, so sixteen short ones a thread fit in the room of
// four long ones.
size_t ring_size_for_threads(unsigned threads) {
    return threads == 1 ? SLOT_BUFFER_SIZE : 4 * size_t{threads} * SLOT_BUFFER_SIZE;
}

static constexpr uint32_t NO_ENTRY = UINT32_MAX;

// Segments pass through the slots as a ring. The writing thread alone reads sources, verifies and
// writes; coding threads only take published slots in order and code them. Slot k of the run
// sits in slots[k % slot_count]; published - consumed never exceeds slot_count.
// Every block is verified by the thread that coded it, each thread with a dictionary of its own.
// With all verification on the writing thread, 85% of its time went to undoing pair passes and
// -m auto ran at about 37 MB/s on the 84 MB benchmark corpus with 15 threads.
struct Queue {
    std::mutex lock;
    std::condition_variable work_ready;  // a slot was published, or stop was set
    std::condition_variable block_coded;
    uint64_t published = 0;
    uint64_t claimed = 0;
    bool stop = false;
};

static void code_slot(SegmentCoder& coder, SegmentSlot& slot, const WriteJob& job) {
    slot.block_count = 0;
    slot.verdict = slot.length == 0
                       ? STATUS_OK
                       : code_segment(coder, cut_level(job.level), job.method, slot.data,
                                      slot.length, slot.blocks, slot.payloads, &slot.block_count);
}

static void coding_thread(Queue* queue, SegmentCoder* coder, const WriteJob* job,
                          uint32_t slot_count) {
    std::unique_lock<std::mutex> hold(queue->lock);
    for (;;) {
        queue->work_ready.wait(
            hold, [queue] { return queue->stop || queue->claimed < queue->published; });
        if (queue->stop) return;
        SegmentSlot& slot = job->slots[queue->claimed++ % slot_count];
        hold.unlock();
        code_slot(*coder, slot, *job);
        hold.lock();
        slot.coded_ready = true;
        queue->block_coded.notify_one();
    }
}

// The reading side: the source being cut into segments.
struct Reader {
    uint32_t next_entry;
    FileHandle source;
    uint32_t entry;  // the source's entry; after a failure, the one that failed
    uint32_t date_time;
    bool entry_has_block;
    uint64_t expected;  // the source's size when it was opened
    uint64_t taken;     // bytes read from it so far
};

// The writing side: the entry being written.
struct Writer {
    UlbWriter out;
    uint32_t entry;
    uint32_t date_time;
    uint64_t consumed;  // source bytes written, for the progress line
};

// Fills slot with the next segment of the sources; *filled is false once they are all read.
static status_code read_segment(const WriteJob& job, Reader& reader, SegmentSlot& slot,
                                bool* filled, const char** subject) {
    for (;;) {
        if (reader.source == NO_FILE) {
            if (reader.next_entry == job.entry_count) {
                *filled = false;
                return STATUS_OK;
            }
            reader.entry = reader.next_entry++;
            reader.entry_has_block = false;
            *subject = job.entries[reader.entry].path;
            SourceInfo info;
            if (status_code status = open_source(*subject, &reader.source, &info)) return status;
            reader.date_time = dos_date_time_of(info.modified);
            reader.expected = info.size;
            reader.taken = 0;
        }
        *subject = job.entries[reader.entry].path;
        size_t got;
        if (!platform_read_full(reader.source, slot.data, SEGMENT_LENGTH, &got))
            return ERR_READ_SOURCE;
        reader.taken += got;
        if (got < SEGMENT_LENGTH) {
            platform_close(reader.source);
            reader.source = NO_FILE;
            // What was read is stored all the same, as tar does; the caller says so.
            if (reader.taken != reader.expected) job.changed[reader.entry] = true;
        }
        // A file that ends on a segment boundary shows it only by the empty read after.
        if (got == 0 && reader.entry_has_block) continue;
        reader.entry_has_block = true;
        slot.entry = reader.entry;
        slot.date_time = reader.date_time;
        slot.length = static_cast<uint32_t>(got);
        *filled = true;
        return STATUS_OK;
    }
}

// The old archive's entries that come before entry k (k == entry_count: after the last), copied
// as they are.
static status_code copy_old_entries(const WriteJob& job, Writer& writer, uint32_t k) {
    if (job.old == nullptr) return STATUS_OK;
    for (uint32_t index : (*job.copies)[k]) {
        if (status_code status = copy_old_entry(*job.old, job.old->entries[index], &writer.out,
                                                job.copy_buffer, OUTPUT_BUFFER_SIZE))
            return status;
    }
    return STATUS_OK;
}

static status_code begin_entry(const WriteJob& job, Writer& writer, const SegmentSlot& slot) {
    const PlannedEntry& entry = job.entries[slot.entry];
    if (status_code status = copy_old_entries(job, writer, slot.entry)) return status;
    writer.entry = slot.entry;
    writer.date_time = slot.date_time;
    return ulb_writer_begin_entry(&writer.out, entry.stored, entry.stored_length);
}

static status_code end_entry(const WriteJob& job, Writer& writer) {
    if (status_code status = ulb_writer_end_entry(&writer.out, writer.date_time)) return status;
    job.written[writer.entry] = writer.out.entry;
    return STATUS_OK;
}

static status_code write_segment(const WriteJob& job, Writer& writer, const SegmentSlot& slot,
                                 const char** subject) {
    if (slot.entry != writer.entry) {
        *subject = job.archive_path;
        if (writer.entry != NO_ENTRY) {
            if (status_code status = end_entry(job, writer)) return status;
        }
        if (status_code status = begin_entry(job, writer, slot)) return status;
    }
    if (slot.length == 0) return STATUS_OK;
    *subject = job.entries[slot.entry].path;
    if (slot.verdict != STATUS_OK) return slot.verdict;
    const uint8_t* data = slot.data;
    const uint8_t* payload = slot.payloads;
    for (uint32_t i = 0; i < slot.block_count; ++i) {
        const SegmentBlock& block = slot.blocks[i];
        // Only a source that grew while it was read outgrows an entry's 32-bit size; the writer
        // refuses it as a failure of the archive, named by its source.
        *subject = writer.out.entry.size + block.length > UINT32_MAX ? job.entries[slot.entry].path
                                                                      : job.archive_path;
        if (status_code status =
                ulb_writer_add_block(&writer.out, block.method, payload, block.stored_length,
                                     block.length, block_checksum(data, block.length)))
            return status;
        data += block.length;
        payload += block.stored_length;
    }
    writer.consumed += slot.length;
    progress_update(*job.progress, writer.consumed);
    return STATUS_OK;
}

// Reads, codes and writes every segment in order, with threads > 1 coding ahead in the ring.
// When a source fails, the segments read before it are still written, so that every entry
// before the failing one is listed whatever the number of threads.
static status_code run_blocks(const WriteJob& job, Queue* queue, Reader& reader, Writer& writer,
                              const char** subject) {
    uint32_t slot_count = slots_for_threads(job.threads);
    ByteRing ring{job.ring, ring_size_for_threads(job.threads)};
    uint64_t published = 0;
    uint64_t consumed = 0;
    bool input_left = true;
    status_code read_failure = STATUS_OK;
    const char* failed_source = nullptr;
    for (;;) {
        while (input_left && published - consumed < slot_count) {
            // An empty ring always has room, so reading stops here only while segments are held.
            const RingRoom room = ring_room(ring, SLOT_BUFFER_SIZE);
            if (room.at == nullptr) break;
            SegmentSlot& slot = job.slots[published % slot_count];
            slot.data = room.at;
            read_failure = read_segment(job, reader, slot, &input_left, &failed_source);
            if (read_failure != STATUS_OK) input_left = false;
            if (!input_left) break;
            slot.payloads = slot.data + slot.length;
            slot.ring_piece = ring_take(ring, room, 2 * size_t{slot.length});
            if (queue == nullptr) {
                code_slot(job.coders[0], slot, job);
                slot.coded_ready = true;
                ++published;
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(queue->lock);
                slot.coded_ready = false;
                queue->published = ++published;
            }
            queue->work_ready.notify_one();
        }
        if (consumed == published) break;
        SegmentSlot& slot = job.slots[consumed % slot_count];
        if (queue != nullptr) {
            std::unique_lock<std::mutex> hold(queue->lock);
            queue->block_coded.wait(hold, [&slot] { return slot.coded_ready; });
        }
        if (status_code status = write_segment(job, writer, slot, subject)) return status;
        ring_give_back(ring, slot.ring_piece);
        ++consumed;
    }
    if (read_failure == STATUS_OK) return STATUS_OK;
    // The failing source is reader.entry; the entry before it may still wait for its end.
    if (writer.entry != NO_ENTRY && writer.entry != reader.entry) {
        *subject = job.archive_path;
        if (status_code status = end_entry(job, writer)) return status;
    }
    *subject = failed_source;
    return read_failure;
}

static status_code write_entries(const WriteJob& job, Queue* queue, Writer& writer,
                                 const char** subject) {
    Reader reader{0, NO_FILE, 0, 0, false, 0, 0};
    status_code status = run_blocks(job, queue, reader, writer, subject);
    if (reader.source != NO_FILE) platform_close(reader.source);
    if (status == STATUS_OK && writer.entry != NO_ENTRY) {
        *subject = job.archive_path;
        status = end_entry(job, writer);
    }
    if (status == STATUS_OK) {
        *subject = job.archive_path;
        status = copy_old_entries(job, writer, job.entry_count);
    }
    return status;
}

status_code write_archive(const WriteJob& job, const char** subject, unsigned* threads_started) {
    // The coding threads start before the archive is begun: should one fail to start, the
    // process ends with nothing written.
    Queue queue;
    std::thread threads[MAX_CODING_THREADS];
    unsigned thread_count = job.threads > 1 ? job.threads : 0;
    uint32_t slot_count = slots_for_threads(job.threads);
    platform_hold_interrupts();
    unsigned started = 0;
    for (; started < thread_count; ++started) {
        // A thread the system refuses (a process limit, no room for its stack) is not a
        // failure: the work goes on with those that did start, or on this thread alone.
        try {
            threads[started] =
                std::thread(coding_thread, &queue, &job.coders[started], &job, slot_count);
        } catch (const std::system_error&) {
            break;
        }
    }
    platform_release_interrupts();
    *threads_started = started;
    thread_count = started;

    Writer writer{};
    writer.entry = NO_ENTRY;
    *subject = job.archive_path;
    status_code status = ulb_writer_begin(&writer.out, job.archive_path, job.output_buffer);
    if (status == STATUS_OK)
        status = write_entries(job, thread_count > 0 ? &queue : nullptr, writer, subject);
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.stop = true;
    }
    queue.work_ready.notify_all();
    for (unsigned i = 0; i < thread_count; ++i) threads[i].join();

    if (status != STATUS_OK) {
        ulb_writer_abandon(&writer.out);
        return status;
    }
    *subject = job.archive_path;
    if (status_code finished = ulb_writer_finish(&writer.out, job.replace)) return finished;
    *subject = nullptr;
    return STATUS_OK;
}
