// The program's whole view of the operating system. Everything above this header is portable;
// every system call lives behind it.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- process and console --------------------------------------------------------------------

// Keeps the argument vector from which platform_command_tail rebuilds the command tail.
void platform_set_arguments(int argc, char** argv);

// First thing at start-up: opens /dev/null on whichever of descriptors 0-2 is closed, so that no
// file the program opens can take their place and receive its messages; and makes a write past
// the file-size limit fail (EFBIG) instead of ending the process without a word.
void platform_prepare_process();

// Copies the command tail (the arguments joined by single spaces) into buffer, NUL-terminated.
// Returns false, leaving buffer empty, when it needs more than capacity bytes with the NUL.
bool platform_command_tail(char* buffer, size_t capacity);

bool platform_stdout_is_terminal();

// Standard output is buffered and flushed at exit (at once when it is a terminal);
// standard error is written at once.
void platform_write_stdout(const char* text, size_t length);
// Writes out what platform_write_stdout holds; the system's reason for the first write to
// standard output that failed, or 0.
int platform_flush_stdout();
void platform_write_stderr(const char* text, size_t length);

bool platform_stderr_is_terminal();

[[noreturn]] void platform_exit(int status);

// The reason the last failed call of this thread failed, as the system numbers it (0 for none),
// and its text ("No such file or directory").
int platform_error();
// Sets the reason to 0, so that a later platform_error() tells whether the system failed since.
void platform_clear_error();
const char* platform_error_text(int error);

// Milliseconds from some fixed moment, never going back.
uint64_t platform_monotonic_ms();

// ---- memory ---------------------------------------------------------------------------------

// A block held until it is freed; nullptr when none can be had.
uint8_t* platform_allocate(size_t size);
void platform_free(void* block);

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
FileHandle platform_standard_input();
FileHandle platform_standard_output();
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

// ---- writer ---------------------------------------------------------------------------------
// What the archive writer needs beyond the above: facts about its sources, reads that tell an
// error from the end of a file, and the temporary file that becomes the archive by a rename.

enum SourceKind : uint8_t { SOURCE_FILE, SOURCE_DIRECTORY, SOURCE_OTHER };

struct SourceInfo {
    SourceKind kind;
    uint64_t size;
    LocalTime modified;  // last-write time in local time, fractions of a second dropped
};

// What an open file is, its size and last-write time. False when it cannot be told.
bool platform_source_info(FileHandle file, SourceInfo* info);

// Reads until count bytes are in or the file ends; *done is the count read. False on a read
// error, which the end of the file is not.
bool platform_read_full(FileHandle file, void* buffer, size_t count, size_t* done);

// What stands at a path, a symbolic link counting as itself: PATH_FILE is a regular file or a
// link, the two kinds that may be replaced by a new file; PATH_OTHER a device, FIFO or socket,
// or a path that cannot be looked at.
enum PathKind : uint8_t { PATH_NONE, PATH_DIRECTORY, PATH_FILE, PATH_OTHER };
PathKind platform_path_kind(const char* path);

bool platform_write_at(FileHandle file, uint64_t offset, const void* buffer, size_t count);
// Waits until what was written to file is on the device.
bool platform_sync(FileHandle file);

// Around starting threads: threads started in between never take those signals, so that the
// thread that creates the temporary file is the one that handles them.
void platform_hold_interrupts();
void platform_release_interrupts();

// The number of processors this process may run on; at least 1.
unsigned platform_processor_count();

// ---- files made inside a directory ----------------------------------------------------------
// A file is written without a name (or under a temporary one where the system cannot do that)
// and given its name only when it is complete, so that no interruption leaves a partial file
// under the name. Names are taken relative to a directory handle and never follow a link.

// The current directory, as a directory handle; never closed.
FileHandle platform_current_directory();
// A directory opened to make files in (following links in path: the caller named it).
FileHandle platform_open_directory(const char* path);
// What stands at name inside directory, a link counting as itself.
PathKind platform_path_kind_at(FileHandle directory, const char* name);

struct PendingFile {
    FileHandle file;
    bool named;          // a temporary name stands in the directory
    char temp_name[16];  // ".ulba-" and six characters, when named
};

// Starts a new, empty file in directory, with read and write permission for everyone as the
// umask allows. A temporary name, where one is needed, is removed should an interrupt, hang-up,
// termination or broken pipe end the process. False when no file can be made.
bool platform_begin_file(FileHandle directory, PendingFile* pending);

// Sets the last-write time of an open file to a local time (the library decides daylight
// saving).
bool platform_set_handle_time(FileHandle file, const LocalTime& time);

enum CommitResult : uint8_t {
    COMMIT_DONE,
    COMMIT_EXISTS,   // something stands at the name and was kept
    COMMIT_IS_KEEP,  // the name is the file that must be kept (the archive being read)
    COMMIT_FAILED,
};

// Closes the finished file and gives it name in one step. Without replace, anything at the name
// is kept. With replace, a regular file or a link there is replaced (the link itself, never
// what it points to); anything else is kept (COMMIT_EXISTS), and so is the file keep
// (COMMIT_IS_KEEP). On any result but COMMIT_DONE nothing is left of the pending file.
CommitResult platform_commit_file(FileHandle directory, PendingFile* pending, const char* name,
                                  bool replace, const FileIdentity& keep);

// Closes and removes the pending file.
void platform_abandon_file(FileHandle directory, PendingFile* pending);

// Whether the file at name (not followed, if a link) is keep.
bool platform_is_file_at(FileHandle directory, const char* name, const FileIdentity& keep);

// Gives file the permission bits of the regular file at name, when there is one, so that a
// replacement keeps them (set-user-ID and the like are not carried over).
void platform_copy_permissions(FileHandle directory, const char* name, FileHandle file);
