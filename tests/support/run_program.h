// Runs a program as a child process and captures what it prints and how it ends.
#pragma once
#include <string>
#include <vector>

struct ProgramResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int exit_status;   // 0-255, or -1 when the child did not exit normally
};

struct ProgramRun {
    std::string binary;
    std::vector<std::string> args;
    std::string directory;                 // working directory of the child
    std::vector<std::string> environment;  // "NAME=value", added to TZ=UTC
    bool stdout_on_terminal = false;       // standard output on a pseudo-terminal
};

ProgramResult run_program(const ProgramRun& run);

// A fresh, empty directory under the system's temporary directory, removed with its contents
// by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);
// Every name in a directory but "." and "..", sorted.
std::vector<std::string> directory_names(const std::string& dir);
