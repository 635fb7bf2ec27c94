// Writes the bundled sample archive: make_sample PATH
#include <cstdio>

#include "archive_builder.h"

// Exits with 2 on wrong usage, 1 when the archive cannot be written and 0 on success. Contents and
// dates are constants, so nothing depends on the clock.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample PATH\n");
        return 2;
    }
    const std::string readme =
        "This archive was written by the project's test-side builder.\n"
        "Extract it with: ulbe sample\n";
    std::string notes;
    for (int i = 1; i <= 40; ++i) notes += "Line " + std::to_string(i) + " of the notes.\n";
    TestArchive archive;
    archive.entries.push_back(stored_entry("README.TXT", bytes_of(readme),
                                           dos_date_time(1994, 3, 5, 14, 7, 30)));
    archive.entries.push_back(stored_entry("DOCS\\NOTES.TXT", bytes_of(notes),
                                           dos_date_time(2001, 12, 24, 9, 41, 0), 512));
    // An entry without data, dated on the first day a DOS date can hold, as its year field counts
    // from 1980.
    archive.entries.push_back(stored_entry("EMPTY.DAT", {}, dos_date_time(1980, 1, 1, 0, 0, 0)));
    return write_file(argv[1], build_archive(archive)) ? 0 : 1;
}
