#include "ulb/write/path_output.h"

#include <string>

namespace {

void close_directory(PathOutput* out) {
    if (out->directory != NO_FILE && out->directory != platform_current_directory())
        platform_close(out->directory);
    out->directory = NO_FILE;
}

// What is left of an archive that is not to be: the file, the lock, the directory.
void drop(PathOutput* out) {
    if (out->pending.file != NO_FILE) platform_abandon_file(out->directory, &out->pending);
    platform_unlock_archive(&out->locked);
    close_directory(out);
}

// ".ulba-NAME.new": no random temporary name (".ulba-" and six letters or digits, no dot) nor
// another archive's can be the same.
std::string reserved_temporary_name(const char* name) {
    return std::string(".ulba-") + name + ".new";
}

status_code write_file_at(void* user, uint64_t offset, const void* data, size_t size, int* error) {
    auto* out = static_cast<PathOutput*>(user);
    if (platform_write_at(out->pending.file, offset, data, size)) return STATUS_OK;
    *error = platform_error();
    return ERR_WRITE_ARCHIVE;
}

status_code name_file(PathOutput* out, int* error) {
    // Synced before it is named: after a crash the archive's name shows the old archive or the
    // whole new one, never a file whose blocks had not reached the disk.
    if (!platform_sync(out->pending.file)) {
        *error = platform_error();
        drop(out);
        return ERR_WRITE_ARCHIVE;
    }
    bool locked = out->locked.file != NO_FILE;
    // Another program (one that takes no lock) may have changed or replaced the archive since
    // it was read: its work is never lost to this one.
    if (locked && !platform_archive_unchanged(out->directory, out->name, out->locked)) {
        drop(out);
        return ERR_ARCHIVE_CHANGED;
    }
    if (locked) platform_take_owner(out->pending.file, out->locked);
    // No archive is being read here, so there is no file to keep but what the rules keep.
    CommitResult result = platform_commit_file(out->directory, &out->pending, out->name,
                                               out->replace, FileIdentity{UINT64_MAX, UINT64_MAX});
    if (result == COMMIT_FAILED) *error = platform_error();
    out->named = result == COMMIT_DONE;
    // Until the directory is on the device a power loss can take the new name away, and with it
    // an update that was reported done (the old archive back, or no archive at all).
    bool synced = !out->named || platform_sync_directory(out->directory);
    if (!synced) *error = platform_error();
    // The lock goes with the old file, after the new one has its name: a writer waiting for it
    // then finds the name on another file and opens that one.
    platform_unlock_archive(&out->locked);
    close_directory(out);
    switch (result) {
        case COMMIT_DONE: return synced ? STATUS_OK : ERR_WRITE_ARCHIVE;
        case COMMIT_EXISTS: return out->replace ? ERR_ARCHIVE_NOT_FILE : ERR_ARCHIVE_EXISTS;
        default: return ERR_WRITE_ARCHIVE;
    }
}

status_code finish_file(void* user, bool ok, int* error) {
    auto* out = static_cast<PathOutput*>(user);
    if (ok) return name_file(out, error);
    drop(out);
    return STATUS_OK;
}

}  // namespace

status_code path_begin(PathOutput* out, const char* path, TemporaryNameHook hook, bool replace,
                       bool break_links, bool wait, int* error) {
    *out = PathOutput{};
    out->replace = replace;
    // Through a link to an archive the archive is updated, in its own directory, and the link
    // stays a link.
    out->path = platform_resolve_archive_path(path);
    out->name = out->path.c_str();
    out->pending.hook = hook;
    out->pending.way = &out->link_way;
    // The archive's own directory, so that naming it moves no data and crosses no file system.
    size_t slash = out->path.rfind('/');
    if (slash == std::string::npos) {
        out->directory = platform_current_directory();
    } else {
        out->name = out->path.c_str() + slash + 1;
        std::string directory(out->path, 0, slash == 0 ? 1 : slash);
        out->directory = platform_open_directory(directory.c_str());
    }
    if (out->directory == NO_FILE || out->name[0] == '\0') {
        *error = out->directory == NO_FILE ? platform_error() : 0;
        close_directory(out);
        return ERR_OPEN_ARCHIVE;
    }
    if (replace) {
        status_code refusal = STATUS_OK;
        switch (platform_lock_archive(out->directory, out->name, wait, &out->locked)) {
            case LOCK_HELD:
                if (out->locked.links > 1 && !break_links) refusal = ERR_ARCHIVE_LINKED;
                break;
            case LOCK_NOTHING_THERE: break;
            case LOCK_DIRECTORY: refusal = ERR_ARCHIVE_DIRECTORY; break;
            case LOCK_NOT_FILE: refusal = ERR_ARCHIVE_NOT_FILE; break;
            case LOCK_BUSY: refusal = ERR_ARCHIVE_LOCKED; break;
            case LOCK_FAILED:
                *error = platform_error();
                refusal = ERR_OPEN_ARCHIVE;
                break;
        }
        if (refusal != STATUS_OK) {
            if (refusal != ERR_ARCHIVE_LINKED) {
                platform_unlock_archive(&out->locked);
                close_directory(out);
            }
            return refusal;
        }
        if (out->locked.file != NO_FILE) {
            out->reserved_name = reserved_temporary_name(out->name);
            out->pending.reserved_name = out->reserved_name.c_str();
        }
    }
    if (!platform_begin_file(out->directory, &out->pending)) {
        *error = platform_error();
        platform_unlock_archive(&out->locked);
        close_directory(out);
        return ERR_OPEN_ARCHIVE;
    }
    return STATUS_OK;
}

ByteSink path_sink(PathOutput* out) { return ByteSink{out, write_file_at, finish_file}; }
