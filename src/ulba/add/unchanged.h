// Which files an update with --dos-names finds in the archive already. A made 8.3 name does not
// tell which file it was made of ("LONGFI~2.TXT" may be any "long file ....txt"), so a file is
// taken for an entry under one of the names it could have been given only when its bytes and
// time are the entry's; it then stays the entry, copied as it is.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t NOT_IN_ARCHIVE = UINT32_MAX;

// What the update needs of each old entry beside its name: its trailer's size and time.
struct OldFacts {
    uint32_t size;
    uint32_t dos_date_time;
};

struct Unchanged {
    // For each source: the old entry it is (unchanged, kept as it is), or NOT_IN_ARCHIVE.
    std::vector<uint32_t> entry_of;
    // For each source that is no entry: old entries under names it could have been given that
    // no other source is and whose bytes or time differ, which may be an older version of it
    // (under its own name it replaces that entry instead, and this stays empty).
    std::vector<std::vector<uint32_t>> maybe_older;
    // For each old entry: a source is it.
    std::vector<bool> claimed;
};

// sources: the paths, is_member marking those that are members of other archives (never
// compared); old_names and old_facts the archive's entries, in order. The entries that may be
// a source are read from the archive and compared byte for byte with the file; size and time
// rule out the rest without reading them. False after saying why (the archive cannot be read
// again, out of memory).
bool find_unchanged(const std::string& archive, const std::vector<std::string>& sources,
                    const std::vector<bool>& is_member, const std::vector<std::string>& old_names,
                    const std::vector<OldFacts>& old_facts, Unchanged* found);
