// What a ulb_reader holds: the settings, the engine that reads (on one thread, with decoding
// threads ahead, or the salvage walk), the entry handed out and the fault. Shared by the calls
// that read, extract and copy entries.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ulb.h"
#include "ulb/api/extract_ahead.h"
#include "ulb/read/decode_ahead.h"
#include "ulb/progress/progress_report.h"
#include "ulb/read/reader.h"
#include "ulb/salvage/salvage.h"
#include "ulb/salvage/salvage_ahead.h"
#include "ulb/salvage/stream_spool.h"

enum ReaderMode : uint8_t { MODE_CLOSED, MODE_DIRECT, MODE_AHEAD, MODE_SALVAGE };

enum ReaderStep : uint8_t {
    STEP_NONE,        // open, nothing handed out yet
    STEP_FRESH,       // an entry handed out, none of its data read
    STEP_DATA,        // some of its data read
    STEP_ENTRY_DONE,  // its data read to the end, or skipped
    STEP_ENDED,       // ULB_END given
    STEP_STOPPED,     // after an error: every call gives it again
};

struct ulb_reader {
    // Settings, before opening.
    unsigned threads = 1;
    bool salvage = false;
    ulb_filter_fn filter = nullptr;
    void* filter_context = nullptr;
    ProgressReport progress;
    TemporaryNameHook hook{};

    ReaderMode mode = MODE_CLOSED;
    ReaderStep step = STEP_NONE;
    int status = ULB_OK;  // sticky once an error
    unsigned threads_started = 0;
    unsigned threads_wanted = 1;
    bool coded_seen = false;    // a coded block was decoded on the caller's thread
    bool ahead_failed = false;  // the decoding threads could not be had

    UlbReader core{};
    bool core_open = false;
    std::unique_ptr<uint8_t[]> decoder_memory;
    UlbDecoder decoder{};
    std::unique_ptr<DecodeAhead> ahead;

    // A stream read with salvage: its bytes copied as the walk reads them, to be searched as a
    // file of them is.
    std::unique_ptr<StreamSpool> stream;
    ByteSource io{};  // a caller's, from ulb_reader_open_io

    std::unique_ptr<UlbSalvage> walk;
    std::unique_ptr<uint8_t[]> window;
    std::unique_ptr<SalvageAhead> walk_ahead;
    UlbFinding finding{};
    bool has_kept = false;
    KeptBytes kept{};
    size_t kept_block = 0;
    const uint8_t* kept_at = nullptr;
    UlbSalvageCursor cursor{};

    UlbEntry current{};  // the entry handed out, as the engine knows it
    bool current_selected = false;
    ulb_entry entry{};
    std::string name;
    std::string shown;
    // Entries the filter has seen and the caller has not yet been handed, oldest first: with
    // decoding threads the walk reads ahead, and each entry's names are made once, not again
    // when it is handed out (a fifth of the time of t on an archive of a million tiny entries).
    struct Filtered {
        ulb_entry entry;
        std::string name;
        std::string shown;
    };
    std::vector<Filtered> filtered;  // a ring of filtered_count from filtered_head

    // The current entry's blocks, learnt from their headers when it is first sought in, and
    // what has been learnt since of where each one's bytes fall in the entry: the start of
    // every block up to located is known (from a stored block's header, or a coded block once
    // decoded). Reading on after a seek goes from block to block through this map, so that
    // the entry's verdict can still be told once every block was decoded, in any order.
    struct SeekBlock {
        uint64_t header;    // offset of its stored_length field
        uint64_t start;     // of its bytes in the entry; known for blocks up to located
        uint16_t stored;
        uint8_t method;
        bool decoded;       // length and checksum known
        uint16_t length;
        uint32_t checksum;
    };
    std::vector<SeekBlock> seek_blocks;
    bool seek_mapped = false;   // seek_blocks is the current entry's
    size_t seek_located = 0;    // blocks whose start is known; seek_end once all are
    uint64_t seek_end = 0;      // the entry's decoded size, once every start is known
    uint64_t seek_terminator = 0;  // offset of the blocks' terminator
    size_t seek_next = 0;       // the block the next read hands out
    size_t seek_skip = 0;       // bytes at that block's start not to hand out
    size_t seek_held = SIZE_MAX;  // the block whose bytes are at seek_bytes
    const uint8_t* seek_bytes = nullptr;
    // With salvage, a walk of its own reads the entries sought and their blocks (salvage.h),
    // so that the reader's walk stays where it was until the entry is known: every block of a
    // mapped entry decoded once already, its start known, and those its decoder refuses left
    // out of the map as reading leaves them out. Its window and decoder memory in one.
    std::unique_ptr<UlbSalvage> seeker;
    std::unique_ptr<uint8_t[]> seeker_memory;
    size_t filtered_head = 0;
    size_t filtered_count = 0;
    uint64_t position = 0;

    ulb_fault fault{};
    std::string fault_what;
    std::string fault_subject;
    std::string error_text;

    // ulb_reader_scan's finding read past the archive it closed: the first of the next.
    struct ScanHeld {
        bool held;
        int kind;
        uint64_t offset;
        uint64_t length;
        bool damaged;
        int damage_kind;
    } scan_held{};

    std::string extract_name;
    LocalTimeCache times;
    LinkWay link_way = LINK_UNKNOWN;

    // ulb_reader_set_extract, before opening: every selected entry made a file on threads.
    bool extracting = false;
    int extract_directory = 0;
    unsigned extract_flags = 0;
    unsigned file_threads = 0;  // of the reader's threads, those that make files
    std::unique_ptr<ExtractAhead> extract;
    ulb_data_fn extract_data_fn = nullptr;
    void* extract_data_context = nullptr;
    bool extract_replaced = false;  // what ulb_reader_replaced says
};

// Keeps the bytes from begin to end of a stream for which (no-op for a file or memory).
inline void reader_keep(ulb_reader* reader, StreamKeep which, uint64_t begin, uint64_t end) {
    if (reader->stream) reader->stream->keep(which, begin, end);
}

// Stops the reader with an error of the archive: its fault, in parts and in words.
int reader_stop(ulb_reader* reader, const UlbFault& fault);
// Records a failure that is not the archive's (a file that cannot be written), without
// stopping the reader.
void reader_note(ulb_reader* reader, int status, int system_error, const std::string& what,
                 const std::string& subject);

// The public entry of the one handed out: its header's fields (made for the filter already, or
// made now), then those of its trailer with the verdict (1, 0, or -1 when not decoded).
void fill_header(ulb_reader* reader, const UlbEntry& entry, bool selected);
void fill_trailer(ulb_reader* reader, const UlbEntry& entry, uint64_t end, int valid);
int verdict(const UlbEntry& entry);
// The filter's word on an entry, its names made for it once.
bool call_filter(void* context, const UlbEntry& entry);
// With salvage: the entry of reader->finding handed out, its verdict known (has_kept says
// whether a thread kept its bytes).
void hand_out_salvaged(ulb_reader* reader, const ulb_entry** entry);

// Random access: what the current entry's map says of its sums, into entry; the map is let go
// of when another entry is handed out; the walk goes on from the current entry's end.
void seek_totals(const ulb_reader* reader, UlbEntry* entry);
void seek_forget(ulb_reader* reader);
// Once the core reader has read the current entry's trailer: its fields into the current
// entry, with the map's sums.
void seek_take_trailer(ulb_reader* reader);
// The next chunk of an entry read through its map (ulb_reader_read after a seek).
int seek_read(ulb_reader* reader, const uint8_t** data, size_t* size, bool* end);

// Tells the progress function how far the reading has got: false, the reader then stopped with
// ULB_E_CANCELED, when it says stop.
bool reader_tell(ulb_reader* reader);

// The next entry, as ulb_reader_next gives it without extraction on threads.
int reader_next(ulb_reader* reader, const ulb_entry** entry);
// The current entry's next decoded block, as ulb_reader_read gives it.
int reader_read(ulb_reader* reader, const uint8_t** data, size_t* size);
int reader_skip(ulb_reader* reader);
