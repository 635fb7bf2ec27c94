// What the writer needs of a reader to copy an entry as it stands (an update keeps the entries
// it does not change): whether the entry handed out can be copied, its stored name, and its
// bytes in order, header to trailer, with the reader then at the entry's end as though its data
// had been skipped. The reader's state stays the reader's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb.h"
#include "ulb/format/status.h"
#include "ulb/read/reader.h"

// Where the bytes go, and who is told how far the copy has got.
class EntryCopyTarget {
public:
    // The next bytes of the entry; a failure stops the copy with it.
    virtual status_code take(const uint8_t* bytes, size_t count) = 0;
    // After each piece: the offset in the archive reached, and the archive's size (0 when not
    // known); false stops the copy.
    virtual bool reached(uint64_t at, uint64_t total) = 0;

protected:
    ~EntryCopyTarget() = default;
};

// ULB_OK when the entry just handed out can be copied: an entry (not damage), its data not
// read, on a reader that reads on one thread (with salvage, any) and makes no files itself;
// the reader's own error once it stopped, else ULB_E_ARGUMENT.
int reader_can_copy(const ulb_reader* reader);

// The header of the entry handed out (its offset and stored name).
const UlbEntry& reader_copy_header(const ulb_reader* reader);

enum CopyOutcome : uint8_t {
    COPY_DONE,            // every byte taken; *sums has the entry's fields
    COPY_READER_FAILED,   // the archive failed: the reader is stopped (ulb_reader_fault)
    COPY_TARGET_FAILED,   // take failed with *target_status
    COPY_STOPPED,         // reached said stop
};

// The entry's bytes, as the reader walks them (its structure checked on the way) or, with
// salvage, as they lie in the file (the walk found them whole).
CopyOutcome reader_copy_entry(ulb_reader* reader, EntryCopyTarget& target, UlbEntry* sums,
                              status_code* target_status);
