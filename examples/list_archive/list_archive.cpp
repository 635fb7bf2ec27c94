// Lists a ULB archive through the installed library: each entry's name, size and date, and
// whether its bytes match its trailer.
//
//     cmake -S examples/list_archive -B build-example -DCMAKE_PREFIX_PATH=/where/ulb/is
//     build-example/list_archive examples/sample.ulb
#include <cstdio>
#include <memory>

#include "codec/lzw.h"
#include "ulb/format/dos_datetime.h"
#include "ulb/read/reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_archive ARCHIVE\n");
        return 2;
    }
    UlbReader reader;
    if (ulb_open_path(&reader, argv[1], 0) != STATUS_OK) {
        std::fprintf(stderr, "list_archive: cannot open %s: %s\n", argv[1], reader.fault.what);
        return 1;
    }
    // The memory that decoding works in is the caller's: two buffers and a dictionary.
    auto memory = std::make_unique<uint8_t[]>(2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE);
    UlbDecoder decoder{memory.get(), memory.get() + BLOCK_BUFFER_SIZE,
                       memory.get() + 2 * BLOCK_BUFFER_SIZE};
    int status = 0;
    for (;;) {
        bool found = false;
        if (ulb_next_entry(&reader, &found) != STATUS_OK) break;
        if (!found) {
            ulb_close(&reader);
            return status;
        }
        if (ulb_decode_entry(&reader, decoder, nullptr, nullptr) != STATUS_OK) break;
        const UlbEntry& entry = reader.entry;
        char when[ISO_DATE_TEXT_SIZE];
        format_iso_date_time(when, entry.date_time, ' ');
        bool valid = ulb_size_matches(entry) && ulb_checksum_matches(entry);
        std::printf("%-14s %10u  %s  %s\n", reinterpret_cast<const char*>(entry.name),
                    entry.entry_size, when, valid ? "ok" : "INVALID");
        if (!valid) status = 1;
    }
    std::fprintf(stderr, "list_archive: %s: damaged at offset %llu: %s\n", argv[1],
                 static_cast<unsigned long long>(reader.fault.offset), reader.fault.what);
    ulb_close(&reader);
    return 1;
}
