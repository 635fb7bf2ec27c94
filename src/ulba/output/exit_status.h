// The archiver's exit statuses, the same for every command.
#pragma once

inline constexpr int EXIT_SUCCESS_STATUS = 0;
// Done, but something deserves a look: an invalid entry, a pattern that selected nothing, a file
// kept, a name refused.
inline constexpr int EXIT_WARNING = 1;
// The archive cannot be opened or read or is malformed, or an output cannot be written; what was
// done before it stays done.
inline constexpr int EXIT_FATAL = 2;
inline constexpr int EXIT_COMMAND_LINE = 7;
inline constexpr int EXIT_MEMORY = 8;
