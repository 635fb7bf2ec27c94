#pragma once
#include "front/status.h"

// 0 when the archive's leading archive_length equals the file's size; else ERR_OPEN_ARCHIVE,
// ERR_READ_ARCHIVE or ERR_FORMAT. Opens and closes the file itself.
status_code check_archive_header(const char* path);
