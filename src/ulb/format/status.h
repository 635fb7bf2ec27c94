// Status codes: 0 is success, anything else is the reason an operation failed. The library only
// returns them; each front end says them in its own words.
#pragma once
#include <cstdint>

using status_code = uint16_t;

inline constexpr status_code STATUS_OK = 0;
inline constexpr status_code ERR_MEMORY = 30000;
inline constexpr status_code ERR_OPEN_ARCHIVE = 30002;
inline constexpr status_code ERR_OPEN_SOURCE = 30003;
inline constexpr status_code ERR_CLOSE_ARCHIVE = 30004;
inline constexpr status_code ERR_READ_SOURCE = 30005;
inline constexpr status_code ERR_READ_ARCHIVE = 30006;
inline constexpr status_code ERR_WRITE_ARCHIVE = 30007;
inline constexpr status_code ERR_FORMAT = 30008;
inline constexpr status_code ERR_INVALID_DATA = 30009;
inline constexpr status_code ERR_COMPRESS = 30010;
inline constexpr status_code ERR_OPEN_OUTPUT = 30011;
inline constexpr status_code ERR_WRITE_OUTPUT = 30012;
// 30013 to 30016 are the classic extractor's and the old writer's command-line codes, kept by
// them and never returned here. The extractor numbers its statuses itself (ulbe/status_codes.h),
// as it always has: they are its interface, and the library's statuses reach it through ulb.h.

// The writer's refusals, all found before anything is written (an archive that appears at the
// name while the writer runs is found at the end, and its own file kept).
inline constexpr status_code ERR_ENTRY_NAME_EMPTY = 30017;
inline constexpr status_code ERR_ENTRY_NAME_LENGTH = 30018;
// A '\\' or ':' in a name: the extractor writes only the part after it.
inline constexpr status_code ERR_ENTRY_NAME_SEPARATOR = 30019;
inline constexpr status_code ERR_ENTRY_NAME_REPEATED = 30020;
inline constexpr status_code ERR_SOURCE_DIRECTORY = 30021;
inline constexpr status_code ERR_SOURCE_NOT_FILE = 30022;
inline constexpr status_code ERR_ARCHIVE_EXISTS = 30023;
// A character of a file's name that code page 437, the names' character set, does not hold.
inline constexpr status_code ERR_ENTRY_NAME_CHARSET = 30024;
// Something other than a regular file or a link stands at the archive's name: -f replaces
// neither a device, a FIFO nor a socket.
inline constexpr status_code ERR_ARCHIVE_NOT_FILE = 30025;

// The library's own, beyond what the classic extractor ever returned.
inline constexpr status_code ERR_ENTRY_TOO_LARGE = 30026;    // over 4 GiB - 1 decoded bytes
inline constexpr status_code ERR_ARCHIVE_TOO_LARGE = 30027;  // over 4 GiB in all
inline constexpr status_code ERR_ENTRY_NAME_CONTROL = 30028; // a C0 control or DEL in a name
inline constexpr status_code ERR_NOT_SELECTED = 30029;       // data of an entry not selected
inline constexpr status_code ERR_ARGUMENT = 30030;           // a call out of order or range
inline constexpr status_code ERR_ARCHIVE_LENGTH = 30031;     // length field and size differ
inline constexpr status_code ERR_ARCHIVE_LOCKED = 30032;     // another writer holds it
inline constexpr status_code ERR_ARCHIVE_CHANGED = 30033;    // it changed while updated
inline constexpr status_code ERR_ARCHIVE_DIRECTORY = 30034;  // a directory at the archive's name
inline constexpr status_code ERR_ARCHIVE_LINKED = 30035;     // it has other hard links
// A descriptor that writes only at the file's end: the length could not go into the header.
inline constexpr status_code ERR_ARCHIVE_APPENDS = 30036;
inline constexpr status_code ERR_CANCELED = 30037;  // the caller's progress function said stop
