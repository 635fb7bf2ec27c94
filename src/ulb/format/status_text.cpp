/*
 * Maps a status code to fixed English text with one switch. The strings are literals, so a caller
 * neither frees them nor loses them after the call, and nothing here keeps state. A code without a
 * case, STATUS_OK among them, gives nullptr, so the result needs a test before it is printed.
 */
#include "ulb/format/status_text.h"

const char* status_message(status_code status) {
    switch (status) {
        // These three codes share their words with ERR_MEMORY, ERR_OPEN_SOURCE and
        // ERR_READ_SOURCE, so a change of wording there belongs here too.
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
        // The 14 is typed into the text and does not follow MAX_NAME_LENGTH, so the two must be
        // changed together.
        case ERR_ENTRY_NAME_LENGTH: return "Entry Name Longer Than 14 Characters";
        case ERR_ENTRY_NAME_SEPARATOR: return "Entry Name Holds \\ Or :";
        case ERR_ENTRY_NAME_REPEATED: return "Entry Name Repeats An Earlier One";
        case ERR_SOURCE_DIRECTORY: return "Source Is A Directory";
        case ERR_SOURCE_NOT_FILE: return "Source Is Not A Regular File";
        case ERR_ARCHIVE_EXISTS: return "Archive Exists (-f Replaces It)";
        case ERR_ARCHIVE_NOT_FILE: return "Archive Is Not A Regular File (-f Replaces Only Files)";
        case ERR_ENTRY_NAME_CHARSET: return "Entry Name Holds A Character Outside Code Page 437";
        default: return nullptr;
    }
}
