// The start-up sequence of the extractor, in the order that the user sees it.
#include "ulbe/front_end.h"

#include <cstring>

#include "front/platform/console.h"
#include "front/platform/memory.h"
#include "front/platform/process.h"
#include "ulb.h"
#include "ulbe/console.h"
#include "ulbe/status_codes.h"
#include "ulbe/status_text.h"
#include "ulbe/tokenizer.h"
#include "ulbe/walker.h"

// Both names start out empty, and empty has a meaning: run_extractor prints the usage for an empty
// archive_name, and the walk selects every entry for an empty name_pattern.
char archive_name[NAME_BUFFER_SIZE];
char name_pattern[NAME_BUFFER_SIZE];
uint16_t force_overwrite = 0;

// Static because read_command_tail returns a pointer to it; the tokenizer copies the text before
// it works on it.
static char command_tail[COMMAND_TAIL_BUFFER_SIZE];

static uint16_t copy_name(char* buffer, const char* value) {
    size_t length = std::strlen(value);
    if (length >= NAME_BUFFER_SIZE) return ERR_NAME_LENGTH;  // never cut: it would name another file
    // The extra byte takes the NUL along, so a name of 149 characters fills the 150-byte buffer
    // exactly.
    std::memcpy(buffer, value, length + 1);
    return 0;
}

uint16_t on_token(uint16_t letter, const char* value) {
    if (letter == 0) return copy_name(archive_name[0] == '\0' ? archive_name : name_pattern, value);
    // Any other switch falls through to success: it is ignored, not refused, and so is a value
    // given with a switch.
    if (letter == 'f') force_overwrite = 1;
    return 0;
}

uint16_t apply_default_extension(char* name, size_t capacity) {
    static const char extension[] = ".ulb";
    if (std::strchr(name, '.') != nullptr) return 0;
    size_t length = std::strlen(name);
    // sizeof extension is 5, the NUL included, so in 150 bytes a name of 145 characters is the
    // longest that still takes the extension.
    if (length + sizeof extension > capacity) return ERR_NAME_LENGTH;
    std::memcpy(name + length, extension, sizeof extension);
    return 0;
}

const char* read_command_tail() {
    if (!platform_command_tail(command_tail, sizeof command_tail)) return nullptr;
    return command_tail;
}

void print_usage() {
    console_write("usage: ulbe [ulb] [fil]\n");
    console_write("   [ulb]  Archive File\n");
    console_write("   [fil]  Files to Use\n");
    console_write("   -f  Force Extract (even if files exist)\n");
}

void run_extractor() {
    stdout_is_terminal = platform_stdout_is_terminal() ? 1 : 0;
    console_write("Ulbe 2.01\n");

    const char* tail = read_command_tail();
    if (tail == nullptr) exit_with_status(ERR_COMMAND_LINE);
    if (uint16_t status = tokenize_command_line(on_token, tail)) exit_with_status(status);
    // Switches alone, such as "-f", also end here; a run without an archive name prints the usage
    // and counts as a success.
    if (archive_name[0] == '\0') {
        print_usage();
        exit_with_status(STATUS_OK);
    }
    if (uint16_t status = apply_default_extension(archive_name, sizeof archive_name))
        exit_with_status(status);

    // The three blocks of memory the whole run works in, obtained once, in this order.
    ClassicMemory memory;
    memory.in_block = platform_allocate(ULB_DECODER_BLOCK_SIZE);
    if (memory.in_block == nullptr) exit_with_status(ERR_MEMORY);
    memory.out_block = platform_allocate(ULB_DECODER_BLOCK_SIZE);
    if (memory.out_block == nullptr) exit_with_status(ERR_MEMORY);
    memory.dictionary = platform_allocate(ULB_DECODER_DICTIONARY_SIZE);
    if (memory.dictionary == nullptr) exit_with_status(ERR_MEMORY);

    exit_with_status(walk_archive(archive_name, name_pattern, force_overwrite, memory));
}
