#include "ulbe/listing.h"

#include <cstdio>

#include "ulb.h"

int16_t compression_ratio(uint32_t stored, uint32_t size) {
    if (size == 0) return 0;
    // The product wraps in 32 bits and is divided as signed values. In unsigned arithmetic,
    // reinterpreted, so that no step is undefined; INT32_MIN / -1, which traps, gives its
    // wrapped quotient INT32_MIN.
    uint32_t product = stored * 100u;
    auto dividend = static_cast<int32_t>(product);
    auto divisor = static_cast<int32_t>(size);
    int32_t quotient = divisor == -1 ? static_cast<int32_t>(0u - product) : dividend / divisor;
    auto low = static_cast<uint16_t>(static_cast<uint32_t>(quotient));
    return static_cast<int16_t>(static_cast<uint16_t>(100u - low));
}

// Stored names are archive data: nothing in them may act on a terminal. Each byte that could
// shows as '?', so the name keeps its width in the column.
static void printable_name(char* shown, const char* name) {
    size_t length = 0;
    while (length < ULB_MAX_NAME_LENGTH && name[length] != '\0') ++length;
    ulb_shown_text_marked(shown, ULB_MAX_NAME_LENGTH + 1, name, length);
}

void format_dos_datetime(char* text, uint32_t date_time) {
    ulb_date_time fields = ulb_dos_fields(date_time);
    std::snprintf(text, DATE_TEXT_SIZE, "%2u-%02u-%02u   %2u:%02u", static_cast<unsigned>(fields.month),
                  static_cast<unsigned>(fields.day), static_cast<unsigned>(fields.year - 1900),
                  static_cast<unsigned>(fields.hour), static_cast<unsigned>(fields.minute));
}

void format_entry_line(char* line, const char* name, uint32_t date_time, uint32_t entry_size,
                       uint32_t stored_total, const char* tail) {
    char shown[ULB_MAX_NAME_LENGTH + 1];
    char date_text[DATE_TEXT_SIZE];
    printable_name(shown, name);
    format_dos_datetime(date_text, date_time);
    // Sizes are printed as the signed 32-bit values they are in the listing's layout.
    std::snprintf(line, LISTING_LINE_SIZE, "  %-13s   %s   %7ld /%7ld   %3d%%%s\n", shown,
                  date_text, static_cast<long>(static_cast<int32_t>(entry_size)),
                  static_cast<long>(static_cast<int32_t>(stored_total)),
                  static_cast<int>(compression_ratio(stored_total, entry_size)), tail);
}

void format_totals_line(char* line, int16_t entries_listed, int16_t entries_invalid,
                        uint32_t total_size, uint32_t total_stored) {
    std::snprintf(line, LISTING_LINE_SIZE,
                  "  %05d           %03d INVALID        %7ld /%7ld   %3d%%\n",
                  static_cast<int>(entries_listed), static_cast<int>(entries_invalid),
                  static_cast<long>(static_cast<int32_t>(total_size)),
                  static_cast<long>(static_cast<int32_t>(total_stored)),
                  static_cast<int>(compression_ratio(total_stored, total_size)));
}
