// Files the archiver makes whole before anyone sees them: another program's archive written by
// x --to, and scratch files for bytes that have to be held before they can be written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A file being made beside its real name, which only front_output_commit gives it, by the one
// platform layer that makes the library's files too. It has no name at all where the system
// allows (O_TMPFILE), so that not even SIGKILL leaves anything behind. Where a name cannot be
// helped (no nameless files, a nameless file that can only be copied to be named, or the
// moment of the rename over a file that -f replaces) it is ".NAME.ulba-tmp", removed should a
// signal end the process (remove_on_signal). The file holds a lock on itself while its run
// lives, so that the next front_output_begin for NAME removes what a killed run left there and
// keeps the file of a run still going.
struct FrontOutput;

// Opens the directory of path, removes what a killed run for that name left, and begins the
// file in it (mode 0666 less the umask). nullptr with *error the system's reason; nothing is
// left behind.
FrontOutput* front_output_begin(const std::string& path, int* error);
// The file, open for writing.
int front_output_fd(const FrontOutput* file);
// Waits for the device, then names the file: over an existing file only when replace; false with
// *exists when one stood there and was kept, or with *error the reason (EEXIST where a run still
// going holds the temporary name that replacing needs). Either way the file is gone afterwards
// but under its name.
bool front_output_commit(FrontOutput* file, bool replace, bool* exists, int* error);
// Removes the file; nullptr is nothing to do.
void front_output_abandon(FrontOutput* file);

// Whether the two paths name one file (by device and inode); false when either does not exist.
bool front_same_file(const char* a, const char* b);

// A scratch file without a name in the system's temporary directory, gone once closed, made
// as the library makes its own (platform_open_spool: $TMPDIR when it is absolute, else /tmp);
// -1 with *error.
int front_scratch_file(int* error);
// Every byte, or false with *error.
bool front_write_all(int fd, const void* data, size_t size, int* error);
// size bytes from offset, or false with *error (a short file is EIO).
bool front_read_at(int fd, void* data, size_t size, uint64_t offset, int* error);
// Standard input copied whole to fd; false with *error.
bool front_copy_stdin(int fd, int* error);
// Back to the start of a file read by position-keeping reads; false with *error.
bool front_rewind(int fd, int* error);

// The C library's text conversions as UTF-8 on the calling thread while the guard lives, the
// process's own locale untouched: libarchive converts names through them, and in the "C"
// locale it cannot turn UTF-8 names into cpio or pax headers at all.
class Utf8Text {
public:
    Utf8Text();
    ~Utf8Text();
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    bool ok() const { return own_ != nullptr; }

private:
    void* own_ = nullptr;
    void* previous_ = nullptr;
};
