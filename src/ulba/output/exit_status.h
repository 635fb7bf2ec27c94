// The archiver's exit statuses, the same for every command, so that a script can tell a damaged
// archive from a typo: unzip and 7-Zip give 2 for a data error too.
#pragma once

inline constexpr int EXIT_SUCCESS_STATUS = 0;
// Done, but something deserves a look: a pattern that selected nothing, a file kept, a name
// skipped, a source that changed while it was read, a length field that is only a hint.
inline constexpr int EXIT_WARNING = 1;
// Data that is not what it should be (an entry INVALID or PARTIAL, damage that salvage found),
// or a fatal error (the archive cannot be opened or read or is malformed, an output cannot be
// written); what was done before it stays done.
inline constexpr int EXIT_DATA_ERROR = 2;
inline constexpr int EXIT_FATAL = 2;
inline constexpr int EXIT_COMMAND_LINE = 7;
inline constexpr int EXIT_MEMORY = 8;
