// The walk that l, t, x and p share: every entry of the archive in order, the selected ones
// handed to the command, the others skipped; the archive's faults said once, here.
#pragma once
#include <cstdint>
#include <string>

#include "ulb/read/reader.h"
#include "ulba/archive_session.h"
#include "ulba/selection.h"

enum EntryAction : uint8_t {
    ENTRY_PASS,    // not for this command: skipped without a word
    ENTRY_SKIP,    // read past its payloads, then ended
    ENTRY_DECODE,  // decoded into the command's bytes(), then ended
    ENTRY_STOP,    // the walk ends here (the visitor has said why)
};

class EntryVisitor {
public:
    // The entry's name has been read; what is to be done with it.
    virtual EntryAction begin(const UlbEntry& entry) = 0;
    // Its decoded bytes, block by block; a non-zero status stops the walk (the visitor has said
    // why).
    virtual status_code bytes(const uint8_t* data, uint16_t length) = 0;
    // The trailer has been read (complete is true), or the archive failed inside the entry.
    // False stops the walk (the visitor has said why).
    virtual bool end(const UlbEntry& entry, bool complete) = 0;

protected:
    ~EntryVisitor() = default;
};

// Walks to the end of the archive. False when the walk stopped on a fault of the archive
// (said, status 2) or of the visitor (said by it). Every pattern that selected nothing is then
// warned about.
bool walk_entries(ArchiveSession& session, Selection& selection, bool raw_names,
                  EntryVisitor& visitor);
