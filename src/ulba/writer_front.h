#pragma once
#include <cstddef>

// The writer's whole run, from the terminal query to the exit; never returns.
[[noreturn]] void run_writer(int argc, char** argv);

// Room for ".ulb" and the NUL beyond a path's characters.
inline constexpr size_t ARCHIVE_PATH_ROOM = 5;

// Copies path into archive (strlen(path) + ARCHIVE_PATH_ROOM bytes) with ".ulb" appended when it
// holds no "." (the extractor's rule).
void archive_path_of(char* archive, const char* path);

void print_writer_usage();
