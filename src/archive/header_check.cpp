#include "archive/header_check.h"

#include "archive/format.h"
#include "platform/platform.h"

status_code check_archive_header(const char* path) {
    FileHandle archive = platform_open_read(path);
    if (archive == NO_FILE) return ERR_OPEN_ARCHIVE;
    uint64_t size;
    if (!platform_file_size(archive, &size)) {
        platform_close(archive);
        return ERR_READ_ARCHIVE;
    }
    uint8_t header[ARCHIVE_HEADER_SIZE];
    size_t got = platform_read(archive, header, sizeof header);
    platform_close(archive);  // a failure to close changes nothing that was read
    if (got < sizeof header) return ERR_READ_ARCHIVE;
    // Compared in 64 bits: a file of 4 GiB or more can never match a 32-bit length.
    return load_le32(header) == size ? STATUS_OK : ERR_FORMAT;
}
