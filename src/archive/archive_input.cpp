#include "archive/archive_input.h"

#include <cstring>

static FileHandle file = NO_FILE;
static uint8_t buffer[ARCHIVE_INPUT_SIZE];
static size_t at = 0;        // next unread byte of buffer
static size_t end = 0;       // end of the buffered bytes
static uint64_t file_at = 0; // position of the file after the buffered bytes

void input_start(FileHandle archive) {
    file = archive;
    at = end = 0;
    file_at = 0;
}

uint64_t input_position() { return file_at - (end - at); }

bool input_read(void* dst, size_t count) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t buffered = end - at;
    if (count <= buffered) {
        std::memcpy(out, buffer + at, count);
        at += count;
        return true;
    }
    std::memcpy(out, buffer + at, buffered);
    out += buffered;
    count -= buffered;
    at = end = 0;
    if (count >= ARCHIVE_INPUT_SIZE / 2) {
        // A large payload: the rest in one read, into its place.
        size_t got = platform_read(file, out, count);
        file_at += got;
        return got == count;
    }
    size_t got = platform_read(file, buffer, ARCHIVE_INPUT_SIZE);
    file_at += got;
    end = got;
    if (got < count) {
        at = got;
        return false;
    }
    std::memcpy(out, buffer, count);
    at = count;
    return true;
}

bool input_skip(uint32_t count) {
    size_t buffered = end - at;
    if (count <= buffered) {
        at += count;
        return true;
    }
    uint32_t beyond = count - static_cast<uint32_t>(buffered);
    at = end = 0;
    if (!platform_skip(file, beyond)) return false;
    file_at += beyond;
    return true;
}
