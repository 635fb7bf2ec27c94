#include "ulb/extract/file_makers.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/threads.h"
#include "ulb/format/format.h"

namespace {

static_assert(CHUNK_SIZE >= MAX_BLOCK_LENGTH, "a block spans at most two chunks");

// Bytes held whole, and one chunk more: a block may begin in the last chunk and end in it.
constexpr size_t MAX_FILE_CHUNKS = MAX_HELD_BYTES / CHUNK_SIZE + 1;

// The caller is woken once this many files past the one it waits for are named too (or
// nothing more can be): each wake-up is a system call on both sides.
constexpr uint64_t WAKE_BATCH = 8;

constexpr uint64_t NONE = UINT64_MAX;

// Chunks a file made as its bytes come keeps for them.
constexpr size_t STREAM_CHUNKS = 8;

enum FileState : uint8_t {
    FILE_FREE,
    FILE_FILLING,    // the caller is putting its bytes in
    FILE_STREAMING,  // made on the caller's thread as its bytes come
    FILE_QUEUED,     // for a thread to make
    FILE_MAKING,
    FILE_MADE,       // written and stamped, without a name
    FILE_FAILED,     // making or naming it failed
    FILE_DROPPED,    // its entry was cut short: never made
    FILE_FINAL,      // named, kept, or failed for good
};

struct FileJob {
    std::string name;
    std::optional<int64_t> mtime;
    std::vector<uint8_t*> chunks;  // byte i is in chunks[i / CHUNK_SIZE]
    size_t size = 0;
    FileState state = FILE_FREE;
    bool retried = false;
    bool stream_failed = false;
    TemporaryNameHook hook{};
    bool created = false;  // platform_begin_file gave it a file
    bool temporary = false;  // ... under a temporary name
    PendingFile pending{};
    FileOutcome outcome{};
};

}  // namespace

struct FileMakers::State {
    struct Worker {
        State* state;
        PlatformThread handle;
    };

    FileMakerSettings settings{};
    std::unique_ptr<FileJob[]> files;

    // The caller's alone.
    uint64_t begun = 0;
    uint64_t released = 0;
    bool probing = true;  // no file has been begun yet: whether it gets a name is unknown

    // Under lock.
    uint64_t submitted = 0;  // files submitted or dropped, all before the one filling
    uint64_t named = 0;      // every file before it is final
    uint64_t take_from = 0;  // no file before it is queued
    uint64_t queued = 0;
    // A failure the caller has not yet released: nothing after it is named until it has.
    uint64_t unacknowledged = NONE;
    bool threaded = false;
    bool naming = false;     // a thread (or the caller) is naming files in turn
    bool exclusive = false;  // a failed file is being made again alone: nothing else is made
    unsigned making = 0;
    unsigned sleeping = 0;
    bool caller_waits = false;
    uint64_t caller_target = NONE;
    bool stop = false;
    std::vector<std::unique_ptr<uint8_t[]>> owned;
    std::vector<uint8_t*> spare;  // the chunk freed last on top: still in the caches
    std::mutex lock;
    std::condition_variable work;      // threads wait for a queued file
    std::condition_variable progress;  // the caller waits for final files
    std::condition_variable quiet;     // a file to be made alone waits for the others
    std::vector<Worker> workers;

    FileJob& at(uint64_t file) { return files[file % MAX_FILES]; }

    bool make_file(FileJob& job);
    bool commit_file(FileJob& job);
    void fail(FileJob& job, const char* what, int error);
    void settle_failure(std::unique_lock<std::mutex>& hold, FileJob& job);
    void finalize(FileJob& job, uint64_t file);
    void pass(uint64_t file);  // every file up to this one is final
    void give_back(FileJob& job);
    uint8_t* take_chunk();
    void name_in_order(std::unique_lock<std::mutex>& hold);
    void remake_alone(std::unique_lock<std::mutex>& hold, FileJob& job, uint64_t file);
    void drive(std::unique_lock<std::mutex>& hold);
    bool flush_stream(FileJob& job);
    void start_threads();
    static void run(void* context);
};

void FileMakers::State::fail(FileJob& job, const char* what, int error) {
    job.outcome.failed = true;
    job.outcome.what = what;
    job.outcome.system_error = error;
}

// Makes the file without a name, its bytes in one call, and stamps it. No lock held.
bool FileMakers::State::make_file(FileJob& job) {
    job.outcome = FileOutcome{};
    job.pending = PendingFile{NO_FILE, false, {}, job.hook, settings.way};
    job.created = platform_begin_file(settings.directory, &job.pending);
    if (!job.created) {
        fail(job, "cannot create", platform_error());
        return false;
    }
    job.temporary = job.pending.named;
    WritePart parts[MAX_FILE_CHUNKS];
    size_t count = 0;
    for (size_t at = 0; at < job.size; at += CHUNK_SIZE)
        parts[count++] = WritePart{job.chunks[at / CHUNK_SIZE], std::min(CHUNK_SIZE, job.size - at)};
    if (!platform_write_parts(job.pending.file, parts, count)) {
        int error = platform_error();
        platform_abandon_file(settings.directory, &job.pending);
        fail(job, "cannot write", error);
        return false;
    }
    job.outcome.stamped = job.mtime && platform_set_handle_moment(job.pending.file, *job.mtime);
    return true;
}

// Names a made file. No lock held; one file is named at a time.
bool FileMakers::State::commit_file(FileJob& job) {
    CommitResult result = platform_commit_file(settings.directory, &job.pending, job.name.c_str(),
                                               settings.replace, settings.keep);
    if (result == COMMIT_FAILED) {
        fail(job, "cannot write", platform_error());
        return false;
    }
    job.outcome.commit = result;
    job.outcome.replaced = job.pending.replaced;
    return true;
}

void FileMakers::State::give_back(FileJob& job) {
    for (uint8_t* chunk : job.chunks) spare.push_back(chunk);
    job.chunks.clear();
    job.size = 0;
}

uint8_t* FileMakers::State::take_chunk() {
    if (!spare.empty()) {
        uint8_t* chunk = spare.back();
        spare.pop_back();
        return chunk;
    }
    if (owned.size() == POOL_CHUNKS) return nullptr;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[CHUNK_SIZE]);
    if (!chunk) return nullptr;
    owned.push_back(std::move(chunk));
    return owned.back().get();
}

void FileMakers::State::finalize(FileJob& job, uint64_t file) {
    job.state = FILE_FINAL;
    give_back(job);
    if (job.outcome.failed) unacknowledged = file;
    pass(file);
}

void FileMakers::State::pass(uint64_t file) {
    named = file + 1;
    if (caller_waits && (named > caller_target || unacknowledged != NONE)) progress.notify_one();
}

// A failure for good: where the file was not to replace anything and something stands at its
// name, that would have been kept all the same, and it is said so. A name that cannot be looked
// at is not known to be taken: the failure stands, with its own reason. Called with the lock
// held, let go for the look.
void FileMakers::State::settle_failure(std::unique_lock<std::mutex>& hold, FileJob& job) {
    if (!settings.replace) {
        hold.unlock();
        PathKind kind = platform_path_kind_at(settings.directory, job.name.c_str());
        bool standing = kind != PATH_NONE && kind != PATH_UNKNOWN;
        hold.lock();
        if (standing) job.outcome = FileOutcome{false, COMMIT_EXISTS, false, false, 0, ""};
    }
}

// The failed file made again while it is the only one: the files after it that were made are
// unmade (their bytes are still held) and queued again, so that what this one meets is what it
// would meet on one thread.
void FileMakers::State::remake_alone(std::unique_lock<std::mutex>& hold, FileJob& job,
                                     uint64_t file) {
    exclusive = true;
    quiet.wait(hold, [this] { return making == 0; });
    for (uint64_t later = file + 1; later < submitted; ++later) {
        FileJob& other = at(later);
        if (other.state == FILE_MADE) platform_abandon_file(settings.directory, &other.pending);
        if (other.state == FILE_MADE || other.state == FILE_FAILED) {
            other.state = FILE_QUEUED;
            ++queued;
            take_from = std::min(take_from, later);
        }
    }
    hold.unlock();
    bool made = make_file(job) && commit_file(job);
    hold.lock();
    job.retried = true;
    if (!made) settle_failure(hold, job);
    exclusive = false;
    finalize(job, file);
    if (queued > 0) work.notify_all();
}

// Names the made files in turn from the first not yet final, for as long as they are made. One
// thread at a time does it; the others go back to making files.
void FileMakers::State::name_in_order(std::unique_lock<std::mutex>& hold) {
    if (naming) return;
    naming = true;
    while (named < submitted && unacknowledged == NONE && !stop) {
        uint64_t file = named;
        FileJob& job = at(file);
        if (job.state == FILE_DROPPED) {
            pass(file);
            continue;
        }
        if (job.state == FILE_MADE) {
            hold.unlock();
            bool done = commit_file(job);
            hold.lock();
            if (done) {
                finalize(job, file);
                continue;
            }
            job.state = FILE_FAILED;
        }
        if (job.state != FILE_FAILED) break;
        if (job.retried) {
            settle_failure(hold, job);
            finalize(job, file);
        } else {
            remake_alone(hold, job, file);
        }
    }
    naming = false;
}

// Without threads: the caller makes and names each queued file in turn, as long as no failure
// waits for it to be told. Each is alone when made, so a failure is final at once.
void FileMakers::State::drive(std::unique_lock<std::mutex>& hold) {
    while (!threaded && named < submitted && unacknowledged == NONE) {
        uint64_t file = named;
        FileJob& job = at(file);
        if (job.state == FILE_DROPPED) {
            pass(file);
            continue;
        }
        if (job.state != FILE_QUEUED) break;
        job.state = FILE_MAKING;
        --queued;
        hold.unlock();
        bool made = make_file(job) && commit_file(job);
        hold.lock();
        if (!made) settle_failure(hold, job);
        finalize(job, file);
        // The first file that could be begun decides: made without a name, the rest are made on
        // threads; with a temporary name, each takes one in turn here.
        if (probing && job.created) {
            probing = false;
            if (!job.temporary && settings.threads > 0) {
                hold.unlock();
                start_threads();
                hold.lock();
            }
        }
    }
}

void FileMakers::State::start_threads() {
    try {
        workers.reserve(settings.threads);
    } catch (const std::bad_alloc&) {
        return;  // the files are made here, one at a time: slower, never wrong
    }
    std::lock_guard<std::mutex> hold(lock);
    for (unsigned i = 0; i < settings.threads; ++i) {
        workers.push_back(Worker{this, {}});
        if (!platform_thread_start(&workers.back().handle, run, this)) {
            workers.pop_back();
            break;
        }
    }
    threaded = !workers.empty();
    take_from = named;
}

void FileMakers::State::run(void* context) {
    State& state = *static_cast<State*>(context);
    std::unique_lock<std::mutex> hold(state.lock);
    for (;;) {
        if (state.stop) return;
        FileJob* job = nullptr;
        uint64_t file = state.take_from;
        if (!state.exclusive && state.queued > 0) {
            for (; file < state.submitted; ++file) {
                if (state.at(file).state == FILE_QUEUED) {
                    job = &state.at(file);
                    break;
                }
            }
        }
        if (job == nullptr) {
            ++state.sleeping;
            state.work.wait(hold);
            --state.sleeping;
            continue;
        }
        state.take_from = file + 1;
        --state.queued;
        job->state = FILE_MAKING;
        ++state.making;
        hold.unlock();
        bool made = state.make_file(*job);
        hold.lock();
        --state.making;
        job->state = made ? FILE_MADE : FILE_FAILED;
        if (state.exclusive && state.making == 0) state.quiet.notify_all();
        state.name_in_order(hold);
    }
}

// Writes out what a streamed file holds; after a failure its bytes are only dropped.
bool FileMakers::State::flush_stream(FileJob& job) {
    if (!job.stream_failed && job.size > 0) {
        WritePart parts[MAX_FILE_CHUNKS];
        size_t count = 0;
        for (size_t at = 0; at < job.size; at += CHUNK_SIZE)
            parts[count++] = WritePart{job.chunks[at / CHUNK_SIZE], std::min(CHUNK_SIZE, job.size - at)};
        if (!platform_write_parts(job.pending.file, parts, count)) {
            job.stream_failed = true;
            int error = platform_error();
            platform_abandon_file(settings.directory, &job.pending);
            fail(job, "cannot write", error);
        }
    }
    job.size = 0;
    // A few chunks kept for the rest: a write each 200 KiB or so, the rest free for the files
    // after it.
    if (job.chunks.size() > STREAM_CHUNKS) {
        std::lock_guard<std::mutex> hold(lock);
        while (job.chunks.size() > STREAM_CHUNKS) {
            spare.push_back(job.chunks.back());
            job.chunks.pop_back();
        }
    }
    return !job.stream_failed;
}

FileMakers::FileMakers() = default;

FileMakers::~FileMakers() {
    if (!state_) return;
    State& state = *state_;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.stop = true;
    }
    state.work.notify_all();
    state.quiet.notify_all();
    for (State::Worker& worker : state.workers) platform_thread_join(&worker.handle);
    for (uint64_t file = state.released; file < state.begun; ++file) {
        FileJob& job = state.at(file);
        if (job.state == FILE_MADE || (job.state == FILE_STREAMING && !job.stream_failed))
            platform_abandon_file(state.settings.directory, &job.pending);
    }
}

status_code FileMakers::start(const FileMakerSettings& settings) {
    try {
        state_ = std::make_unique<State>();
        State& state = *state_;
        state.settings = settings;
        state.files = std::make_unique<FileJob[]>(MAX_FILES);
        for (size_t i = 0; i < MAX_FILES; ++i) state.files[i].chunks.reserve(MAX_FILE_CHUNKS);
        state.owned.reserve(POOL_CHUNKS);
        state.spare.reserve(POOL_CHUNKS);
    } catch (const std::bad_alloc&) {
        state_.reset();
        return ERR_MEMORY;
    }
    return STATUS_OK;
}

unsigned FileMakers::threads_started() const {
    return static_cast<unsigned>(state_->workers.size());
}

bool FileMakers::can_begin() const { return state_->begun - state_->released < MAX_FILES; }

uint64_t FileMakers::begin(const char* name, const TemporaryNameHook& hook) {
    State& state = *state_;
    uint64_t file = state.begun;
    FileJob& job = state.at(file);
    job.name = name;
    job.hook = hook;
    job.size = 0;
    job.retried = false;
    job.stream_failed = false;
    job.outcome = FileOutcome{};
    std::lock_guard<std::mutex> hold(state.lock);
    job.state = FILE_FILLING;
    ++state.begun;
    return file;
}

RoomResult FileMakers::room(uint64_t file) {
    State& state = *state_;
    FileJob& job = state.at(file);
    if (job.chunks.size() * CHUNK_SIZE - job.size >= MAX_BLOCK_LENGTH) return ROOM_OK;
    if (job.state == FILE_STREAMING) {
        state.flush_stream(job);
        return ROOM_OK;  // the chunks are free again
    }
    std::unique_lock<std::mutex> hold(state.lock);
    if (job.chunks.size() == MAX_FILE_CHUNKS) {
        // Too large to hold whole: made here as its bytes come, once it is the only file in
        // flight, so that nothing it meets needs it made again.
        if (state.named != file || state.unacknowledged != NONE) return ROOM_WAIT;
        job.state = FILE_STREAMING;
        hold.unlock();
        job.pending = PendingFile{NO_FILE, false, {}, job.hook, state.settings.way};
        if (!platform_begin_file(state.settings.directory, &job.pending)) {
            job.stream_failed = true;
            state.fail(job, "cannot create", platform_error());
        }
        state.flush_stream(job);
        return ROOM_OK;
    }
    uint8_t* chunk = state.take_chunk();
    if (chunk != nullptr) {
        job.chunks.push_back(chunk);
        return ROOM_OK;
    }
    // Files in flight hold the rest: they give it back as they are named.
    bool others_hold = state.owned.size() > state.spare.size() + job.chunks.size();
    return others_hold ? ROOM_WAIT : ROOM_NO_MEMORY;
}

void FileMakers::append(uint64_t file, const uint8_t* data, size_t size) {
    FileJob& job = state_->at(file);
    while (size > 0) {
        size_t offset = job.size % CHUNK_SIZE;
        size_t part = std::min(size, CHUNK_SIZE - offset);
        std::memcpy(job.chunks[job.size / CHUNK_SIZE] + offset, data, part);
        job.size += part;
        data += part;
        size -= part;
    }
}

void FileMakers::submit(uint64_t file, std::optional<int64_t> mtime) {
    State& state = *state_;
    FileJob& job = state.at(file);
    job.mtime = mtime;
    if (job.state == FILE_STREAMING) {
        bool made = state.flush_stream(job);
        if (made) {
            job.outcome.stamped = mtime && platform_set_handle_moment(job.pending.file, *mtime);
            made = state.commit_file(job);
        }
        std::unique_lock<std::mutex> hold(state.lock);
        ++state.submitted;
        if (!made) state.settle_failure(hold, job);
        state.finalize(job, file);
        return;
    }
    std::unique_lock<std::mutex> hold(state.lock);
    job.state = FILE_QUEUED;
    ++state.submitted;
    ++state.queued;
    if (!state.threaded) {
        state.drive(hold);
        return;
    }
    // Only as many threads woken as there are files waiting beyond those that threads still
    // awake will take.
    if (state.sleeping > 0 && state.queued > state.workers.size() - state.sleeping)
        state.work.notify_one();
}

void FileMakers::drop(uint64_t file) {
    State& state = *state_;
    FileJob& job = state.at(file);
    if (job.state == FILE_STREAMING && !job.stream_failed)
        platform_abandon_file(state.settings.directory, &job.pending);
    std::unique_lock<std::mutex> hold(state.lock);
    state.give_back(job);
    job.state = FILE_DROPPED;
    ++state.submitted;
    if (state.threaded) {
        state.name_in_order(hold);
    } else {
        state.drive(hold);
    }
}

bool FileMakers::is_final(uint64_t file) const {
    State& state = *state_;
    std::lock_guard<std::mutex> hold(state.lock);
    FileState now = state.at(file).state;
    return now == FILE_FINAL || now == FILE_DROPPED;
}

FileOutcome FileMakers::outcome(uint64_t file) const { return state_->at(file).outcome; }

void FileMakers::release(uint64_t file) {
    State& state = *state_;
    std::unique_lock<std::mutex> hold(state.lock);
    state.at(file).state = FILE_FREE;
    state.released = file + 1;
    if (state.unacknowledged != file) return;
    // The caller goes on past a failure: so does the naming.
    state.unacknowledged = NONE;
    if (state.threaded) {
        state.name_in_order(hold);
    } else {
        state.drive(hold);
    }
}

void FileMakers::wait_final(uint64_t file) {
    State& state = *state_;
    std::unique_lock<std::mutex> hold(state.lock);
    if (!state.threaded) return;  // the caller makes them itself: there is nothing to wait for
    state.caller_target = std::min(file + WAKE_BATCH, state.submitted - 1);
    state.caller_waits = true;
    // A failure waiting to be told stops the naming; the caller then has a final file to
    // hand out (the failed one is older than any it waits for).
    state.progress.wait(hold, [&state] {
        return state.named > state.caller_target || state.unacknowledged != NONE;
    });
    state.caller_waits = false;
}
