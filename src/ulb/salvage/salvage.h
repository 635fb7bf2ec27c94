// Salvage: a walk through a damaged archive that recovers every entry proving itself intact.
//
// The walk reads entries one after another from the header to the real end of the file
// (archive_length is only a hint; a mismatch is reported). An entry at such a boundary whose
// structure is whole is an entry: verified when it decodes to exactly its trailer's size and
// checksum, else a damaged entry, and the walk goes on after it either way, never looking for
// entries among its blocks (an archive stored in an entry stays inside it). Only where the
// structure breaks does the walk search: forward from the byte after the boundary, for the
// next entry that is whole and verifies under the search rules: a name a writer makes, blocks
// of 1 to 20000 stored bytes with methods 0 to 2, the terminator, a trailer with a real DOS
// date and time, and blocks that decode to exactly the trailer's size and checksum (see
// salvage_search.h for how, in linear time). The skipped bytes are a damaged range.
//
// An entry whose structure breaks after blocks (a block header out of the limits, the file
// ending in a block or in the trailer) is partial when a decoder takes one of those blocks:
// its name and the blocks before the break, the bytes of those that decode being what is
// left of it; the bytes from the break on are searched as any others. A partial entry is the
// weakest finding: when the search finds an entry that verifies beginning inside its blocks
// (bytes lost from the file, so that a block seemed to run on into the next entry), it is no
// entry and its bytes up to that one are a damaged range.
//
// A damaged entry's terminator and trailer are checked by nothing the blocks hold, so when
// bytes were lost from its end an entry that verifies may begin among them: it then ends there.
//
//     UlbSalvage salvage;                       // the caller's, small: the window is lent
//     status = salvage_walk_start(&salvage, source, decoder, window);
//     while (!(status = salvage_walk_next(&salvage, &finding, &found)) && found) {
//         // finding.kind says what lies at finding.offset; for an entry, optionally
//         status = salvage_walk_decode(&salvage, finding, sink, context);   // its bytes again
//     }
//
// The findings come in file order and account for every byte after the header exactly once:
// each entry, damaged entry, partial entry and damaged range begins where the one before it
// ended.
//
// Nothing is printed and nothing is global: every failure comes back as a status code, with
// salvage.fault saying where.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ulb/read/reader.h"
#include "ulb/salvage/salvage_entry.h"
#include "ulb/salvage/salvage_search.h"
#include "ulb/salvage/salvage_window.h"
#include "ulb/format/status.h"

enum UlbFindingKind : uint8_t {
    // archive_length differs from the file's size; comes first when at all. offset 0, length
    // the file's size, archive_length the header's value.
    FINDING_LENGTH_MISMATCH,
    // An entry that decodes to exactly its trailer's size and checksum.
    FINDING_ENTRY,
    // An entry whose structure is whole but whose decoding fails its trailer, or whose
    // decoder refused refused_blocks of its blocks; its other blocks decode.
    FINDING_DAMAGED_ENTRY,
    // An entry whose structure breaks at blocks_end, after blocks of which a decoder takes at
    // least one: entry holds the name and the counts and decoded sums of the blocks before
    // the break (refused_blocks of them refused); its trailer fields are 0.
    FINDING_PARTIAL_ENTRY,
    // Bytes that belong to no entry found; reason says what the walk saw at their start.
    FINDING_DAMAGED_RANGE,
};

enum UlbDamageReason : uint8_t {
    DAMAGE_NONE,
    DAMAGE_NO_ENTRY,        // no entry parses and verifies at any offset in the range
    DAMAGE_CUT_SHORT,       // an entry begins there that runs past the end of the file
    DAMAGE_ARCHIVE_HEADER,  // 4 bytes that read as the header of an archive glued on here
};

// "no entry found", ...: for a front end to put in its own sentence.
const char* damage_reason_text(UlbDamageReason reason);

struct UlbFinding {
    UlbFindingKind kind;
    uint64_t offset;  // of its first byte
    uint64_t length;  // of its bytes: an entry's from its name_length byte to its trailer's end
    UlbDamageReason reason;   // a damaged range's
    uint32_t archive_length;  // FINDING_LENGTH_MISMATCH
    // FINDING_ENTRY and FINDING_DAMAGED_ENTRY: as UlbReader fills it after decoding the whole
    // entry (entry_size_matches and entry_checksum_matches apply); entry.decoded is false when a
    // decoder refused a block.
    UlbEntry entry;
    uint32_t refused_blocks;
    // Where an entry's blocks end: its terminator, or for a partial entry the break. A damaged
    // entry whose trailer holds the start of an entry that verifies ends there: before its end.
    uint64_t blocks_end;
};

enum UlbSalvageStep : uint8_t {
    SALVAGE_WALKING,
    SALVAGE_DONE,
    SALVAGE_STOPPED,  // after a failure
};

struct UlbSalvage {
    uint64_t file_size;
    const uint8_t* memory;    // the archive's bytes, when they are in memory
    uint32_t archive_length;  // the header's value
    UlbFault fault;           // set when a call fails

    // The walk's own; read by nothing else.
    UlbSalvageStep step;
    bool length_told;
    uint64_t at;  // the first byte no finding has accounted for; an entry boundary
    // Found with the finding before them (a damaged range and the entry a search found after
    // a partial entry), reported next.
    UlbFinding pending[2];
    uint8_t pending_count;
    uint8_t pending_taken;
    UlbDecoder decoder;
    SalvageWindow window;
    SalvageSearchState search;  // made at the first search
    FileSource file;            // what the window reads, for a walk over a file
    ProgressReport* progress;   // the caller's, told how far a search has got; may be NULL
    // After a seek to a partial entry: the walk goes on with a search from at, as it would have
    // after the partial entry (cut_short: what the partial entry began ran past the file's end).
    bool search_at;
    bool search_cut_short;
};

// Starts a walk (salvage made anew) over the archive in source, which must read at offsets and
// know its size (the walk reads anywhere, and a UlbReader may share what source reads).
// decoder's memory and window (SALVAGE_WINDOW_SIZE bytes) are lent for the whole walk.
// ERR_OPEN_ARCHIVE when source cannot be read at offsets, ERR_READ_ARCHIVE when a read fails or
// it is shorter than the 4-byte header.
status_code salvage_walk_start(UlbSalvage* salvage, const ByteSource& source,
                              const UlbDecoder& decoder, uint8_t* window);
// The same over a regular file or block device from its first byte, read with pread (its
// position never moves). ERR_OPEN_ARCHIVE when it is neither, ERR_READ_ARCHIVE when its size
// cannot be told.
status_code salvage_walk_start_file(UlbSalvage* salvage, FileHandle file, const UlbDecoder& decoder,
                                   uint8_t* window);

// The same over a stream, read through its scratch copy as the walk goes (stream_spool.h), which
// stays the caller's for the whole walk: file_size is STREAM_SIZE_UNKNOWN until its end is seen.
// A failure of the stream or of its copy stops the walk with the copy's failure.
status_code salvage_walk_start_stream(UlbSalvage* salvage, StreamSpool* stream,
                                     const UlbDecoder& decoder, uint8_t* window);

// The same over bytes in memory, which stay the caller's and unchanged for the whole walk.
status_code salvage_walk_start_memory(UlbSalvage* salvage, const uint8_t* data, uint64_t size,
                                     const UlbDecoder& decoder);

// The next finding in file order; *found is false once the end of the file is accounted for.
// Entries are decoded here to tell whether they verify. ERR_READ_ARCHIVE when a read fails,
// after which the walk stops.
status_code salvage_walk_next(UlbSalvage* salvage, UlbFinding* finding, bool* found);

// Decodes the entry of a FINDING_ENTRY, FINDING_DAMAGED_ENTRY or FINDING_PARTIAL_ENTRY again,
// block by block into sink (blocks a decoder refuses are left out, so a damaged entry's bytes
// come out as far as they can). ERR_FORMAT when finding is no entry or the file no longer
// holds it as found (what the sink was given is then not the entry's); ERR_READ_ARCHIVE when a read fails; a sink's failure
// as it is. The walk may go on after any of these. log, when given, hears of every block.
status_code salvage_walk_decode(UlbSalvage* salvage, const UlbFinding& finding, UlbSink sink,
                               void* context, const BlockLog* log = nullptr);

// Reading at any place. A walk of its own over the same bytes, the seeker, reads the entry at
// any offset as the walk reads the one at a boundary, so that the walk stays where it was until
// the entry is known; the walk may then go on from there:
//
//     salvage_walk_start_beside(&seeker, walk, decoder, window);   // once
//     status = salvage_walk_seek(&seeker, offset, log, &finding, &found);
//     if (found) salvage_walk_go_on_as(&walk, &seeker);   // optional: the walk follows it
//
// A seeker over a stream is not offered: what the stream's copy keeps is the walk's.

// A seeker over the file or memory that walk reads (itself started over one).
void salvage_walk_start_beside(UlbSalvage* seeker, const UlbSalvage& walk,
                               const UlbDecoder& decoder, uint8_t* window);

// The entry at offset as the walk would give it had it arrived there at an entry boundary,
// decoded whole (log hears of every block): *found with a FINDING_ENTRY, FINDING_DAMAGED_ENTRY
// (ended early by an entry that verifies in its trailer, as the walk ends it) or
// FINDING_PARTIAL_ENTRY. *found false where the walk would give a damaged range: no entry's
// structure starts there, an entry without blocks fails, no block of a broken one decodes, or
// a search finds an entry that verifies beginning among a broken one's blocks. The seeker then
// stands where the walk stands after giving the finding. ERR_READ_ARCHIVE, ERR_MEMORY and
// ERR_CANCELED (its progress said stop) as the walk gives them, fault set; a log's failure as
// it is. Each call starts the seeker afresh.
status_code salvage_walk_seek(UlbSalvage* seeker, uint64_t offset, const BlockLog& log,
                              UlbFinding* finding, bool* found);

// The walk goes on from where the seeker stands after a seek that found an entry: its next
// findings are those it gives after that entry. The seeker's search is taken; the seeker gets
// the walk's, and starts afresh at its next seek.
void salvage_walk_go_on_as(UlbSalvage* walk, UlbSalvage* seeker);

// A block of an entry that the seeker decoded, read and decoded again by itself, as log heard
// of it: its header at header (stored_length, method), decoding to expected bytes, which are
// left at *data in the seeker's decoder memory. ERR_FORMAT when the file no longer holds it so,
// ERR_READ_ARCHIVE when a read fails (fault set).
status_code salvage_walk_block_at(UlbSalvage* seeker, uint64_t header, uint16_t stored_length,
                                  uint8_t method, uint16_t expected, const uint8_t** data);

// The blocks of a FINDING_ENTRY, FINDING_DAMAGED_ENTRY or FINDING_PARTIAL_ENTRY decoded again
// one at a time, for a caller that takes an entry's bytes as it goes: salvage_walk_blocks_next
// gives the next block's decoded bytes (in the walk's decoder memory, valid until the next
// call on the walk), *found false at the terminator (or the break); blocks a decoder refuses
// are left out. ERR_FORMAT when the file no longer holds the entry as found, ERR_READ_ARCHIVE
// when a read fails.
struct UlbSalvageCursor {
    uint64_t at;   // the next block header
    uint64_t end;  // where the blocks end, as found
    bool terminated;  // a terminator lies at end (not so for a partial entry)
};
status_code salvage_walk_blocks_begin(UlbSalvage* salvage, const UlbFinding& finding,
                                     UlbSalvageCursor* cursor);
status_code salvage_walk_blocks_next(UlbSalvage* salvage, UlbSalvageCursor* cursor,
                                    const uint8_t** data, uint16_t* length, bool* found);

// Verifying ahead of the walk. Nearly every byte of a lightly damaged archive belongs to an
// entry at a boundary that verifies, and those entries can be read and decoded apart from the
// walk, each on a thread of the caller's, with the walk then only taking the verdicts in file
// order; where one fails, the walk itself reads from there on as it always does:
//
//     while (salvage_walk_boundary(&salvage, &at)) {
//         // salvage_walk_measure from at on to find the boundaries ahead; on other threads
//         // salvage_walk_verify at each, with a UlbSalvageProbe each
//         if (!verified) break;
//         status = salvage_walk_take(&salvage, finding);  // the same finding salvage_walk_next gives
//     }
//     status = salvage_walk_next_read(&salvage, read, &finding, &found);  // the walk takes over
//
// The findings are exactly those of salvage_walk_next alone: an entry it would decode and
// verify at the boundary is taken as it is, and where it would not, the walk reads it again.

// True when the walk stands at an entry boundary with nothing pending, at being its offset:
// salvage_walk_next would then read the entry there as salvage_walk_verify does and, if it
// verifies, give just that entry.
bool salvage_walk_boundary(const UlbSalvage* salvage, uint64_t* at);

// Takes an entry that salvage_walk_verify found verified at the walk's boundary as the walk's
// next finding, as if salvage_walk_next had given it. ERR_FORMAT when the walk is not at a
// boundary or the finding is no verified entry there; the walk then stays where it was.
status_code salvage_walk_take(UlbSalvage* salvage, const UlbFinding& finding);

// A reader of the walk's file of its own: a window and a decoder that no other thread touches.
struct UlbSalvageProbe {
    UlbDecoder decoder;
    SalvageWindow window;
};

// decoder's memory and window (SALVAGE_PROBE_WINDOW_SIZE bytes) are lent for as long as the
// probe is used; salvage is the walk whose file it reads (only its file and size are taken).
void salvage_walk_probe_start(UlbSalvageProbe* probe, const UlbSalvage& salvage,
                             const UlbDecoder& decoder, uint8_t* window);

// The end of the entry at offset when its structure is whole by the rules the walk reads a
// boundary with (*whole), found without decoding. ERR_READ_ARCHIVE when a read fails.
status_code salvage_walk_measure(UlbSalvageProbe* probe, uint64_t offset, uint64_t* end,
                                bool* whole);

// What the walk reads of the entry at a boundary, verified or not.
struct UlbBoundaryRead {
    uint64_t offset;
    EntryShape shape;
    SalvagedEntry entry;
};

// The entry at offset read and decoded as the walk reads an entry boundary, its decoded bytes
// handed to sink block by block (sink may be nullptr), and left in *read; *verified when it
// decodes to exactly its trailer's size and checksum, *finding then being the FINDING_ENTRY
// that salvage_walk_next would give. ERR_READ_ARCHIVE when a read fails (*read then says
// nothing), a sink's failure as it is. A failure here needs no word: the walk, reading the
// same bytes when it gets there, meets it itself.
status_code salvage_walk_verify(UlbSalvageProbe* probe, uint64_t offset, UlbSink sink,
                               void* context, UlbBoundaryRead* read, UlbFinding* finding,
                               bool* verified);

// salvage_walk_next with the entry at the walk's boundary taken from read, which
// salvage_walk_verify left there, instead of decoding it once more: an entry that fails is
// decoded once, not twice. A read of any other offset is not used.
status_code salvage_walk_next_read(UlbSalvage* salvage, const UlbBoundaryRead& read,
                                  UlbFinding* finding, bool* found);
