// The classic extractor's status codes: what it ends with, its exit status the low 8 bits. They
// are the program's interface, numbered as they always were, and its own: the library's
// statuses (ulb.h) are turned into them where the walk meets them. A command line, or a name on
// it, longer than its buffer is refused rather than cut, since a cut path could name a
// different file than the one typed.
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
inline constexpr status_code ERR_COMMAND_LINE = 30013;
inline constexpr status_code ERR_NAME_LENGTH = 30014;
