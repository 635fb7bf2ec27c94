// Versions and the words for each status.
#include "ulb.h"
#include "platform/threads.h"
#include "ulb/api/public_status.h"

// Gives callers the library's version, its processor count and the mapping from internal status
// codes to public ones with their wording. A failure travels in two steps: public_status folds an
// internal status_code into a ULB_* value, then ulb_status_string turns that value into a fixed
// English phrase. Nothing here keeps state, so the calls may come in any order.
unsigned ulb_version_number(void) { return ULB_VERSION_NUMBER; }

#define ULB_TEXT(number) #number
// The second macro is needed because # quotes its argument unexpanded. Passing through here
// expands the version macros first, so 1, 2 and 3 become "1" "." "2" "." "3", which the compiler
// joins into "1.2.3". Used directly, ULB_TEXT(ULB_VERSION_MAJOR) would give the macro's name as
// text.
#define ULB_VERSION_TEXT(major, minor, patch) ULB_TEXT(major) "." ULB_TEXT(minor) "." ULB_TEXT(patch)

const char* ulb_version_string(void) {
    return ULB_VERSION_TEXT(ULB_VERSION_MAJOR, ULB_VERSION_MINOR, ULB_VERSION_PATCH);
}

unsigned ulb_processors(void) { return platform_processor_count(); }

// Returns string literals, so the caller frees nothing and the text stays valid for the whole run.
// A number without a case gets "unknown status" rather than null, so the result can be printed or
// appended unchecked.
const char* ulb_status_string(int status) {
    switch (status) {
        case ULB_OK: return "success";
        case ULB_END: return "no more entries or data";
        case ULB_E_MEMORY: return "out of memory";
        case ULB_E_ARGUMENT: return "an argument out of range, or a call out of order";
        case ULB_E_OPEN: return "cannot open";
        case ULB_E_READ: return "cannot read";
        case ULB_E_TRUNCATED: return "the archive is cut short: it ends inside its header or an entry";
        case ULB_E_FORMAT: return "not a ULB archive, or a damaged one";
        case ULB_E_LENGTH: return "the archive's length field differs from its size";
        case ULB_E_WRITE: return "cannot write";
        case ULB_E_EXISTS: return "exists";
        case ULB_E_NOT_FILE: return "not a regular file";
        case ULB_E_NAME_EMPTY: return "entry name is empty";
        case ULB_E_NAME_LENGTH: return "entry name longer than 14 characters";
        case ULB_E_NAME_SEPARATOR: return "entry name holds \\, / or :";
        case ULB_E_NAME_CHARSET: return "entry name holds a character outside code page 437";
        case ULB_E_NAME_CONTROL: return "entry name holds a control character";
        case ULB_E_NAME_REPEATED: return "entry name repeats one the archive holds";
        case ULB_E_TOO_LARGE: return "too large: an entry holds at most 4 GiB - 1 bytes, an archive 4 GiB";
        case ULB_E_CODING: return "a coded block did not decode back to its bytes";
        case ULB_E_NOT_SELECTED: return "the entry was not selected for reading";
        case ULB_E_LOCKED: return "another writer is updating the archive";
        case ULB_E_CHANGED: return "the archive changed while it was being updated";
        case ULB_E_IS_DIRECTORY: return "is a directory";
        case ULB_E_THREAD: return "a thread could not be started";
        case ULB_E_LINKED: return "the archive has other hard links";
        case ULB_E_CANCELED: return "canceled";
        case ULB_E_APPENDS: return "the descriptor only appends: the archive's length cannot go at its start";
        default: return "unknown status";
    }
}

// Several internal codes share one public value: failing to open an archive, a source or an output
// all become ULB_E_OPEN. The caller has to say which file was meant by other means, as writer_fail
// does with its subject.
int public_status(status_code status, int system_error) {
    switch (status) {
        case STATUS_OK: return ULB_OK;
        case ERR_MEMORY: return ULB_E_MEMORY;
        case ERR_OPEN_ARCHIVE:
        case ERR_OPEN_SOURCE:
        case ERR_OPEN_OUTPUT: return ULB_E_OPEN;
        // The same internal code has two meanings, told apart by the system error. With a nonzero
        // error the read itself failed; with 0 the system reported nothing wrong and the bytes
        // simply ran out, so the archive is cut short.
        case ERR_READ_ARCHIVE: return system_error != 0 ? ULB_E_READ : ULB_E_TRUNCATED;
        case ERR_READ_SOURCE: return ULB_E_READ;
        case ERR_WRITE_ARCHIVE:
        case ERR_WRITE_OUTPUT:
        case ERR_CLOSE_ARCHIVE: return ULB_E_WRITE;
        case ERR_FORMAT:
        case ERR_INVALID_DATA: return ULB_E_FORMAT;
        case ERR_COMPRESS: return ULB_E_CODING;
        case ERR_ENTRY_NAME_EMPTY: return ULB_E_NAME_EMPTY;
        case ERR_ENTRY_NAME_LENGTH: return ULB_E_NAME_LENGTH;
        case ERR_ENTRY_NAME_SEPARATOR: return ULB_E_NAME_SEPARATOR;
        case ERR_ENTRY_NAME_CHARSET: return ULB_E_NAME_CHARSET;
        case ERR_ENTRY_NAME_CONTROL: return ULB_E_NAME_CONTROL;
        case ERR_ENTRY_NAME_REPEATED: return ULB_E_NAME_REPEATED;
        case ERR_SOURCE_DIRECTORY:
        case ERR_ARCHIVE_DIRECTORY: return ULB_E_IS_DIRECTORY;
        case ERR_SOURCE_NOT_FILE:
        case ERR_ARCHIVE_NOT_FILE: return ULB_E_NOT_FILE;
        case ERR_ARCHIVE_EXISTS: return ULB_E_EXISTS;
        case ERR_ENTRY_TOO_LARGE:
        case ERR_ARCHIVE_TOO_LARGE: return ULB_E_TOO_LARGE;
        case ERR_NOT_SELECTED: return ULB_E_NOT_SELECTED;
        case ERR_ARCHIVE_LENGTH: return ULB_E_LENGTH;
        case ERR_ARCHIVE_LOCKED: return ULB_E_LOCKED;
        case ERR_ARCHIVE_CHANGED: return ULB_E_CHANGED;
        case ERR_ARCHIVE_LINKED: return ULB_E_LINKED;
        case ERR_ARCHIVE_APPENDS: return ULB_E_APPENDS;
        case ERR_CANCELED: return ULB_E_CANCELED;
        // An internal code without its own case is reported as a bad argument, so a new
        // status_code needs a case here to reach callers under its own meaning.
        default: return ULB_E_ARGUMENT;
    }
}
