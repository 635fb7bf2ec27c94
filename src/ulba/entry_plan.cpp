#include "ulba/entry_plan.h"

#include <algorithm>
#include <cstring>

#include "ulb/format.h"
#include "platform/platform.h"

const char* entry_name_of(const char* path, size_t* length) {
    size_t end = std::strlen(path);
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    *length = end - start;
    return path + start;
}

// Names are compared as bytes: the file system is case-sensitive, and so are the names that
// the extractor writes back.
static bool name_before(const PlannedEntry& a, const PlannedEntry& b) {
    size_t common = std::min(a.name_length, b.name_length);
    int order = std::memcmp(a.name, b.name, common);
    return order != 0 ? order < 0 : a.name_length < b.name_length;
}

static bool same_name(const PlannedEntry& a, const PlannedEntry& b) {
    return a.name_length == b.name_length && std::memcmp(a.name, b.name, a.name_length) == 0;
}

// Sorting by name, and by position among equal names, finds every repeat in n log n, which
// matters for the thousands of files a command line can hold.
static void mark_repeats(PlannedEntry* entries, uint32_t count, uint32_t* order) {
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order, order + count, [entries](uint32_t a, uint32_t b) {
        if (name_before(entries[a], entries[b])) return true;
        if (name_before(entries[b], entries[a])) return false;
        return a < b;
    });
    for (uint32_t k = 1; k < count; ++k) {
        if (same_name(entries[order[k]], entries[order[k - 1]]))
            entries[order[k]].repeats_earlier = true;
    }
}

static status_code check_name(const PlannedEntry& entry) {
    if (entry.name_length == 0) return ERR_ENTRY_NAME_EMPTY;
    if (entry.name_length > MAX_NAME_LENGTH) return ERR_ENTRY_NAME_LENGTH;
    for (size_t i = 0; i < entry.name_length; ++i) {
        if (entry.name[i] == '\\' || entry.name[i] == ':') return ERR_ENTRY_NAME_SEPARATOR;
    }
    return entry.repeats_earlier ? ERR_ENTRY_NAME_REPEATED : STATUS_OK;
}

status_code open_source(const char* path, FileHandle* file, SourceInfo* info) {
    *file = platform_open_read(path);
    if (*file == NO_FILE) return ERR_OPEN_SOURCE;
    status_code status = STATUS_OK;
    if (!platform_source_info(*file, info)) status = ERR_READ_SOURCE;
    else if (info->kind == SOURCE_DIRECTORY) status = ERR_SOURCE_DIRECTORY;
    else if (info->kind != SOURCE_FILE) status = ERR_SOURCE_NOT_FILE;
    else if (info->size > UINT32_MAX) status = ERR_WRITE_ARCHIVE;
    if (status != STATUS_OK) {
        platform_close(*file);
        *file = NO_FILE;
    }
    return status;
}

// Opened here once, so that a file that cannot be read stops the run before the archive is
// begun; it is opened again when its turn comes.
static status_code check_source(const char* path) {
    FileHandle file;
    SourceInfo info;
    status_code status = open_source(path, &file, &info);
    if (status == STATUS_OK) platform_close(file);
    return status;
}

status_code plan_entries(char* const* paths, uint32_t count, PlannedEntry* entries,
                         uint32_t* order, const char** bad) {
    for (uint32_t i = 0; i < count; ++i) {
        size_t length;
        const char* name = entry_name_of(paths[i], &length);
        entries[i] = {paths[i], name, length, false};
    }
    mark_repeats(entries, count, order);
    for (uint32_t i = 0; i < count; ++i) {
        *bad = paths[i];
        if (status_code status = check_name(entries[i])) return status;
        if (status_code status = check_source(paths[i])) return status;
    }
    *bad = nullptr;
    return STATUS_OK;
}
