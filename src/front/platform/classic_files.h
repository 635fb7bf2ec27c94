// The files of the classic extractor, made in the current directory as it has always made them:
// a new file written where it is named (kept as written should the run fail), and a file that
// -f puts in the place of another made without a name and named only once whole. The archive
// being read is never opened for writing.
#pragma once
#include <cstdint>

struct FrontIdentity {
    uint64_t device;
    uint64_t inode;
};

// The archive, opened for reading; -1 when it cannot be. *regular says whether it is a regular
// file (anything else is no archive here), *identity which file it is.
int front_open_archive(const char* path, bool* regular, FrontIdentity* identity);

// Whether a regular file or a symbolic link (itself) stands at name.
bool front_file_at(const char* name);
// Whether the file at name (a link not followed) is the one of identity.
bool front_is_file_at(const char* name, const FrontIdentity& identity);

enum FrontCreate : uint8_t {
    FRONT_CREATED,        // *fd is the new, empty file
    FRONT_CREATE_EXISTS,  // something to be left alone stands at the name
    FRONT_CREATE_FAILED,
};
// Creates name for writing, never following a link. Without replace anything at the name is
// kept (a regular file or a link gives FRONT_CREATE_EXISTS); with replace a regular file is
// truncated and a link replaced by a new file. The file of keep is never opened for writing.
FrontCreate front_create_output(const char* name, bool replace, const FrontIdentity& keep, int* fd);

// A file being made to take the place of another, without a name until front_commit_replacement
// (or, where the system cannot make one without, under a temporary name that a signal removes).
struct FrontReplacement;
// nullptr when none can be made (or no memory for it).
FrontReplacement* front_begin_replacement();
int front_replacement_fd(const FrontReplacement* replacement);

enum FrontCommit : uint8_t {
    FRONT_COMMIT_DONE,
    FRONT_COMMIT_KEPT,    // what stands at the name is kept (the archive, or not a file)
    FRONT_COMMIT_FAILED,
};
// Stamps the file with moment, then gives it name over what stands there; the replacement is
// gone afterwards, whatever the result, and nothing of it is left but under name.
FrontCommit front_commit_replacement(FrontReplacement* replacement, const char* name,
                                     int64_t moment, const FrontIdentity& keep);
// Closes and removes it.
void front_abandon_replacement(FrontReplacement* replacement);

// Sets the last-write time of the file at path (not of a link there) to moment.
bool front_set_file_moment(const char* path, int64_t moment);
// Closes fd; false when the system reports that what was written may be lost.
bool front_close_written(int fd);
