// The words of each status code the extractor can end with, as it has always printed them.
#include "ulbe/status_messages.h"

// Returns string literals, so the caller neither frees nor copies them. STATUS_OK has no case of
// its own, and exit_with_status does not ask for it.
const char* status_message(status_code status) {
    switch (status) {
        // These three plain numbers share their words with ERR_MEMORY, ERR_OPEN_SOURCE and
        // ERR_READ_SOURCE; a switch allows no duplicate case, so their values differ from every
        // constant below.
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
        // For an unlisted code exit_with_status still prints its "ERROR: " line, just without
        // words after it.
        default: return nullptr;
    }
}
