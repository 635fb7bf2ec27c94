// Files of one directory made on threads and named in the order they were begun.
//
// The caller's thread begins a file, hands it the entry's bytes, and submits it; a thread makes
// it without a name (O_TMPFILE), writes it whole in one call, stamps it, and it is named as soon
// as every file begun before it is named or has failed. The names come in archive order, so a
// run that stops at a failure leaves exactly the files of the entries before it, as one thread
// would: a file after a failure is named only once the caller has been told of the failure and
// goes on (release() of the failed one), and one never named is removed with its bytes.
//
// A file that fails while others are in flight may have failed because of them (a full device
// whose room they hold, descriptors they keep open) or the failure may be another's on one
// thread (a later file taking the room an earlier one needed). So no failure counts until the
// file is made again alone: every file before it named, every one after it unmade (their bytes
// are still held). Only a failure alone is reported, and that is the failure one thread meets.
//
// A file over MAX_HELD_BYTES is not held whole: it is made on the caller's thread while it is
// the only file in flight, written as its bytes come, and named before any later file is begun.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "ulb/format/status.h"

// The bytes held for files not yet named, in chunks reused from file to file: memory freshly
// taken from the system costs a page fault every 4 KiB, 60 ms on the benchmark corpus.
inline constexpr size_t CHUNK_SIZE = 32 * 1024;
// 6 MiB in all: with the libraries a conversion needs mapped (2 MB) and the decoding threads'
// blocks, x at the default thread count peaks under 16 MB.
inline constexpr size_t POOL_CHUNKS = 192;
// Half the pool, so that the files after a large one can be held while it waits to be named.
inline constexpr size_t MAX_HELD_BYTES = POOL_CHUNKS / 2 * CHUNK_SIZE;
// Files begun and not yet released. Four threads making files of a few KB each keep a few
// dozen in flight; each holds a descriptor until it is named.
inline constexpr size_t MAX_FILES = 128;

// What came of a file, once it is final.
struct FileOutcome {
    bool failed;
    CommitResult commit;  // when it did not fail: COMMIT_DONE, COMMIT_EXISTS or COMMIT_IS_KEEP
    bool stamped;         // it got its time
    bool replaced;        // named in place of a file or link that stood there
    int system_error;     // when it failed
    const char* what;     // "cannot create" or "cannot write", when it failed
};

enum RoomResult : uint8_t {
    ROOM_OK,         // the next block fits
    ROOM_WAIT,       // not now: files in flight hold the memory, or must be named first
    ROOM_NO_MEMORY,  // the system has none to give, and nothing in flight would free any
};

struct FileMakerSettings {
    FileHandle directory;
    bool replace;
    FileIdentity keep;  // never replaced: the archive being read
    LinkWay* way;      // the caller's, shared by every file
    unsigned threads;  // 0: every file made on the caller's thread
};

class FileMakers {
public:
    FileMakers();
    ~FileMakers();  // stops and joins the threads; a file not yet named never is
    FileMakers(const FileMakers&) = delete;
    FileMakers& operator=(const FileMakers&) = delete;

    // The threads start with the second file: the first, made alone, shows whether files can be
    // made without a name here at all (where they cannot, each takes a temporary name, of which
    // the hook keeps one at a time, and every file is made on the caller's thread).
    status_code start(const FileMakerSettings& settings);
    unsigned threads_started() const;

    // Whether a file can be begun now, and begins it: its number, counted from 0. hook is told
    // of a temporary name it takes.
    bool can_begin() const;
    uint64_t begin(const char* name, const TemporaryNameHook& hook);  // may throw std::bad_alloc

    // Makes room for the file's next block (up to MAX_BLOCK_LENGTH bytes), then takes it.
    RoomResult room(uint64_t file);
    void append(uint64_t file, const uint8_t* data, size_t size);

    // Its bytes are all in: it is made and named in turn (here and now without threads). No
    // time leaves the file with the time it was made (a partial entry's trailer is lost).
    void submit(uint64_t file, std::optional<int64_t> mtime);
    // An entry cut short: its file is never made.
    void drop(uint64_t file);

    bool is_final(uint64_t file) const;
    FileOutcome outcome(uint64_t file) const;
    // The caller is done with a final file; after a failure, naming goes on past it.
    void release(uint64_t file);

    // Waits until file is final, or a little past it, so that one wake-up serves several files.
    void wait_final(uint64_t file);

    struct State;

private:
    std::unique_ptr<State> state_;
};
