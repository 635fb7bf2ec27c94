/*
 * Turns numeric fields of entries into the short texts of a listing, with "?" or "-" where a
 * method has no name or none is set.
 */
#include "ulba/listing_text.h"

#include <cstdio>

#include "ulb/format/dos_datetime.h"
#include "ulb/format/format.h"

const char* method_name(uint8_t method) {
    // Indexed by the method's number, so the order must follow the METHOD_ constants.
    static const char* const names[] = {"stored", "pairs", "lzw"};
    return method <= METHOD_LZW ? names[method] : "?";
}

std::string methods_text(uint8_t methods) {
    std::string text;
    for (uint8_t method = METHOD_STORED; method <= METHOD_LZW; ++method) {
        if ((methods & method_bit(method)) == 0) continue;
        if (!text.empty()) text += '+';
        text += method_name(method);
    }
    return text.empty() ? "-" : text;
}

// The kept share is rounded down: 1 byte stored of 3 keeps 33 and saves 67. Data that grew gives a
// negative result, 120 stored of 100 being -20, hence the signed type.
int64_t saved_percent(uint64_t stored, uint64_t size) {
    if (size == 0) return 0;
    // stored counts bytes of one file, far below 2^64 / 100.
    uint64_t kept = stored * 100 / size;
    return 100 - static_cast<int64_t>(kept);
}

std::string checksum_text(uint32_t checksum) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(checksum));
    return text;
}

std::string modified_text(uint32_t date_time, char separator) {
    char text[ISO_DATE_TEXT_SIZE];
    format_iso_date_time(text, date_time, separator);
    return text;
}
