/*
 * Turns the paths given to an add into planned entries, each with its stored name or the reason it
 * is refused. plan_entries first tells the ulb_names handle the names of the old archive, then
 * goes through the paths in order and asks the handle for each new name. A path that gets a name
 * and is no archive member goes on to look_at_source, whose verdict may still refuse it. A refusal
 * stays with its entry and planning goes on; running out of memory ends it.
 */
#include "ulba/add/entry_plan.h"

#include <cstring>
#include <memory>

#include "front/platform/files.h"
#include "ulba/add/unchanged.h"

std::string entry_name_of(const std::string& path) {
    // Both scans run backwards: for "a/b/" end moves from 4 to 3 and start stops at 2, which
    // leaves "b". A path of slashes alone gives an empty name.
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    return path.substr(start, end - start);
}

// Looked at here once, so that a file that cannot be read is refused before the archive is
// begun; the writer opens it again when its turn comes.
static void look_at_source(PlannedEntry& entry) {
    SourceLook look = front_look_at_source(entry.path.c_str());
    entry.size = look.size;
    switch (look.verdict) {
        case SOURCE_READABLE:
            // entry_size is 32 bits.
            if (look.size > UINT32_MAX) entry.refusal = ULB_E_TOO_LARGE;
            break;
        case SOURCE_CANNOT_OPEN:
            entry.refusal = ULB_E_OPEN;
            entry.system_error = look.error;
            break;
        case SOURCE_CANNOT_READ:
            entry.refusal = ULB_E_READ;
            entry.system_error = look.error;
            break;
        case SOURCE_IS_DIRECTORY: entry.refusal = ULB_E_IS_DIRECTORY; break;
        case SOURCE_NOT_REGULAR: entry.refusal = ULB_E_NOT_FILE; break;
    }
}

bool plan_entries(std::vector<std::string>* paths, int rule,
                  const std::vector<std::string>& old_names, std::vector<PlannedEntry>* entries,
                  const std::vector<MemberLook>& members, const std::vector<uint32_t>& same_as) {
    std::unique_ptr<ulb_names, void (*)(ulb_names*)> names(ulb_names_new(rule), ulb_names_free);
    if (!names) return false;
    // An entry that a file is unchanged stays under its name: taken, and given to no other file.
    std::vector<bool> stays(old_names.size());
    for (uint32_t entry : same_as) {
        // The values index old_names, so each one other than NOT_IN_ARCHIVE must be below its
        // size.
        if (entry != NOT_IN_ARCHIVE) stays[entry] = true;
    }
    for (size_t i = 0; i < old_names.size(); ++i) {
        const std::string& name = old_names[i];
        int status = stays[i] ? ulb_names_take(names.get(), name.data(), name.size())
                              : ulb_names_keep(names.get(), name.data(), name.size());
        if (status == ULB_E_MEMORY) return false;
    }
    entries->reserve(paths->size());
    size_t next_member = 0;
    for (std::string& path : *paths) {
        PlannedEntry entry{};
        // Every path pushes exactly one entry, refused or not, so entries->size() is the index of
        // the path at hand. That needs entries to be empty at the start and members to rise by
        // source: one out of order would never match and would hold back those after it.
        const MemberLook* member = next_member < members.size() &&
                                           members[next_member].source == entries->size()
                                       ? &members[next_member++]
                                       : nullptr;
        entry.member = member != nullptr;
        entry.path = std::move(path);
        if (!same_as.empty() && same_as[entries->size()] != NOT_IN_ARCHIVE) {
            const std::string& stored = old_names[same_as[entries->size()]];
            // stored has no terminator and ULB_MAX_NAME_LENGTH bytes of room, which the old name
            // must fit.
            std::memcpy(entry.stored, stored.data(), stored.size());
            entry.stored_length = static_cast<uint8_t>(stored.size());
            entry.unchanged = true;
            entries->push_back(std::move(entry));
            continue;
        }
        std::string name = member != nullptr ? member->name : entry_name_of(entry.path);
        size_t length = 0;
        int renamed = 0;
        entry.refusal = ulb_names_make(names.get(), name.c_str(), entry.stored, &length, &renamed);
        if (entry.refusal == ULB_E_MEMORY) return false;
        entry.stored_length = static_cast<uint8_t>(length);
        entry.renamed = renamed != 0;
        if (entry.refusal == ULB_OK && member != nullptr) {
            entry.size = member->size;
            if (member->size > UINT32_MAX) entry.refusal = ULB_E_TOO_LARGE;
        } else if (entry.refusal == ULB_OK) {
            look_at_source(entry);
        }
        entries->push_back(std::move(entry));
    }
    // Swapping with a temporary gives back the vector's own buffer as well, which clear() need not
    // do.
    std::vector<std::string>().swap(*paths);
    return true;
}
