// The entries of an archive that a (add) or d (delete) rewrites: where each lies, so that the
// ones that stay are copied byte for byte, never decoded or coded again.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ulb/read/reader.h"
#include "ulb/write/writer.h"

struct OldEntry {
    std::string stored_name;  // the name's bytes, up to its first NUL
    uint64_t offset;          // of its name_length byte
    uint64_t length;          // to the end of its trailer
    UlbEntry entry;           // as the reader read it, payloads skipped
};

struct OldArchive {
    UlbReader reader;
    std::string shown;
    std::vector<OldEntry> entries;
};

// Reads every entry of the archive at path (headers, block headers and trailers). On failure
// says why (naming the archive, suggesting --salvage for a damaged one) and returns nullptr.
std::unique_ptr<OldArchive> read_old_archive(const std::string& path);

void close_old_archive(OldArchive& archive);

// Appends the entry's bytes to the writer unchanged. ERR_READ_ARCHIVE when the old archive
// cannot be read there, or the writer's own failure.
status_code copy_old_entry(OldArchive& archive, const OldEntry& entry, UlbWriter* writer,
                           uint8_t* buffer, size_t buffer_size);
