// Where x -C and scan -x write: the directory named, made with its parents when it is missing,
// as unzip -d and 7z -o make theirs.
#pragma once
#include <string>

// The directory open for making files in; -1 after saying why not (a path that stands and is no
// directory is refused, never replaced). verbose: a note says that it was made.
int open_output_directory(const std::string& directory, bool verbose);
