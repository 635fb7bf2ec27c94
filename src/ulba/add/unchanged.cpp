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

std::string key_of(const void* stored, size_t length) {
    std::string key(length, '\0');
    ulb_name_key(stored, length, reinterpret_cast<uint8_t*>(key.data()));
    return key;
}

// A source and an old entry of its size and time, whose bytes are yet to be compared.
struct Pairing {
    uint32_t entry;
    uint32_t source;
    bool equal = false;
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

// Compares the entry the reader stands at with the files of its pairings, all in one reading
// of its data; a pairing whose file differs, or cannot be read, stays unequal.
int compare_entry(ulb_reader* reader, const std::vector<std::string>& sources,
                  std::vector<Pairing>::iterator first, std::vector<Pairing>::iterator last) {
    struct Open {
        Pairing* pairing;
        int fd;
    };
    std::vector<Open> files;
    for (auto it = first; it != last; ++it) {
        int error = 0;
        int fd = front_open_reading(sources[it->source].c_str(), &error);
        if (fd >= 0) files.push_back({&*it, fd});
    }
    std::vector<uint8_t> buffer(ULB_MAX_BLOCK_LENGTH);
    std::vector<bool> differs(files.size(), false);
    int status = ULB_OK;
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        status = ulb_reader_read(reader, &data, &size);
        if (status != ULB_OK) break;
        for (size_t i = 0; i < files.size(); ++i) {
            if (differs[i]) continue;
            // A file read in pieces as long as the entry's chunks; a short read is read on.
            size_t have = 0;
            int error = 0;
            while (have < size) {
                int64_t n = front_read_some(files[i].fd, buffer.data() + have, size - have, &error);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
            }
            differs[i] = have != size || std::memcmp(buffer.data(), data, size) != 0;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        // The file must end where the entry does.
        uint8_t extra = 0;
        int error = 0;
        bool ended = front_read_some(files[i].fd, &extra, 1, &error) == 0;
        files[i].pairing->equal = status == ULB_END && !differs[i] && ended;
        front_close(files[i].fd);
    }
    return status == ULB_END ? ULB_OK : status;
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

    // For each source, the old entries under names it could have been given, in the order the
    // library gives them (its own name first); those of its size and time are compared.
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
        uint32_t dos_time = ulb_time_to_dos(static_cast<time_t>(look.mtime));
        for (const auto& [entry, numbered] : forms.found) {
            const OldFacts& facts = old_facts[entry];
            if (facts.size == look.size && facts.dos_date_time == dos_time) pairings.push_back({entry, s});
        }
        forms_of[s] = std::move(forms.found);
    }

    if (!pairings.empty()) {
        // One reading of the archive, in its order; entries that pair with no source skipped.
        std::stable_sort(pairings.begin(), pairings.end(),
                         [](const Pairing& a, const Pairing& b) { return a.entry < b.entry; });
        ReaderHandle reader(ulb_reader_new(), ulb_reader_free);
        if (!reader) {
            say_out_of_memory();
            return false;
        }
        int status = ulb_reader_open_path(reader.get(), archive.c_str());
        auto next = pairings.begin();
        for (uint32_t i = 0; status == ULB_OK && next != pairings.end(); ++i) {
            const ulb_entry* entry = nullptr;
            if ((status = ulb_reader_next(reader.get(), &entry)) != ULB_OK) break;
            if (next->entry != i) continue;
            auto last = next;
            while (last != pairings.end() && last->entry == i) ++last;
            status = compare_entry(reader.get(), sources, next, last);
            next = last;
        }
        if (status != ULB_OK) {
            // It was read whole a moment ago, under the lock; this is a failing disk.
            if (status == ULB_E_MEMORY) {
                say_out_of_memory();
            } else {
                say_error("cannot read " + quoted(archive) + " again: " + ulb_reader_error(reader.get()));
            }
            return false;
        }
    }

    // In command order, each source is the first entry it equals that no source before it is.
    std::vector<std::vector<uint32_t>> equal_of(sources.size());
    for (const Pairing& p : pairings) {
        if (p.equal) equal_of[p.source].push_back(p.entry);
    }
    for (uint32_t s = 0; s < sources.size(); ++s) {
        // The order the library gave, its own name first.
        for (const auto& [entry, numbered] : forms_of[s]) {
            if (found->claimed[entry]) continue;
            if (std::find(equal_of[s].begin(), equal_of[s].end(), entry) == equal_of[s].end()) continue;
            found->claimed[entry] = true;
            found->entry_of[s] = entry;
            break;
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
