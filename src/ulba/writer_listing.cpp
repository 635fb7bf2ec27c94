#include "ulba/writer_listing.h"

#include <cstring>

#include "ulb/format.h"
#include "ulbe/listing.h"

void format_written_entry_line(char* line, const char* name, uint32_t date_time,
                               uint32_t entry_size, uint32_t stored_total, uint8_t methods) {
    // The extractor's own line, so that the columns can never drift apart; the methods stand
    // where its verdict would.
    static const char* const method_names[] = {"STORED", "PAIRS", "LZW"};
    char tail[32];
    std::strcpy(tail, methods == 0 ? "   EMPTY" : "   ");
    bool first = true;
    for (uint8_t method = METHOD_STORED; method <= METHOD_LZW; ++method) {
        if ((methods & method_bit(method)) == 0) continue;
        if (!first) std::strcat(tail, "+");
        std::strcat(tail, method_names[method]);
        first = false;
    }
    format_entry_line(line, name, date_time, entry_size, stored_total, tail);
}
