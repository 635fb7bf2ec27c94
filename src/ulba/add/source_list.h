// The files that a (add) stores: the operands, the names in a -T file, and with -r everything
// below the directories among them.
#pragma once
#include <string>
#include <vector>

struct SourceOptions {
    bool recurse;       // -r: into directories, sorted, depth first
    bool follow_links;  // -L: links inside directories are followed
    std::string files_from;  // -T: a file of names, one a line ("-" standard input); empty: none
    bool null_separated;     // --null: the names in it end at NULs
    bool keep_going;    // -k: a directory that cannot be read is skipped, not the end
};

// The sources in order: each operand, then each name of files_from, with a directory replaced
// by the regular files below it when recursing. Links below a directory are skipped unless
// followed, and so is anything that is neither a file nor a directory, each with a warning; an
// operand is passed on as it is, for the plan to judge. False when the -T file cannot be read
// or holds a line with a NUL (a list made for --null), or (without keep_going) a directory
// below cannot be read (said, status 2).
bool collect_sources(const std::vector<std::string>& operands, const SourceOptions& options,
                     std::vector<std::string>* sources);
