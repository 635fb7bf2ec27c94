#pragma once

// The writer's whole run, from the terminal query to the exit; never returns.
[[noreturn]] void run_writer(int argc, char** argv);

// Appends ".ulb" to a path that holds no "." (the extractor's rule) into archive, which holds
// strlen(path) + 5 bytes.
void archive_path_of(char* archive, const char* path);

void print_writer_usage();
