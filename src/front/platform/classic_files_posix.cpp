// The classic extractor's files, made by the one platform layer that makes files for the
// library too (platform/platform.h): nothing of it is written twice.
#include "front/platform/classic_files.h"

#include <new>

#include "front/platform/signal_cleanup.h"
#include "platform/platform.h"

// Owns one unfinished file from front_begin_replacement until front_commit_replacement or
// front_abandon_replacement. Both of those delete it, so the caller's pointer is dead after
// either, even when the commit fails.
struct FrontReplacement {
    PendingFile pending;
};

namespace {

FileIdentity identity_of(const FrontIdentity& identity) {
    return FileIdentity{identity.device, identity.inode};
}

}  // namespace

// Only a failed open gives -1. A directory or device still comes back as an open descriptor with
// *regular false, and the caller has to close it.
int front_open_archive(const char* path, bool* regular, FrontIdentity* identity) {
    FileHandle file = platform_open_read(path);
    if (file == NO_FILE) return -1;
    SourceInfo info{};
    // Stays zeroed when the && chain below stops before the identity is asked for, so *identity
    // means something only when *regular is true.
    FileIdentity found{};
    *regular = platform_source_info(file, &info) && info.kind == SOURCE_FILE &&
               platform_file_identity(file, &found);
    *identity = FrontIdentity{found.device, found.inode};
    return file;
}

bool front_file_at(const char* name) {
    return platform_path_kind_at(platform_current_directory(), name) == PATH_FILE;
}

bool front_is_file_at(const char* name, const FrontIdentity& identity) {
    return platform_is_file_at(platform_current_directory(), name, identity_of(identity));
}

FrontCreate front_create_output(const char* name, bool replace, const FrontIdentity& keep, int* fd) {
    switch (platform_create_output(name, replace, identity_of(keep), fd)) {
        case CREATE_DONE: return FRONT_CREATED;
        case CREATE_EXISTS: return FRONT_CREATE_EXISTS;
        default: return FRONT_CREATE_FAILED;
    }
}

FrontReplacement* front_begin_replacement() {
    auto* replacement = new (std::nothrow) FrontReplacement{};
    if (replacement == nullptr) return nullptr;
    // No descriptor is held until platform_begin_file supplies one.
    replacement->pending.file = NO_FILE;
    // A temporary name, where the system needs one, goes should a signal end the run.
    replacement->pending.hook = TemporaryNameHook{remove_on_signal, nullptr};
    // The hook has to be in place before this call, which is where a temporary name may come into
    // being. On failure just the memory is released.
    if (!platform_begin_file(platform_current_directory(), &replacement->pending)) {
        delete replacement;
        return nullptr;
    }
    return replacement;
}

int front_replacement_fd(const FrontReplacement* replacement) { return replacement->pending.file; }

FrontCommit front_commit_replacement(FrontReplacement* replacement, const char* name,
                                     int64_t moment, const FrontIdentity& keep) {
    FileHandle here = platform_current_directory();
    // The time is set while the file is still unnamed, so a failure here leaves whatever stands at
    // name untouched.
    if (!platform_set_handle_moment(replacement->pending.file, moment)) {
        front_abandon_replacement(replacement);
        return FRONT_COMMIT_FAILED;
    }
    CommitResult result =
        platform_commit_file(here, &replacement->pending, name, true, identity_of(keep));
    delete replacement;
    switch (result) {
        case COMMIT_DONE: return FRONT_COMMIT_DONE;
        // Both results mean that the name still holds what it held before.
        case COMMIT_IS_KEEP:
        case COMMIT_EXISTS: return FRONT_COMMIT_KEPT;
        default: return FRONT_COMMIT_FAILED;
    }
}

void front_abandon_replacement(FrontReplacement* replacement) {
    // A null pointer is accepted, so the result of a failed begin may be passed in.
    if (replacement == nullptr) return;
    platform_abandon_file(platform_current_directory(), &replacement->pending);
    delete replacement;
}

bool front_set_file_moment(const char* path, int64_t moment) {
    return platform_set_file_moment(path, moment);
}

bool front_close_written(int fd) { return platform_close(fd); }
