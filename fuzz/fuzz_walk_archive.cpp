// Arbitrary archives through the whole walk, in a directory of the fuzzer's own that is the
// current one only while an input runs (so the fuzzer's own relative paths keep working) and is
// removed at exit. The first byte
// picks the pattern and "-f"; unless its top bit says otherwise the archive's length field is
// set to the file's size, so most inputs get past the header check into the entries. Whatever
// the bytes, the walk must end with one of its status codes, and nothing may be written outside
// the directory (the walker only ever writes last components, never following links).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "ulb.h"
#include "ulbe/walker.h"
#include "ulbe/console.h"

static ClassicMemory buffers;
static char work_path[] = "/tmp/ulbe-fuzz-walk-XXXXXX";
static int work_directory = -1;
static int home_directory = -1;

static void empty_work_directory();

static void remove_work_directory() {
    if (fchdir(work_directory) == 0) empty_work_directory();
    if (fchdir(home_directory) != 0) return;
    rmdir(work_path);
}

static bool make_work_directory() {
    if (!mkdtemp(work_path)) return false;
    work_directory = open(work_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    home_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (work_directory < 0 || home_directory < 0) return false;
    std::atexit(remove_work_directory);
    buffers.in_block = static_cast<uint8_t*>(std::malloc(ULB_DECODER_BLOCK_SIZE));
    buffers.out_block = static_cast<uint8_t*>(std::malloc(ULB_DECODER_BLOCK_SIZE));
    buffers.dictionary = static_cast<uint8_t*>(std::malloc(ULB_DECODER_DICTIONARY_SIZE));
    stdout_is_terminal = 1;  // nothing doubled onto standard error
    return true;
}

static void empty_work_directory() {
    DIR* dir = opendir(".");
    if (!dir) return;
    while (dirent* item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            unlink(item->d_name);
    }
    closedir(dir);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = make_work_directory();
    if (!ready) std::abort();
    if (size < 1) return 0;
    if (fchdir(work_directory) != 0) std::abort();
    static const char* const patterns[] = {"", "*", "*.*", "A?C", "*.TXT", "?*"};
    uint8_t choice = data[0];
    const char* pattern = patterns[(choice & 0x0F) % 6];
    uint16_t force = (choice >> 4) & 1;

    FILE* file = std::fopen("arc.ulb", "wb");
    if (!file) std::abort();
    if (size > 1) std::fwrite(data + 1, 1, size - 1, file);
    if (!(choice & 0x80) && size >= 5) {
        auto archive_length = static_cast<uint32_t>(size - 1);
        uint8_t length[4] = {static_cast<uint8_t>(archive_length), static_cast<uint8_t>(archive_length >> 8),
                             static_cast<uint8_t>(archive_length >> 16), static_cast<uint8_t>(archive_length >> 24)};
        std::fseek(file, 0, SEEK_SET);
        std::fwrite(length, 1, 4, file);
    }
    std::fclose(file);

    status_code status = walk_archive("arc.ulb", pattern, force, buffers);
    switch (status) {
        case STATUS_OK: case ERR_OPEN_ARCHIVE: case ERR_READ_ARCHIVE: case ERR_FORMAT:
        case ERR_OPEN_OUTPUT: case ERR_WRITE_OUTPUT:
            break;
        default:
            std::abort();
    }
    empty_work_directory();
    if (fchdir(home_directory) != 0) std::abort();
    return 0;
}
