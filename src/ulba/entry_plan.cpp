#include "ulba/entry_plan.h"

#include <algorithm>
#include <cstring>

#include <string>

#include "platform/platform.h"
#include "ulb/cp437.h"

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
    size_t common = std::min(a.stored_length, b.stored_length);
    int order = std::memcmp(a.stored, b.stored, common);
    return order != 0 ? order < 0 : a.stored_length < b.stored_length;
}

static bool same_name(const PlannedEntry& a, const PlannedEntry& b) {
    return a.stored_length == b.stored_length &&
           std::memcmp(a.stored, b.stored, a.stored_length) == 0;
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

// Fills in the stored form of the entry's name, or the reason it has none.
static void store_name(PlannedEntry& entry, bool raw_names) {
    entry.stored_length = 0;
    std::string bytes(entry.name, entry.name_length);
    if (entry.name_length == 0) {
        entry.refusal = ERR_ENTRY_NAME_EMPTY;
        return;
    }
    if (!raw_names && !utf8_to_cp437(std::string_view(entry.name, entry.name_length), &bytes)) {
        entry.refusal = ERR_ENTRY_NAME_CHARSET;
        return;
    }
    if (bytes.size() > MAX_NAME_LENGTH) {
        entry.refusal = ERR_ENTRY_NAME_LENGTH;
        return;
    }
    if (bytes.find_first_of("\\:") != std::string::npos) {
        entry.refusal = ERR_ENTRY_NAME_SEPARATOR;
        return;
    }
    std::memcpy(entry.stored, bytes.data(), bytes.size());
    entry.stored_length = bytes.size();
    entry.refusal = STATUS_OK;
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

status_code plan_entries(char* const* paths, uint32_t count, bool raw_names,
                         PlannedEntry* entries, uint32_t* order, const char** bad) {
    for (uint32_t i = 0; i < count; ++i) {
        PlannedEntry& entry = entries[i];
        entry = PlannedEntry{};
        entry.path = paths[i];
        entry.name = entry_name_of(paths[i], &entry.name_length);
        store_name(entry, raw_names);
    }
    mark_repeats(entries, count, order);
    for (uint32_t i = 0; i < count; ++i) {
        *bad = paths[i];
        if (entries[i].refusal != STATUS_OK) return entries[i].refusal;
        if (entries[i].repeats_earlier) return ERR_ENTRY_NAME_REPEATED;
        if (status_code status = check_source(paths[i])) return status;
    }
    *bad = nullptr;
    return STATUS_OK;
}
