/*
 * Turns a name into the bytes an archive stores and keeps it unique without regard to case.
 * planner_make follows the planner's rule, and on each path give_kept is tried first, so that a
 * name the archive holds goes back to its file before a new one is taken. The sets are searched by
 * one key, the stored bytes passed through dos_upper. planner_keep must therefore have recorded
 * the archive's names before planner_make or planner_kept_forms can find them. A name given back
 * leaves kept but stays in names.taken, so it is not handed out that way twice.
 */
#include "ulb/names/name_planner.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "ulb/format/format.h"
#include "ulb/names/cp437.h"

status_code check_stored_name(const uint8_t* stored, size_t length, bool controls_allowed) {
    if (length == 0) return ERR_ENTRY_NAME_EMPTY;
    if (length > MAX_NAME_LENGTH) return ERR_ENTRY_NAME_LENGTH;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = stored[i];
        if (c == '\\' || c == '/' || c == ':') return ERR_ENTRY_NAME_SEPARATOR;
    }
    // A second pass, so that a separator anywhere is reported ahead of a control byte before it:
    // the bytes 01 'A' '\' give ERR_ENTRY_NAME_SEPARATOR.
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = stored[i];
        if (c == 0 || (!controls_allowed && (c < 0x20 || c == 0x7F))) return ERR_ENTRY_NAME_CONTROL;
    }
    return STATUS_OK;
}

status_code stored_name_of(std::string_view name, uint8_t* stored, size_t* length) {
    *length = 0;
    if (name.empty()) return ERR_ENTRY_NAME_EMPTY;
    std::string bytes;
    if (!utf8_to_cp437(name, &bytes)) return ERR_ENTRY_NAME_CHARSET;
    auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
    // The length limit counts converted bytes, not UTF-8 ones: "é" is two bytes in name and one
    // here. The check comes before the copy because stored has room for MAX_NAME_LENGTH bytes
    // only.
    if (status_code status = check_stored_name(src, bytes.size(), false)) return status;
    std::memcpy(stored, src, bytes.size());
    *length = bytes.size();
    return STATUS_OK;
}

static std::string_view as_view(const uint8_t* stored, size_t length) {
    return {reinterpret_cast<const char*>(stored), length};
}

void name_key(const uint8_t* stored, size_t length, uint8_t* key) {
    for (size_t i = 0; i < length; ++i) key[i] = dos_upper(stored[i]);
}

static std::string upper_key(const uint8_t* stored, size_t length) {
    std::string key(as_view(stored, length));
    for (char& c : key) c = static_cast<char>(dos_upper(static_cast<uint8_t>(c)));
    return key;
}

bool planner_taken(const NamePlanner& planner, const uint8_t* stored, size_t length) {
    return planner.names.taken.contains(upper_key(stored, length));
}

status_code planner_take(NamePlanner& planner, const uint8_t* stored, size_t length) {
    try {
        // One insert both tests and takes; a repeated name leaves the set as it was.
        if (!planner.names.taken.insert(upper_key(stored, length)).second)
            return ERR_ENTRY_NAME_REPEATED;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
    return STATUS_OK;
}

status_code planner_keep(NamePlanner& planner, const uint8_t* stored, size_t length) {
    try {
        std::string key = upper_key(stored, length);
        bool fresh = planner.names.taken.insert(key).second;
        std::string untailed;
        if (size_t digits = planner.rule == NAMES_DOS ? dos_name_tail(key, &untailed) : 0) {
            // A two-digit tail appends a NUL and the byte 2, the same ending planner_kept_forms
            // builds for its lookup; the two must stay alike.
            untailed.push_back('\0');
            untailed.push_back(static_cast<char>(digits));
            // Only a fresh name is indexed: the multimap would hold a repeated one twice, and it
            // would then be listed twice.
            if (fresh) planner.kept_by_untailed.emplace(std::move(untailed), key);
        }
        // The key is moved from last, since the lines above still copy it.
        planner.kept.insert(std::move(key));
        return fresh ? STATUS_OK : ERR_ENTRY_NAME_REPEATED;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

std::vector<KeptForm> planner_kept_forms(const NamePlanner& planner, std::string_view file_name) {
    std::vector<KeptForm> forms;
    if (planner.rule != NAMES_DOS || planner.kept.empty() || file_name.empty()) return forms;
    DosNameForms made = dos_name_forms(file_name);
    if (!made.own.empty() && planner.kept.contains(made.own)) forms.push_back({made.own, false});
    for (size_t digits = 1; digits <= 6; ++digits) {
        std::string key = made.untailed[digits - 1];
        key.push_back('\0');
        key.push_back(static_cast<char>(digits));
        auto [first, last] = planner.kept_by_untailed.equal_range(key);
        // Only this digit count's matches are sorted, so shorter tails stay ahead of longer ones.
        size_t start = forms.size();
        for (auto it = first; it != last; ++it) {
            // give_kept erases from kept but not from this index, so an entry found here may
            // already be given out.
            if (planner.kept.contains(it->second)) forms.push_back({it->second, true});
        }
        // A multimap holds equal keys in no set order: the tails in rising order instead.
        std::sort(forms.begin() + static_cast<long>(start), forms.end(),
                  [](const KeptForm& a, const KeptForm& b) {
                      // Within one digit count text order is number order: ~10 comes before ~12.
                      return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
                  });
    }
    return forms;
}

// A name the archive holds, given again to the file whose own name it is.
static bool give_kept(NamePlanner& planner, const uint8_t* stored, size_t length) {
    // The erase is what makes this happen once: asked again for the same name, it returns false.
    return !planner.kept.empty() && planner.kept.erase(upper_key(stored, length)) > 0;
}

// The status decides whether the output counts: under NAMES_CP437 and NAMES_RAW a repeated name is
// refused after stored and *length are filled. Those two rules leave *renamed false.
status_code planner_make(NamePlanner& planner, std::string_view name, uint8_t* stored,
                         size_t* length, bool* renamed) {
    *renamed = false;
    *length = 0;
    if (planner.rule == NAMES_CP437) {
        if (status_code status = stored_name_of(name, stored, length)) return status;
        // A kept name is still in names.taken, so planner_take would refuse it. With A.TXT kept,
        // "a.txt" succeeds once, stored in its own case, and a second "a.txt" gets
        // ERR_ENTRY_NAME_REPEATED.
        if (give_kept(planner, stored, *length)) return STATUS_OK;
        return planner_take(planner, stored, *length);
    }
    if (planner.rule == NAMES_RAW) {
        auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
        if (status_code status = check_stored_name(bytes, name.size(), true)) return status;
        std::memcpy(stored, bytes, name.size());
        *length = name.size();
        if (give_kept(planner, stored, *length)) return STATUS_OK;
        return planner_take(planner, stored, *length);
    }
    if (name.empty()) return ERR_ENTRY_NAME_EMPTY;
    try {
        // A file that already has an 8.3 name replaces the entry of that name; any other name
        // is made new, numbered against every name the archive holds.
        std::string own = own_dos_name(name);
        if (!own.empty() && give_kept(planner, reinterpret_cast<const uint8_t*>(own.data()), own.size())) {
            std::memcpy(stored, own.data(), own.size());
            *length = own.size();
            *renamed = std::string_view(own) != name;
            return STATUS_OK;
        }
        // An 8.3 name fits by construction, and make_dos_short_name takes it.
        DosShortName made = make_dos_short_name(&planner.names, name);
        if (made.name.empty()) return ERR_ENTRY_NAME_REPEATED;
        std::memcpy(stored, made.name.data(), made.name.size());
        *length = made.name.size();
        *renamed = made.changed;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
    return STATUS_OK;
}
