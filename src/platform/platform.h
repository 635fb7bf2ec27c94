// The program's whole view of the operating system. Everything above this header is portable;
// every system call lives behind it.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- process and console --------------------------------------------------------------------

// Keeps the argument vector from which platform_command_tail rebuilds the command tail.
void platform_set_arguments(int argc, char** argv);

// Copies the command tail (the arguments joined by single spaces) into buffer, NUL-terminated.
// Returns false, leaving buffer empty, when it needs more than capacity bytes with the NUL.
bool platform_command_tail(char* buffer, size_t capacity);

bool platform_stdout_is_terminal();

// Standard output is buffered and flushed at exit (at once when it is a terminal);
// standard error is written at once.
void platform_write_stdout(const char* text, size_t length);
void platform_write_stderr(const char* text, size_t length);

[[noreturn]] void platform_exit(int status);

// ---- memory ---------------------------------------------------------------------------------

// A block held until the process ends; nullptr when none can be had.
uint8_t* platform_allocate(size_t size);

// Makes the n-th allocation from now on fail (n from 1; 0 cancels). For tests.
void platform_fail_allocation(unsigned n);

// ---- files ----------------------------------------------------------------------------------

using FileHandle = int;
inline constexpr FileHandle NO_FILE = -1;

struct FileIdentity {
    uint64_t device;
    uint64_t inode;
};

struct LocalTime {
    int year;    // e.g. 1990
    int month;   // 1-12
    int day;     // 1-31
    int hour;    // 0-23
    int minute;  // 0-59
    int second;  // 0-59
};

// Byte for byte, no translation.
FileHandle platform_open_read(const char* path);
// True when path names something that can be opened for reading as a file.
bool platform_is_readable_file(const char* path);
bool platform_file_size(FileHandle file, uint64_t* size);
bool platform_file_identity(FileHandle file, FileIdentity* identity);
// Moves up to count bytes; the result is the count moved (short only at end of file or error).
size_t platform_read(FileHandle file, void* buffer, size_t count);
size_t platform_write(FileHandle file, const void* buffer, size_t count);
bool platform_skip(FileHandle file, uint32_t count);
bool platform_tell(FileHandle file, uint64_t* position);
bool platform_close(FileHandle file);

enum CreateResult : uint8_t {
    CREATE_DONE,     // *file is the new, empty file
    CREATE_EXISTS,   // something that is to be left alone stands at the name
    CREATE_FAILED,   // the name cannot be created (a directory stands there, no room, ...)
};

// Creates name for writing with read and write permission for the owner, never following a
// symbolic link. Without replace, anything that exists at the name is kept: a regular file or a
// link gives CREATE_EXISTS. With replace, a regular file is truncated and a link is replaced by a
// new file. Either way the file identified by keep (the archive being read) is never opened for
// writing: it gives CREATE_EXISTS.
CreateResult platform_create_output(const char* name, bool replace, const FileIdentity& keep,
                                    FileHandle* file);

// Sets the last-write time of the file at path (not of a link there) to a local time; the
// library decides daylight saving. False on failure.
bool platform_set_file_time(const char* path, const LocalTime& time);
