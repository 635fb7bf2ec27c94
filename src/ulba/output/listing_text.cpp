/*
 * Turns an entry's raw numbers into the short texts shared by the table and the JSON documents.
 */
#include "ulba/output/listing_text.h"

#include <cstdio>

#include "ulb.h"

const char* method_name(unsigned method) {
    static const char* const names[] = {"stored", "pairs", "lzw"};
    // A method past the last name gives "?" instead of reading beyond the array.
    return method <= ULB_METHOD_LZW ? names[method] : "?";
}

std::string methods_text(unsigned methods) {
    std::string text;
    for (unsigned method = ULB_METHOD_STORED; method <= ULB_METHOD_LZW; ++method) {
        if ((methods & (1u << method)) == 0) continue;
        if (!text.empty()) text += '+';
        text += method_name(method);
    }
    return text.empty() ? "-" : text;
}

int64_t saved_percent(uint64_t stored, uint64_t size) {
    if (size == 0) return 0;
    // stored counts bytes of one file, far below 2^64 / 100.
    uint64_t kept = stored * 100 / size;
    // The cast lets the result go negative: for a size of 1000, 1500 stored bytes give 150 and so
    // -50, while 333 give 33 and so 67.
    return 100 - static_cast<int64_t>(kept);
}

std::string checksum_text(uint32_t checksum) {
    // Holds the ten characters and the terminator.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(checksum));
    return text;
}

std::string modified_text(uint32_t date_time, char separator) {
    // Every field fits its width whatever the bits hold: years to 2107, the rest two digits.
    ulb_date_time fields = ulb_dos_fields(date_time);
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", fields.year, fields.month,
                  fields.day, separator, fields.hour, fields.minute, fields.second);
    return text;
}
