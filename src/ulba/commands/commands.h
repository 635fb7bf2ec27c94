// The archiver's commands. Each says what it did and what went wrong; the run's exit status is
// then messages.h's exit_status().
#pragma once
#include "ulba/cli/command_line.h"

void run_add(const Options& options);
void run_list(const Options& options);
void run_test(const Options& options);
void run_extract(const Options& options);
void run_print(const Options& options);
void run_delete(const Options& options);
void run_scan(const Options& options);
void run_mount(const Options& options);
