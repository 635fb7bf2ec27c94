#include "ulba/add/unchanged.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "front/platform/files.h"
#include "ulb.h"
#include "ulba/add/entry_plan.h"
#include "ulba/output/messages.h"

namespace {

using NamesHandle = std::unique_ptr<ulb_names, void (*)(ulb_names*)>;
using ReaderHandle = std::unique_ptr<ulb_reader, void (*)(ulb_reader*)>;

// Files of one entry still being compared past its first chunk. Beyond these the others count
// as different: stored anew, with a warning, never taken for what they are not.
constexpr size_t MAX_OPEN_COMPARED = 64;

std::string key_of(const void* stored, size_t length) {
    std::string key(length, '\0');
    ulb_name_key(stored, length, reinterpret_cast<uint8_t*>(key.data()));
    return key;
}

// A source and an old entry of its size and time, whose bytes are yet to be compared.
struct Pairing {
    uint32_t entry;
    uint32_t source;
};

struct Forms {
    const std::unordered_map<std::string, uint32_t>* index;
    std::vector<std::pair<uint32_t, bool>> found;  // old entry, numbered
};

void take_form(void* context, const uint8_t* stored, size_t length, int numbered) {
    auto* forms = static_cast<Forms*>(context);
    auto at = forms->index->find(key_of(stored, length));
    if (at != forms->index->end()) forms->found.emplace_back(at->second, numbered != 0);
}

// Reads exactly size bytes of the file, as far as it has them: the count read.
size_t read_full(int fd, uint8_t* dst, size_t size) {
    size_t have = 0;
    int error = 0;
    while (have < size) {
        int64_t n = front_read_some(fd, dst + have, size - have, &error);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    return have;
}

// Whether the file is at its end.
bool at_end(int fd) {
    uint8_t extra = 0;
    return read_full(fd, &extra, 1) == 0;
}

struct Compared {
    int fd;
    uint32_t source;
};

// Compares the entry the reader stands at with the files of the sources paired with it, in one
// reading of its data: its first chunk with each file in turn, then the rest with the files
// that still agree. The source of the first (in command order) that is the entry throughout,
// or NOT_IN_ARCHIVE; *status the reader's ULB_OK, or its failure.
uint32_t source_equal_to_entry(ulb_reader* reader, const std::vector<std::string>& sources,
                               const std::vector<uint32_t>& paired, std::vector<uint8_t>& buffer,
                               int* status) {
    const void* data = nullptr;
    size_t size = 0;
    *status = ulb_reader_read(reader, &data, &size);
    if (*status != ULB_OK && *status != ULB_END) return NOT_IN_ARCHIVE;
    if (*status == ULB_END) size = 0;
    std::vector<Compared> agreeing;
    for (uint32_t source : paired) {
        if (agreeing.size() == MAX_OPEN_COMPARED) break;
        int error = 0;
        int fd = front_open_reading(sources[source].c_str(), &error);
        if (fd < 0) continue;
        if (read_full(fd, buffer.data(), size) == size && std::memcmp(buffer.data(), data, size) == 0) {
            agreeing.push_back({fd, source});
        } else {
            front_close(fd);
        }
    }
    while (*status == ULB_OK && !agreeing.empty()) {
        *status = ulb_reader_read(reader, &data, &size);
        if (*status != ULB_OK) break;
        auto differs = [&](const Compared& file) {
            bool other = read_full(file.fd, buffer.data(), size) != size ||
                         std::memcmp(buffer.data(), data, size) != 0;
            if (other) front_close(file.fd);
            return other;
        };
        agreeing.erase(std::remove_if(agreeing.begin(), agreeing.end(), differs), agreeing.end());
    }
    // An entry whose bytes do not match its trailer is no file's.
    const bool whole = *status == ULB_END;
    if (*status == ULB_END) *status = ULB_OK;
    uint32_t equal = NOT_IN_ARCHIVE;
    for (const Compared& file : agreeing) {
        if (equal == NOT_IN_ARCHIVE && whole && at_end(file.fd)) equal = file.source;
        front_close(file.fd);
    }
    return equal;
}

}  // namespace

bool find_unchanged(const std::string& archive, const std::vector<std::string>& sources,
                    const std::vector<bool>& is_member, const std::vector<std::string>& old_names,
                    const std::vector<OldFacts>& old_facts, Unchanged* found) {
    found->entry_of.assign(sources.size(), NOT_IN_ARCHIVE);
    found->maybe_older.assign(sources.size(), {});
    found->claimed.assign(old_names.size(), false);
    NamesHandle names(ulb_names_new(ULB_NAMES_DOS), ulb_names_free);
    if (!names) {
        say_out_of_memory();
        return false;
    }
    std::unordered_map<std::string, uint32_t> index;  // folded name -> its first old entry
    for (uint32_t i = 0; i < old_names.size(); ++i) {
        const std::string& name = old_names[i];
        if (ulb_names_keep(names.get(), name.data(), name.size()) == ULB_E_MEMORY) {
            say_out_of_memory();
            return false;
        }
        index.emplace(key_of(name.data(), name.size()), i);
    }

    // For each source, the old entries under names it could have been given; those of its
    // size and time are to be compared, the rest differ without being read.
    std::vector<Pairing> pairings;
    std::vector<std::vector<std::pair<uint32_t, bool>>> forms_of(sources.size());
    for (uint32_t s = 0; s < sources.size(); ++s) {
        if (is_member[s]) continue;
        Forms forms{&index, {}};
        std::string name = entry_name_of(sources[s]);
        if (ulb_names_kept_forms(names.get(), name.c_str(), take_form, &forms) == ULB_E_MEMORY) {
            say_out_of_memory();
            return false;
        }
        if (forms.found.empty()) continue;
        SourceLook look = front_look_at_source(sources[s].c_str());
        if (look.verdict != SOURCE_READABLE) continue;  // the plan refuses it
        uint32_t dos_time = ulb_time_to_dos(static_cast<int64_t>(look.mtime));
        for (const auto& [entry, numbered] : forms.found) {
            const OldFacts& facts = old_facts[entry];
            if (facts.size == look.size && facts.dos_date_time == dos_time) pairings.push_back({entry, s});
        }
        forms_of[s] = std::move(forms.found);
    }

    if (!pairings.empty()) {
        // One reading of the archive, in its order, skipping the entries no source pairs with.
        // Each entry is the first source, in command order, that it equals and that no entry
        // before it is: files alike in bytes and time each keep an entry of their own.
        std::stable_sort(pairings.begin(), pairings.end(),
                         [](const Pairing& a, const Pairing& b) { return a.entry < b.entry; });
        ReaderHandle reader(ulb_reader_new(), ulb_reader_free);
        if (!reader) {
            say_out_of_memory();
            return false;
        }
        std::vector<uint8_t> buffer(ULB_MAX_BLOCK_LENGTH);
        std::vector<uint32_t> paired;
        int status = ulb_reader_open_path(reader.get(), archive.c_str());
        auto next = pairings.begin();
        for (uint32_t i = 0; status == ULB_OK && next != pairings.end(); ++i) {
            const ulb_entry* entry = nullptr;
            if ((status = ulb_reader_next(reader.get(), &entry)) != ULB_OK) break;
            paired.clear();
            for (; next != pairings.end() && next->entry == i; ++next) {
                if (found->entry_of[next->source] == NOT_IN_ARCHIVE) paired.push_back(next->source);
            }
            if (paired.empty()) continue;
            uint32_t source = source_equal_to_entry(reader.get(), sources, paired, buffer, &status);
            if (source != NOT_IN_ARCHIVE) {
                found->entry_of[source] = i;
                found->claimed[i] = true;
            }
        }
        if (status != ULB_OK) {
            // It was read whole a moment ago, under the lock: a failing disk.
            if (status == ULB_E_MEMORY) {
                say_out_of_memory();
            } else {
                say_error("cannot read " + quoted(archive) + " again: " + ulb_reader_error(reader.get()));
            }
            return false;
        }
    }

    // A file that is no entry: under its own name it replaces that entry, so its made name is
    // known; otherwise the numbered entries no file is may be its older version.
    for (uint32_t s = 0; s < sources.size(); ++s) {
        if (found->entry_of[s] != NOT_IN_ARCHIVE) continue;
        bool own = false;
        for (const auto& [entry, numbered] : forms_of[s]) own = own || (!numbered && !found->claimed[entry]);
        if (own) continue;
        for (const auto& [entry, numbered] : forms_of[s]) {
            if (numbered && !found->claimed[entry]) found->maybe_older[s].push_back(entry);
        }
    }
    return true;
}
