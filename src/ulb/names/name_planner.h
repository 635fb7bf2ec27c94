// What names become as stored, by the writer's rules, each unique without regard to case among
// the names of one archive: DOS and every case-insensitive file system keep one file of A.TXT
// and a.txt, so an archive holding both could never be extracted whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ulb/format/status.h"
#include "ulb/names/dos_short_name.h"

enum NameRule : uint8_t {
    NAMES_CP437,  // UTF-8 converted to code page 437; refused when it cannot be held
    NAMES_DOS,    // a unique DOS 8.3 name made of it
    NAMES_RAW,    // its bytes as they are stored
};

struct NamePlanner {
    NameRule rule = NAMES_CP437;
    DosNameSet names;  // every name taken, in upper case
    // Names an archive holds already, in upper case: taken, but given again (once) to a file
    // whose own name it is, which then replaces that entry.
    std::unordered_set<std::string> kept;
    // Under NAMES_DOS, the kept names with a numeric tail, by the name without it and the
    // tail's count of digits (a byte after a NUL), so that a file's numbered forms are found
    // without going through them all.
    std::unordered_multimap<std::string, std::string> kept_by_untailed;
};

// The rules of stored bytes: 1 to MAX_NAME_LENGTH bytes, no '\', '/' or ':' (an extractor
// writes only the part after one), no NUL (it would cut the name), and no C0 control or DEL
// unless controls_allowed. The first rule broken, or STATUS_OK.
status_code check_stored_name(const uint8_t* stored, size_t length, bool controls_allowed);

// A UTF-8 name in code page 437 into stored (MAX_NAME_LENGTH bytes), by the rules above with
// no controls; ERR_ENTRY_NAME_CHARSET for a character the code page lacks.
status_code stored_name_of(std::string_view name, uint8_t* stored, size_t* length);

bool planner_taken(const NamePlanner& planner, const uint8_t* stored, size_t length);
// ERR_ENTRY_NAME_REPEATED when taken already.
status_code planner_take(NamePlanner& planner, const uint8_t* stored, size_t length);
// A name the archive holds: taken, and kept for a file whose own name it is. ERR_ENTRY_NAME_REPEATED
// when the archive held it before (the name is then taken all the same).
status_code planner_keep(NamePlanner& planner, const uint8_t* stored, size_t length);
// Under NAMES_DOS, the kept names (not yet given out) that could have been made of a file's
// name: its own 8.3 name first (numbered false), then its numbered forms, tails rising.
struct KeptForm {
    std::string name;  // in upper case
    bool numbered;
};
std::vector<KeptForm> planner_kept_forms(const NamePlanner& planner, std::string_view file_name);
// The stored bytes as DOS compares them, case folded, into key (length bytes).
void name_key(const uint8_t* stored, size_t length, uint8_t* key);

// The stored form of a name by the planner's rule, taken. Under NAMES_DOS a name is always
// made unless every numbered form is taken.
status_code planner_make(NamePlanner& planner, std::string_view name, uint8_t* stored,
                         size_t* length, bool* renamed);
