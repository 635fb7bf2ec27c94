// The mount's catalogue: every entry a file of the mount, found in one pass over the headers (as
// l reads them), with the few fields a file system needs; and, for an image, one folder per
// archive found in it. Kept small, since it lives as long as the mount: a few dozen bytes an
// entry, the names in one arena, and a table of names for lookups in constant time.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ulb.h"

// What is known of an entry's bytes. Unverified until every byte of it was decoded; a partial
// entry (salvage) is known at once.
enum EntryStatus : uint8_t { STATUS_UNVERIFIED, STATUS_OK, STATUS_INVALID, STATUS_PARTIAL };
const char* status_word(EntryStatus status);

enum EntryFlag : uint8_t {
    ENTRY_HIDDEN = 1,  // no file: its name is empty, ".", "..", or a later entry took it
};

struct MountEntry {
    uint64_t offset;    // in the mounted file, of the entry's first byte
    uint64_t length;    // header to trailer (to the last block kept, for a partial one)
    int64_t mtime;
    uint32_t size;      // the file's size: the trailer's (a partial entry's: the bytes kept)
    uint32_t checksum;  // the trailer's
    uint32_t name_offset;
    uint32_t folder;    // NO_FOLDER at the top of the mount
    uint8_t name_length;
    uint8_t methods;
    uint8_t flags;
    uint8_t status;     // EntryStatus; read and written through entry_status / set_entry_status
};

inline constexpr uint32_t NO_FOLDER = UINT32_MAX;

struct MountFolder {
    std::string name;   // as scan -x names the file of that archive
    uint64_t offset;    // of the archive in the image
    uint32_t first = 0; // its entries: first to first + count - 1
    uint32_t count = 0;
};

struct Catalogue {
    std::vector<MountEntry> entries;
    std::vector<char> names;
    std::vector<MountFolder> folders;  // empty when the file is mounted as one archive
    std::vector<uint32_t> index;       // open addressing: entry + 1, 0 for a free slot

    std::string_view name_of(const MountEntry& entry) const {
        return {names.data() + entry.name_offset, entry.name_length};
    }
    // The entry that is the file name in folder (NO_FOLDER: the top), or -1.
    int64_t find(uint32_t folder, std::string_view name) const;
    // The folder of that name, or -1.
    int64_t find_folder(std::string_view name) const;
};

EntryStatus entry_status(const MountEntry& entry);
void set_entry_status(const MountEntry& entry, EntryStatus status);

// Adds the entry just handed out by a reader (its fields after the data filled: skipped, or
// read by salvage) to folder, at offset in the mounted file. A name already in the folder goes
// to the later entry, as x -f leaves it.
void add_entry(Catalogue* catalogue, uint32_t folder, uint64_t offset, const ulb_entry& entry);
// Builds the name table once every entry is in.
void index_names(Catalogue* catalogue);
