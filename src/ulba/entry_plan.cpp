#include "ulba/entry_plan.h"

#include <algorithm>
#include <cstring>

#include <string>

#include "platform/platform.h"
#include "ulb/names/cp437.h"
#include "ulb/names/dos_short_name.h"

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
static void store_name(PlannedEntry& entry, NameRule rule, const DosShortName* dos_name) {
    entry.stored_length = 0;
    std::string bytes(entry.name, entry.name_length);
    if (entry.name_length == 0) {
        entry.refusal = ERR_ENTRY_NAME_EMPTY;
        return;
    }
    if (rule == NAMES_DOS) {
        // An 8.3 name fits by construction; empty only when every numbered form is taken.
        bytes = dos_name->name;
        entry.renamed = dos_name->changed;
        if (bytes.empty()) {
            entry.refusal = ERR_ENTRY_NAME_REPEATED;
            return;
        }
    } else if (rule == NAMES_CP437 &&
               !utf8_to_cp437(std::string_view(entry.name, entry.name_length), &bytes)) {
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

// Opened here once, so that a file that cannot be read is refused before the archive is
// begun; it is opened again when its turn comes.
static status_code check_source(const char* path, int* system_error, uint64_t* size) {
    FileHandle file;
    SourceInfo info{};
    platform_clear_error();
    status_code status = open_source(path, &file, &info);
    *system_error = status == ERR_OPEN_SOURCE || status == ERR_READ_SOURCE ? platform_error() : 0;
    if (status == STATUS_OK) platform_close(file);
    *size = info.size;
    return status;
}

status_code plan_entries(char* const* paths, uint32_t count, NameRule rule,
                         PlannedEntry* entries, uint32_t* order, const char** bad) {
    std::vector<DosShortName> dos_names;
    if (rule == NAMES_DOS) {
        std::vector<std::string> components;
        for (uint32_t i = 0; i < count; ++i) {
            size_t length;
            const char* name = entry_name_of(paths[i], &length);
            components.emplace_back(name, length);
        }
        dos_names = dos_short_names(components, {});
    }
    for (uint32_t i = 0; i < count; ++i) {
        PlannedEntry& entry = entries[i];
        entry = PlannedEntry{};
        entry.path = paths[i];
        entry.name = entry_name_of(paths[i], &entry.name_length);
        store_name(entry, rule, rule == NAMES_DOS ? &dos_names[i] : nullptr);
    }
    mark_repeats(entries, count, order);
    *bad = nullptr;
    status_code first = STATUS_OK;
    for (uint32_t i = 0; i < count; ++i) {
        PlannedEntry& entry = entries[i];
        if (entry.refusal == STATUS_OK && entry.repeats_earlier) entry.refusal = ERR_ENTRY_NAME_REPEATED;
        if (entry.refusal == STATUS_OK) entry.refusal = check_source(paths[i], &entry.system_error, &entry.size);
        if (entry.refusal != STATUS_OK && first == STATUS_OK) {
            first = entry.refusal;
            *bad = paths[i];
        }
    }
    return first;
}
