// Which entry each named file becomes, and the refusals that come before anything is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ulb.h"

struct PlannedEntry {
    std::string path;  // as given
    // The entry's name as stored: the file's last component in code page 437, its bytes as
    // they are, or a DOS 8.3 name made of it.
    uint8_t stored[ULB_MAX_NAME_LENGTH];
    uint8_t stored_length;
    bool renamed;      // --dos-names made a name other than the file's own
    int refusal;       // ULB_OK when it can be stored, else the ULB_E_ status of why not
    int system_error;  // the system's reason for a refusal of the source, or 0
    uint64_t size;     // the source's size when it was planned
    bool member;       // a member of another program's archive (@OTHER), not a file
    bool unchanged;    // the file is an entry of the archive as it stands (stored: its name)
};

// A source that is a member of another program's archive: the source list's index of it, the
// name its last component gives (UTF-8, or with --raw-names its bytes) and the size its header
// says. The plan judges the name as a file's and takes the size as a file's.
struct MemberLook {
    uint32_t source;
    std::string name;
    uint64_t size;
};

// The last component of a path, slashes at its end not counted ("a/b/" gives "b").
std::string entry_name_of(const std::string& path);

// Plans one entry per path, in order, by the names rule (ULB_NAMES_CP437, ULB_NAMES_RAW or
// ULB_NAMES_DOS): each path is refused whose name the format cannot hold or that repeats an
// earlier one without regard to case, or whose source cannot be opened, is not a regular file
// or is larger than an entry can be. old_names are the stored names of an archive being
// updated: a file whose own name one of them is replaces that entry, and a DOS name made for
// any other file is numbered past them all. False when out of memory.
// The paths are taken from paths, which is left empty. members, in the order of their sources,
// stand for the paths they name, which are then not looked at as files. same_as, when not
// empty, gives for each path the old entry it is unchanged (or NOT_IN_ARCHIVE): that entry's
// name stays the entry's, and the path is planned as unchanged under it.
bool plan_entries(std::vector<std::string>* paths, int rule,
                  const std::vector<std::string>& old_names, std::vector<PlannedEntry>* entries,
                  const std::vector<MemberLook>& members = {},
                  const std::vector<uint32_t>& same_as = {});
