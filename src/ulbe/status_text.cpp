#include "ulbe/status_text.h"

#include "ulbe/console.h"
#include "platform/platform.h"

const char* status_message(status_code status) {
    switch (status) {
        case 3000: return "Insufficient Memory";
        case 3001: return "Can Not Open Source File";
        case 3002: return "Can Not Read From Source File";
        case ERR_MEMORY: return "Insufficient Memory";
        case ERR_OPEN_ARCHIVE: return "Can Not Open Archive File";
        case ERR_OPEN_SOURCE: return "Can Not Open Source File";
        case ERR_CLOSE_ARCHIVE: return "Can Not Close Archive File";
        case ERR_READ_SOURCE: return "Can Not Read From Source File";
        case ERR_READ_ARCHIVE: return "Can Not Read From Archive File";
        case ERR_WRITE_ARCHIVE: return "Can Not Write To Archive File";
        case ERR_FORMAT: return "Can Not Determine Archive or Compression Format";
        case ERR_INVALID_DATA: return "Compressd File Is Invalid";
        case ERR_COMPRESS: return "Compression Failed";
        case ERR_OPEN_OUTPUT: return "Can Not Open Output File";
        case ERR_WRITE_OUTPUT: return "Can Not Write To Output File";
        case ERR_COMMAND_LINE: return "Command Line Too Long";
        case ERR_NAME_LENGTH: return "File Name Too Long";
        case ERR_UNKNOWN_OPTION: return "Unknown Option";
        case ERR_OPTION_VALUE: return "Option Value Missing Or Not Understood";
        case ERR_ENTRY_NAME_EMPTY: return "Entry Name Is Empty";
        case ERR_ENTRY_NAME_LENGTH: return "Entry Name Longer Than 14 Characters";
        case ERR_ENTRY_NAME_SEPARATOR: return "Entry Name Holds \\ Or :";
        case ERR_ENTRY_NAME_REPEATED: return "Entry Name Repeats An Earlier One";
        case ERR_SOURCE_DIRECTORY: return "Source Is A Directory";
        case ERR_SOURCE_NOT_FILE: return "Source Is Not A Regular File";
        case ERR_ARCHIVE_EXISTS: return "Archive Exists (-f Replaces It)";
        default: return nullptr;
    }
}

void exit_with_status(status_code status) {
    if (status != STATUS_OK) {
        console_write("\n  ERROR: ");
        if (const char* message = status_message(status)) console_write(message);
        console_write("\n");
    }
    // The parent sees the low 8 bits of the code.
    platform_exit(status & 0xFF);
}
