// Names, patterns and dates as the public interface gives them.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ulb.h"
#include "platform/platform.h"
#include "ulb/api/public_status.h"
#include "ulb/extract/file_name.h"
#include "ulb/format/dos_datetime.h"
#include "ulb/format/source_time.h"
#include "ulb/names/cp437.h"
#include "ulb/names/display_name.h"
#include "ulb/names/name_glob.h"
#include "ulb/names/name_planner.h"

// Copies text into dst as snprintf would, but never cuts a UTF-8 character in two.
static size_t copy_text(char* dst, size_t capacity, const std::string& text) {
    // With a capacity of 0 nothing is written, so dst may then be null. The full size is returned
    // in either case, and a result of capacity or more tells the caller that the text was cut.
    if (capacity > 0) {
        // text[n] is the first byte left out; while it is a continuation byte the cut would fall
        // inside a character, so n moves back to that character's lead byte. With the bytes 61 C3
        // A9 and a capacity of 3, n starts at 2, finds A9, steps to 1, finds C3 and stops: only
        // "a" is written, and 3 is returned.
        size_t n = text.size() < capacity ? text.size() : capacity - 1;
        while (n > 0 && n < text.size() && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
        std::memcpy(dst, text.data(), n);
        dst[n] = '\0';
    }
    return text.size();
}

size_t ulb_name_to_utf8(char* dst, size_t capacity, const void* stored, size_t length) {
    try {
        return copy_text(dst, capacity, cp437_to_utf8(static_cast<const uint8_t*>(stored), length));
    } catch (const std::bad_alloc&) {
        // Out of memory reads as an empty name: the exception must not cross the C interface, and
        // dst still has to be a terminated string.
        if (capacity > 0) dst[0] = '\0';
        return 0;
    }
}

// A null entry gives an empty name and 0, as does an entry whose stored name yields no file name.
size_t ulb_entry_file_name(char* dst, size_t capacity, const ulb_entry* entry, unsigned flags) {
    try {
        // A raw name's bytes are cut as they are: they are no UTF-8 to keep whole.
        std::string name = entry == nullptr ? std::string()
                                            : extract_file_name(*entry, (flags & ULB_EXTRACT_RAW_NAMES) != 0);
        if ((flags & ULB_EXTRACT_RAW_NAMES) == 0) return copy_text(dst, capacity, name);
        if (capacity > 0) {
            size_t n = name.size() < capacity ? name.size() : capacity - 1;
            std::memcpy(dst, name.data(), n);
            dst[n] = '\0';
        }
        return name.size();
    } catch (const std::bad_alloc&) {
        if (capacity > 0) dst[0] = '\0';
        return 0;
    }
}

int ulb_name_from_utf8(const char* name, uint8_t* stored, size_t* length) {
    if (name == nullptr || stored == nullptr || length == nullptr) return ULB_E_ARGUMENT;
    try {
        return public_status(stored_name_of(name, stored, length), 0);
    } catch (const std::bad_alloc&) {
        return ULB_E_MEMORY;
    }
}

size_t ulb_shown_text_marked(char* dst, size_t capacity, const void* text, size_t length) {
    display_name_into(dst, capacity, static_cast<const uint8_t*>(text), length, DISPLAY_QUESTION_MARK);
    return length;
}

// Works in two passes: the first fills dst, the second builds the whole text only to measure it.
// If memory for the second runs out, the count from the first is returned, which need not show
// that the text was cut.
size_t ulb_shown_text(char* dst, size_t capacity, const void* text, size_t length) {
    auto* bytes = static_cast<const uint8_t*>(text);
    // Cut, where it must be, before a character or an escape that would not fit whole.
    size_t written = display_name_into(dst, capacity, bytes, length, DISPLAY_ESCAPED);
    try {
        return display_name(bytes, length, DISPLAY_ESCAPED).size();
    } catch (const std::bad_alloc&) {
        return written;
    }
}

int ulb_match(const char* pattern, const char* name) {
    if (pattern == nullptr || name == nullptr) return 0;
    return glob_match(pattern, name) ? 1 : 0;
}

// When either name has no code page 437 form, both are compared byte for byte as given, so case
// then counts.
int ulb_names_equal(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    std::string left, right;
    try {
        // Compared as DOS would store them: the same code page 437 bytes, case folded.
        if (!utf8_to_cp437(a, &left) || !utf8_to_cp437(b, &right)) return std::strcmp(a, b) == 0;
    } catch (const std::bad_alloc&) {
        return std::strcmp(a, b) == 0;
    }
    // Sizes are compared after conversion, where each character is one byte; the loop below relies
    // on this to index both strings with one i.
    if (left.size() != right.size()) return 0;
    for (size_t i = 0; i < left.size(); ++i) {
        if (dos_upper(static_cast<uint8_t>(left[i])) != dos_upper(static_cast<uint8_t>(right[i])))
            return 0;
    }
    return 1;
}

struct ulb_names {
    NamePlanner planner;
};

// Any value but the DOS and raw rules falls to NAMES_CP437, so callers must refuse unknown rules
// first, as ulb_names_new does.
NameRule name_rule_of(int rule) {
    return rule == ULB_NAMES_DOS ? NAMES_DOS : rule == ULB_NAMES_RAW ? NAMES_RAW : NAMES_CP437;
}

// Null means either an unknown rule or no memory. The caller owns the result and gives it back
// through ulb_names_free.
ulb_names* ulb_names_new(int rule) {
    if (rule != ULB_NAMES_CP437 && rule != ULB_NAMES_DOS && rule != ULB_NAMES_RAW) return nullptr;
    auto* names = new (std::nothrow) ulb_names;
    if (names != nullptr) names->planner.rule = name_rule_of(rule);
    return names;
}

// On a null argument key is left as it was, even when length is 0.
void ulb_name_key(const void* stored, size_t length, uint8_t* key) {
    if (stored == nullptr || key == nullptr) return;
    name_key(static_cast<const uint8_t*>(stored), length, key);
}

int ulb_dos_is_valid(uint32_t dos_date_time) { return dos_date_time_is_valid(dos_date_time) ? 1 : 0; }

void ulb_names_free(ulb_names* names) { delete names; }

// An empty name may come as a null pointer with length 0; null with a length is refused.
int ulb_names_take(ulb_names* names, const void* stored, size_t length) {
    if (names == nullptr || (stored == nullptr && length > 0)) return ULB_E_ARGUMENT;
    return public_status(planner_take(names->planner, static_cast<const uint8_t*>(stored), length), 0);
}

int ulb_names_keep(ulb_names* names, const void* stored, size_t length) {
    if (names == nullptr || (stored == nullptr && length > 0)) return ULB_E_ARGUMENT;
    return public_status(planner_keep(names->planner, static_cast<const uint8_t*>(stored), length), 0);
}

// 0 also answers bad arguments and a lack of memory, so it does not prove that the name is free.
int ulb_names_taken(const ulb_names* names, const void* stored, size_t length) {
    if (names == nullptr || (stored == nullptr && length > 0)) return 0;
    try {
        return planner_taken(names->planner, static_cast<const uint8_t*>(stored), length) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int ulb_names_kept_forms(const ulb_names* names, const char* name, ulb_name_form_fn fn,
                         void* context) {
    if (names == nullptr || name == nullptr || fn == nullptr || names->planner.rule != NAMES_DOS)
        return ULB_E_ARGUMENT;
    // All forms are gathered before the first callback, so running out of memory reports none of
    // them. The bytes handed to fn belong to this vector and are gone once the function returns;
    // fn must copy what it keeps.
    std::vector<KeptForm> forms;
    try {
        forms = planner_kept_forms(names->planner, name);
    } catch (const std::bad_alloc&) {
        return ULB_E_MEMORY;
    }
    for (const KeptForm& form : forms) {
        fn(context, reinterpret_cast<const uint8_t*>(form.name.data()), form.name.size(),
           form.numbered ? 1 : 0);
    }
    return ULB_OK;
}

int ulb_names_make(ulb_names* names, const char* name, uint8_t* stored, size_t* length,
                   int* renamed) {
    if (names == nullptr || name == nullptr || stored == nullptr || length == nullptr)
        return ULB_E_ARGUMENT;
    bool made_other = false;
    status_code status;
    try {
        status = planner_make(names->planner, name, stored, length, &made_other);
    } catch (const std::bad_alloc&) {
        return ULB_E_MEMORY;
    }
    // Set even when the planner returned a failure, but left untouched on the early returns above.
    if (renamed != nullptr) *renamed = made_other ? 1 : 0;
    return public_status(status, 0);
}

// The high half holds the date and the low half the time, with seconds in steps of two. 0x58A16C2F
// splits into 0x58A1, which is 44, 5, 1 or 1 May 2024, and 0x6C2F, which is 13, 33, 15 or
// 13:33:30. Fields are not checked: a month of 0 or 62 seconds comes out as stored, and
// ulb_dos_is_valid is there to ask first.
ulb_date_time ulb_dos_fields(uint32_t dos_date_time) {
    uint32_t time = dos_date_time & 0xFFFF;
    uint32_t date = dos_date_time >> 16;
    return {static_cast<int>(1980 + (date >> 9)), static_cast<int>((date >> 5) & 0x0F),
            static_cast<int>(date & 0x1F), static_cast<int>(time >> 11),
            static_cast<int>((time >> 5) & 0x3F), static_cast<int>((time & 0x1F) * 2)};
}

// DOS times carry no zone, so the fields are taken as local time and the result depends on the
// machine's zone.
int64_t ulb_dos_to_time(uint32_t dos_date_time) {
    int64_t moment = 0;
    platform_local_moment(dos_local_time(dos_date_time), &moment);
    return moment;
}

uint32_t ulb_time_to_dos(int64_t moment) {
    return dos_date_time_of(platform_local_time(moment));
}
