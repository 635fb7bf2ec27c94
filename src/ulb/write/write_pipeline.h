// The archive's writing: each entry's bytes gathered into segments, the segments cut into
// blocks and coded on several threads, verified, and written in order with each entry's header
// and trailer; entries copied from another archive pass through in their place unchanged.
//
// The caller's thread alone gathers, writes and reports; coding threads only take published
// segments in order and code them. A segment is a whole number of longest blocks, so the cuts,
// and with them the archive, depend on the bytes and the level alone, never on how the caller
// handed the bytes over or on the number of threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/platform.h"
#include "platform/threads.h"
#include "ulb/format/format.h"
#include "ulb/format/status.h"
#include "ulb/progress/progress_report.h"
#include "ulb/write/byte_ring.h"
#include "ulb/write/method_choice.h"
#include "ulb/write/segment_coder.h"
#include "ulb/write/writer.h"

struct WriteSettings {
    MethodChoice method;
    unsigned level;    // MIN_CUT_LEVEL to MAX_CUT_LEVEL
    unsigned threads;  // coding threads; 1 codes on the caller's thread
};

// An entry from its begin until it is in the archive.
struct EntryRecord {
    uint64_t sequence;
    uint8_t name[MAX_NAME_LENGTH];
    uint8_t name_length;
    uint32_t date_time;
    bool renamed;
    bool copied;   // its bytes come whole from another archive
    bool changed;  // its source changed size while it was read
    // A copied entry's sums, as its reader found them (offset and length are the copy's own).
    UlbWrittenEntry copied_sums;
};

// Told of each entry once its trailer is in the archive, on the caller's thread.
using WrittenSink = void (*)(void* context, const EntryRecord& record,
                             const UlbWrittenEntry& written);

// One segment on its way through the pipeline, with bytes of its own in the ring so that a
// thread can code it while others are gathered, coded or written.
struct SegmentSlot {
    uint8_t* data;          // length bytes as gathered
    uint8_t* payloads;      // length bytes after them: the coded blocks, one after another
    size_t ring_piece;      // what the two take of the ring
    SegmentBlock* blocks;   // SEGMENT_BLOCKS
    uint32_t block_count;
    uint32_t length;        // 0 for a slot that only begins or ends an entry
    bool raw;               // bytes copied as they are, not coded
    bool first;             // begins the oldest entry not yet written
    bool last;              // ends it
    status_code verdict;    // code_segment's answer, given when coded
    bool coded_ready;
};

class WritePipeline {
public:
    WritePipeline();
    ~WritePipeline();
    WritePipeline(const WritePipeline&) = delete;
    WritePipeline& operator=(const WritePipeline&) = delete;

    // Allocates the ring, the slots and a coder per thread and starts the threads (those the
    // system refuses are done without). ERR_MEMORY.
    status_code start(const WriteSettings& settings, UlbWriter* out, WrittenSink sink,
                      void* context);
    unsigned threads_started() const { return started_; }

    status_code begin_entry(const EntryRecord& record);
    // ERR_ENTRY_TOO_LARGE when the entry would outgrow its 32-bit size.
    status_code write(const uint8_t* data, size_t size);
    // The entry's bytes read from file to its end, straight into the segments: *taken bytes.
    // ERR_READ_SOURCE with *error the system's reason when a read fails.
    // With progress told of *taken of total at each segment: ERR_CANCELED when it says stop.
    status_code write_from(FileHandle file, uint64_t* taken, int* error, ProgressReport* progress,
                           uint64_t total);
    status_code end_entry(bool changed);

    // An entry's bytes as they are, in pieces of any size, then its sums.
    status_code begin_copy(const EntryRecord& record);
    status_code copy(const uint8_t* bytes, size_t count);
    status_code end_copy(const UlbWrittenEntry& sums);

    bool in_entry() const { return in_entry_; }
    uint64_t entry_bytes() const { return entry_bytes_; }

    // Everything published written, in order; the threads stopped. The first failure, sticky.
    status_code finish();
    // Stops and joins the threads; what is not written is dropped.
    void stop();

    // The work the coding threads share; public only for the threads' own function.
    struct Queue;
    struct Shared;

private:
    status_code open_slot(bool raw);
    status_code publish(bool last);
    status_code consume_oldest();
    status_code consume_ready();
    status_code fail(status_code status);

    WriteSettings settings_{};
    UlbWriter* out_ = nullptr;
    WrittenSink sink_ = nullptr;
    void* sink_context_ = nullptr;
    status_code failed_ = STATUS_OK;

    std::unique_ptr<Shared> shared_;
    unsigned started_ = 0;
    uint32_t slot_count_ = 0;
    ByteRing ring_{};
    uint64_t published_ = 0;
    uint64_t consumed_ = 0;

    // The slot being gathered, when open.
    bool open_ = false;
    RingRoom room_{};
    uint32_t open_length_ = 0;
    bool entry_has_slot_ = false;
    bool in_entry_ = false;
    uint64_t entry_bytes_ = 0;

    std::deque<EntryRecord> records_;  // begun and not yet written, oldest first
    uint64_t entry_start_ = 0;         // where the entry being written began in the archive
};
