// An archive open for reading by l, t, x or p, and the walk they share: every entry of the
// archive in order, the selected ones handed to the command, the damage that salvage finds said
// on the way, and the archive's faults said once, here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ulb.h"
#include "ulba/cli/command_line.h"
#include "ulba/commands/selection.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/progress.h"

struct ArchiveSession {
    std::string path;   // as resolved; "-" for standard input
    std::string shown;  // for messages: the quoted path, or "standard input"
    ulb_reader* reader = nullptr;
    Progress progress{};
    bool salvage = false;  // --salvage: faults are looked past, not reported as the end
    bool glued = false;    // --glued: archives glued one after another are expected
    bool raw_names = false;
    Selection* selection = nullptr;
    std::vector<DamageRange> damage;
    uint64_t entries_found = 0;  // selected or not
    // A second walk of an archive the first has said everything of: it says nothing.
    bool silent = false;
    ~ArchiveSession();
};

// x: the library makes every selected entry's file in directory, on threads of its own, and
// hands the entries out as their files are final (ulb_reader_set_extract).
struct ExtractInto {
    int directory;
    unsigned flags;
};

// Opens the archive that the options name, reading with threads threads (0: one per processor).
// With into, extracted_bytes is given each entry's bytes as they go into its file. On failure
// says why and returns nullptr.
std::unique_ptr<ArchiveSession> open_session(const Options& options, Selection& selection,
                                             unsigned threads, bool silent = false,
                                             const ExtractInto* into = nullptr,
                                             ulb_data_fn extracted_bytes = nullptr,
                                             void* bytes_context = nullptr);

// Says what stopped the reader (status 2).
void report_fault(const ArchiveSession& session);

// How the damage that salvage finds is said: not at all (quiet, or the caller says it later),
// on standard output, or on standard error (p, whose standard output is the entries' bytes).
struct DamageLines {
    bool quiet;
    bool on_stderr;
    bool deferred;
};

// The next selected entry: true with *entry; false at the end of the archive (*whole true) or
// after a fault (said, *whole false). Each damaged range is kept in session.damage and said as
// lines asks, and raises the exit status; so does an entry salvage found damaged.
bool walk_next(ArchiveSession& session, const DamageLines& lines, const ulb_entry** entry,
               bool* whole);

// The damage the walk skipped, and whether salvage found no entry at all, into the totals.
void tally_damage(const ArchiveSession& session, EntryTally* tally);

// Warns about each pattern that selected nothing, when the walk got to the end; after a fault
// a pattern may well have selected an entry that was never reached. A salvage walk that found no
// entry at all says so (status 2): the file is no archive, or nothing of one is left.
void walk_end(ArchiveSession& session, bool whole);
