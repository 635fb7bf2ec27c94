// The files the programs look at themselves: what stands at a path, a list of names read whole,
// a directory to extract into, and a source looked at before an archive is begun.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum FrontPathKind : uint8_t {
    FRONT_NONE,       // nothing stands there
    FRONT_DIRECTORY,
    FRONT_FILE,       // a regular file or a symbolic link (itself, not what it points to)
    FRONT_OTHER,      // a device, FIFO or socket, or a path that cannot be looked at
};
FrontPathKind front_path_kind(const char* path);

// The whole of a file, or of standard input for "-". False with *error the system's reason,
// and *not_opened when the file could not even be opened.
bool front_read_whole(const std::string& path, std::string* text, int* error, bool* not_opened);

// A directory to make files in, made first with the parents it lacks, as mkdir -p makes them:
// *made says whether any was made. What stands on the path is followed (the caller named it);
// each directory made here is opened without following a link, so that a link put in its place
// before it is opened (or one that dangles at a name on the path) sends no file elsewhere. -1
// with *error: EEXIST when what stands at the path is no directory, ELOOP when a link stands
// where a directory was to be made, ENOTDIR when something on the way is no directory.
int front_make_directory(const char* path, bool* made, int* error);
// The current directory, as such a descriptor.
int front_current_directory();
void front_close(int fd);

// Whether a file that could not be written says that no file after it can be either: the
// device is full, a limit on size, quota, descriptors or memory is reached, or the device
// fails. Anything else (permission, a directory at the name, a read-only file system, a name
// too long) is the file's own.
bool front_write_error_stops_all(int error);

enum SourceVerdict : uint8_t {
    SOURCE_READABLE,
    SOURCE_CANNOT_OPEN,
    SOURCE_CANNOT_READ,
    SOURCE_IS_DIRECTORY,
    SOURCE_NOT_REGULAR,
};
struct SourceLook {
    SourceVerdict verdict;
    uint64_t size;
    int error;      // the system's reason, for CANNOT_OPEN and CANNOT_READ
    int64_t mtime;  // the last-write time, seconds since the epoch (fractions dropped)
};
// Opens the path for reading and looks at what it is, so that a source that cannot be stored is
// refused before anything is written.
SourceLook front_look_at_source(const char* path);

// A file opened for reading, for the program to read itself; -1 with *error.
int front_open_reading(const char* path, int* error);
// Up to capacity bytes of it; 0 at its end, -1 with *error.
int64_t front_read_some(int fd, void* dst, size_t capacity, int* error);

// Whether standard output is the very file at path (a regular file, by device and inode).
bool front_stdout_is_file(const char* path);

// The paths a shell pattern matches, sorted; false with *error when the system fails.
bool front_glob(const std::string& pattern, std::vector<std::string>* paths, int* error);
