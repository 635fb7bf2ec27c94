/*
 * Fills the catalogue's flat arrays and finds entries in them by folder and name. Entries are
 * appended first, their names packed into one arena; index_names then builds a hash table over
 * them, and find probes it. An entry added after that is not found until the table is built again.
 * Once threads share the catalogue, an entry's status is the field meant to change, and it goes
 * through atomic access.
 */
#include "ulba/mount/catalogue.h"

#include <algorithm>
#include <cstring>

namespace {

// Building and lookup both start probing from this hash, so a change here has to serve both.
// Taking in the folder spreads equal names of different folders over the table.
uint64_t name_hash(uint32_t folder, std::string_view name) {
    // FNV-1a over the folder's number and the name.
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(folder >> (8 * i)));
    for (char c : name) mix(static_cast<uint8_t>(c));
    return hash;
}

}  // namespace

const char* status_word(EntryStatus status) {
    switch (status) {
        case STATUS_OK: return "ok";
        case STATUS_INVALID: return "invalid";
        case STATUS_PARTIAL: return "partial";
        // Leaves the switch, so that a value outside the enum gets a word too.
        case STATUS_UNVERIFIED: break;
    }
    return "unverified";
}

// The acquire load pairs with the release store in set_entry_status: a thread that sees a new
// status also sees what the storing thread wrote before it.
EntryStatus entry_status(const MountEntry& entry) {
    return static_cast<EntryStatus>(
        std::atomic_ref<const uint8_t>(entry.status).load(std::memory_order_acquire));
}

void set_entry_status(const MountEntry& entry, EntryStatus status) {
    // The catalogue is shared read-only by the loop's threads; the status alone changes, once
    // some thread has seen every byte of the entry.
    std::atomic_ref<uint8_t>(const_cast<uint8_t&>(entry.status))
        .store(status, std::memory_order_release);
}

void add_entry(Catalogue* catalogue, uint32_t folder, uint64_t offset, const ulb_entry& entry) {
    // A name of 14 stored bytes takes at most 3 bytes each as UTF-8.
    char name[3 * ULB_MAX_NAME_LENGTH + 1];
    size_t length = ulb_entry_file_name(name, sizeof name, &entry, 0);
    MountEntry added{};
    added.offset = offset;
    added.length = entry.length;
    added.mtime = entry.mtime;
    // A partial entry's size is what its kept blocks decode to, since it has no trailer to take
    // one from.
    added.size = entry.partial ? static_cast<uint32_t>(entry.decoded_size) : entry.size;
    added.checksum = entry.checksum;
    // Taken before the name is appended, so it is where the name will start.
    added.name_offset = static_cast<uint32_t>(catalogue->names.size());
    added.name_length = static_cast<uint8_t>(std::min(length, sizeof name - 1));
    added.folder = folder;
    added.methods = static_cast<uint8_t>(entry.methods);
    // An entry without a usable name stays in the array, hidden, and index_names passes over it.
    added.flags = length == 0 ? ENTRY_HIDDEN : 0;
    // Partial is tested first, whatever valid says; a valid other than 0 or 1 means no verdict
    // yet.
    added.status = entry.partial      ? STATUS_PARTIAL
                   : entry.valid == 1 ? STATUS_OK
                   : entry.valid == 0 ? STATUS_INVALID
                                      : STATUS_UNVERIFIED;
    catalogue->names.insert(catalogue->names.end(), name, name + added.name_length);
    catalogue->entries.push_back(added);
    // The folder must already be in the list. Hidden entries count too, as the count spans a run
    // of the array.
    if (folder != NO_FOLDER) ++catalogue->folders[folder].count;
}

void index_names(Catalogue* catalogue) {
    // A power of two lets the mask replace a division, and at least twice the entries leaves free
    // slots to end every probe: 20 entries get 64 slots.
    size_t slots = 16;
    while (slots < 2 * catalogue->entries.size()) slots *= 2;
    catalogue->index.assign(slots, 0);
    const size_t mask = slots - 1;
    for (uint32_t i = 0; i < catalogue->entries.size(); ++i) {
        MountEntry& entry = catalogue->entries[i];
        if (entry.flags & ENTRY_HIDDEN) continue;
        std::string_view name = catalogue->name_of(entry);
        for (size_t slot = name_hash(entry.folder, name) & mask;; slot = (slot + 1) & mask) {
            uint32_t& held = catalogue->index[slot];
            if (held == 0) {
                held = i + 1;
                break;
            }
            MountEntry& earlier = catalogue->entries[held - 1];
            if (earlier.folder == entry.folder && catalogue->name_of(earlier) == name) {
                // The later entry takes over the slot in place, so probes for other names that
                // pass through it still work.
                earlier.flags |= ENTRY_HIDDEN;
                held = i + 1;
                break;
            }
        }
    }
}

int64_t Catalogue::find(uint32_t folder, std::string_view name) const {
    // Before index_names has run there is no slot to probe, and the mask would wrap.
    if (index.empty()) return -1;
    const size_t mask = index.size() - 1;
    for (size_t slot = name_hash(folder, name) & mask;; slot = (slot + 1) & mask) {
        uint32_t held = index[slot];
        // Nothing is ever removed from the table, so a free slot proves that the name is absent.
        if (held == 0) return -1;
        const MountEntry& entry = entries[held - 1];
        if (entry.folder == folder && name_of(entry) == name) return held - 1;
    }
}

// If two folders share a name, the first one is returned.
int64_t Catalogue::find_folder(std::string_view name) const {
    // Folders are few (the archives of one image), and looked up once each by the kernel.
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i].name == name) return static_cast<int64_t>(i);
    return -1;
}
