// The program's whole view of the operating system. Everything above this header is portable;
// every system call lives behind it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// ---- errors -------------------------------------------------------------------------------

// The reason the last failed call of this thread failed, as the system numbers it (0 for none),
// and its text ("No such file or directory").
int platform_error();
// Sets the reason to 0, so that a later platform_error() tells whether the system failed since.
void platform_clear_error();
const char* platform_error_text(int error);
// The system's number for an input/output error, for a read that failed without a reason.
int platform_io_error();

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

// The moment (seconds since the epoch) that a local time names, the system deciding daylight
// saving; and the local time of a moment. False when the time names no moment.
bool platform_local_moment(const LocalTime& time, int64_t* moment);
LocalTime platform_local_time(int64_t moment);

// The same, remembering the zone's offset for the half hour last asked about: the C library
// looks for a changed time zone file on every conversion of a local time, a system call an
// entry when thousands are listed or extracted. Zones change their offset on the hour or the
// half hour, so a moment within the same half hour has the same offset.
struct LocalTimeCache {
    uint32_t key = UINT32_MAX;
    int64_t offset = 0;  // the local time's fields read as UTC, less the moment they name
};
bool platform_local_moment_cached(LocalTimeCache* cache, const LocalTime& time, int64_t* moment);

// Sets the last-write time of an open file to a moment.
bool platform_set_handle_moment(FileHandle file, int64_t moment);

// Byte for byte, no translation.
FileHandle platform_open_read(const char* path);
bool platform_file_identity(FileHandle file, FileIdentity* identity);
size_t platform_write(FileHandle file, const void* buffer, size_t count);
// Writes every part, in order, in as few calls as the system allows (one, for up to 1024
// parts); false when the system refuses part of it, platform_error() saying why.
struct WritePart {
    const void* data;
    size_t size;
};
bool platform_write_parts(FileHandle file, const WritePart* parts, size_t count);
// Whether every write to the handle goes to the file's end (O_APPEND), wherever it is aimed.
bool platform_appends(FileHandle file, bool* appends);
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

// Sets the last-write time of the file at path (not of a link there) to a moment. False on
// failure.
bool platform_set_file_moment(const char* path, int64_t moment);

// ---- writer ---------------------------------------------------------------------------------
// What the archive writer needs beyond the above: facts about its sources, reads that tell an
// error from the end of a file, and the temporary file that becomes the archive by a rename.

// A block device is read as a file of its size: a disk image that is still the disk.
enum SourceKind : uint8_t { SOURCE_FILE, SOURCE_DIRECTORY, SOURCE_DEVICE, SOURCE_OTHER };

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
// link, the two kinds that may be replaced by a new file; PATH_OTHER a device, FIFO or socket;
// PATH_UNKNOWN a path that cannot be looked at (platform_error() says why), which is not to be
// taken for one where nothing stands nor for one where something does.
enum PathKind : uint8_t { PATH_NONE, PATH_DIRECTORY, PATH_FILE, PATH_OTHER, PATH_UNKNOWN };
PathKind platform_path_kind(const char* path);

bool platform_write_at(FileHandle file, uint64_t offset, const void* buffer, size_t count);
// Waits until what was written to file is on the device.
bool platform_sync(FileHandle file);
// The same for a directory's names (platform_current_directory() too): a name given, replaced
// or removed there survives a power loss only once this returns true.
bool platform_sync_directory(FileHandle directory);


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

// Told of a temporary name once it stands in its directory, and again with name nullptr once
// it is gone, so that a program can remove it should a signal end the process; the interrupt
// signals are held on the calling thread in between.
struct TemporaryNameHook {
    void (*told)(void* context, int directory, const char* name);
    void* context;
};

// How a nameless file gets its name on this system, learnt by the first one named and kept by
// the caller for the rest: each way that fails costs a system call a file.
enum LinkWay : uint8_t {
    LINK_UNKNOWN,
    LINK_EMPTY_PATH,  // linkat of the descriptor itself (needs CAP_DAC_READ_SEARCH)
    LINK_PROC,        // linkat of /proc/self/fd/N
    LINK_COPY,        // neither: the bytes copied under a temporary name, then renamed
};

struct PendingFile {
    FileHandle file;
    bool named;          // a temporary name stands in the directory
    char temp_name[16];  // ".ulba-" and six characters, when named so
    TemporaryNameHook hook;  // set by the caller before platform_begin_file; told may be null
    LinkWay* way;        // the caller's, shared by its files; may be null
    // Set by the caller before platform_begin_file: a temporary name that is this file's alone
    // while the caller holds a lock (the file it replaces, locked), taken instead of a random
    // one wherever the file needs a name before its own. Should a run be killed while the file
    // has that name, the next run under the lock finds it there and removes it.
    const char* reserved_name = nullptr;
    // Set by the caller with reserved_name when it holds no lock of its own: the file then
    // holds one on itself from platform_begin_file to its end, whenever it stands under that
    // name. What stands at reserved_name is removed only when nothing holds its lock (a killed
    // run's leftover), never a live run's; and no random name stands in for a reserved name
    // that a live run holds (no later run would know to remove it): the naming fails, with
    // platform_error() EEXIST.
    bool reserved_locked = false;
    bool reserved_taken = false;  // named, under reserved_name
    // Set by platform_commit_file: a file or link stood at the name and this one took its place.
    bool replaced = false;
};

// Starts a new, empty file in directory, with read and write permission for everyone as the
// umask allows. The file has no name where the system allows it; elsewhere a temporary name,
// of which pending->hook is told. What stands at pending->reserved_name is removed first (the
// name is not used should that fail, as for a name too long), or with reserved_locked only what
// nothing holds locked. False when no file can be made.
bool platform_begin_file(FileHandle directory, PendingFile* pending);

enum CommitResult : uint8_t {
    COMMIT_DONE,
    COMMIT_EXISTS,   // something stands at the name and was kept
    COMMIT_IS_KEEP,  // the name is the file that must be kept (the archive being read)
    COMMIT_FAILED,
};

// Closes the finished file and gives it name in one step. Without replace, anything at the name
// is kept. With replace, a regular file or a link there is replaced (the link itself, never
// what it points to); anything else is kept (COMMIT_EXISTS), and so is the file keep
// (COMMIT_IS_KEEP). On any result but COMMIT_DONE nothing is left of the pending file. A file
// without a name is linked first and what stands at the name looked at only when the name is
// taken: nothing is looked up for a name that is free.
CommitResult platform_commit_file(FileHandle directory, PendingFile* pending, const char* name,
                                  bool replace, const FileIdentity& keep);

// Closes and removes the pending file.
void platform_abandon_file(FileHandle directory, PendingFile* pending);

// Whether the file at name (not followed, if a link) is keep.
bool platform_is_file_at(FileHandle directory, const char* name, const FileIdentity& keep);

// ---- an archive being replaced --------------------------------------------------------------

// The file a path names after its symbolic links, when it is a link to something that exists;
// otherwise the path itself.
std::string platform_resolve_archive_path(const char* path);

struct LockedArchive {
    FileHandle file;  // open for writing, locked against other writers
    FileIdentity identity;
    uint64_t size;
    int64_t mtime_ns;
    uint32_t links;
    uint32_t owner;
    uint32_t group;
    uint32_t mode;
};

enum LockResult : uint8_t {
    LOCK_HELD,
    LOCK_NOTHING_THERE,
    LOCK_DIRECTORY,
    LOCK_NOT_FILE,
    LOCK_FAILED,  // the system's reason in platform_error(): EACCES for one that is read-only
    LOCK_BUSY,    // another writer holds it, and the caller would not wait
};

// Opens the regular file at name for writing and locks it against every other writer of this
// kind, waiting for one that holds it (or with wait false, LOCK_BUSY); a write-protected file
// is refused even where the system would let it be written.
LockResult platform_lock_archive(FileHandle directory, const char* name, bool wait,
                                 LockedArchive* locked);

// Whether name is still the file that was locked, of the same size and modification time.
bool platform_archive_unchanged(FileHandle directory, const char* name, const LockedArchive& locked);

// Gives a new file the owner, group and permission bits of the archive it replaces, as far as
// the process may.
void platform_take_owner(FileHandle file, const LockedArchive& locked);

void platform_unlock_archive(LockedArchive* locked);
