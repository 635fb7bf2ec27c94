// The archive's writing: every planned entry read segment by segment, the segments cut into
// blocks and coded on several threads, verified, and written in order with each entry's header
// and trailer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/format/format.h"
#include "ulb/format/status.h"
#include "ulb/write/writer.h"
#include "ulb/write/block_coder.h"
#include "ulba/entry_plan.h"
#include "ulb/write/method_choice.h"
#include "ulba/old_entries.h"
#include "ulba/progress.h"
#include "ulb/write/segment_coder.h"

// One segment on its way through the pipeline, with bytes of its own in the job's ring so that a
// thread can code it while others are read, coded or written.
struct SegmentSlot {
    uint8_t* data;          // length bytes as read from the source
    uint8_t* payloads;      // length bytes after them: the coded blocks, one after another
    size_t ring_piece;      // what the two take of the ring
    SegmentBlock* blocks;   // SEGMENT_BLOCKS
    uint32_t block_count;
    uint32_t entry;         // index of its entry
    uint32_t date_time;     // its entry's, taken when the source was opened
    uint32_t length;        // 0 only for the one slot of an entry without blocks
    status_code verdict;    // code_segment's answer, given when coded
    bool coded_ready;
};

// The most bytes of ring one segment takes: its data and the payloads.
inline constexpr size_t SLOT_BUFFER_SIZE = 2 * size_t{SEGMENT_LENGTH};

// Enough segments in flight, and ring bytes for them, to keep every thread coding while the
// oldest is written, long segments or short.
uint32_t slots_for_threads(unsigned threads);
size_t ring_size_for_threads(unsigned threads);

struct WriteJob {
    const PlannedEntry* entries;
    uint32_t entry_count;
    MethodChoice method;
    unsigned level;          // MIN_CUT_LEVEL to MAX_CUT_LEVEL: how hard the cuts are searched
    unsigned threads;        // 1 codes on the calling thread
    bool replace;            // an existing archive may be replaced
    const char* archive_path;
    uint8_t* output_buffer;  // OUTPUT_BUFFER_SIZE bytes
    SegmentSlot* slots;      // slots_for_threads(threads), block tables lent
    uint8_t* ring;           // ring_size_for_threads(threads) bytes for the slots' segments
    SegmentCoder* coders;    // one per thread, threads in all
    UlbWrittenEntry* written;  // entry_count, filled as the entries are written
    bool* changed;             // entry_count, all false: set where a source's size changed
    // An update: the old archive, and which of its entries are copied before each entry
    // ((*copies)[k] before entries[k], (*copies)[entry_count] after the last); nullptr for a new
    // archive.
    OldArchive* old;
    const std::vector<std::vector<uint32_t>>* copies;
    uint8_t* copy_buffer;      // OUTPUT_BUFFER_SIZE bytes, with old
    Progress* progress;        // told the source bytes written so far
};

// Writes the archive, with what was written of each entry in job.written. On failure nothing
// stands under the archive's name that was not there before, and *subject is the source or
// archive at fault.
// *threads_started is the number of coding threads the system let start (0: all was coded on
// the calling thread); the archive is the same whatever it is.
status_code write_archive(const WriteJob& job, const char** subject, unsigned* threads_started);
