// The archiver's command line: a command letter (or word), then options and operands in any
// order, as getopt_long reads them; "--" ends the options.
//
//     ulba COMMAND [OPTIONS] ARCHIVE [NAME...]
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ulb.h"
#include "ulba/output/progress.h"

// More threads than this gain nothing and only hold block buffers.
inline constexpr unsigned MAX_THREADS = 256;

enum Command : uint8_t { COMMAND_NONE, COMMAND_ADD, COMMAND_LIST, COMMAND_TEST, COMMAND_EXTRACT,
                         COMMAND_PRINT, COMMAND_DELETE, COMMAND_SCAN, COMMAND_MOUNT };

struct Options {
    Command command = COMMAND_NONE;
    bool help = false;
    bool version = false;
    bool force = false;       // x, scan -f: replace existing files (a, d: see break_links)
    int method = ULB_METHOD_AUTO;  // -m (a)
    unsigned level = ULB_DEFAULT_LEVEL;  // -1 to -9 (a): how hard block cuts are searched
    unsigned threads = 0;     // -j (a: coding, t, x, p: decoding); 0 until given
    std::string directory;    // x -C, scan -x: where files are written; empty for the current directory
    bool quiet = false;       // -q: only warnings and errors
    bool verbose = false;     // -v: offsets and block counts too
    bool json = false;        // --json
    bool raw_names = false;   // --raw-names: stored names' bytes as they are
    bool salvage = false;     // --salvage (l, t, x, p): recover every intact entry
    bool glued = false;       // --glued (l, t, x, p with --salvage): glued archives are no damage
    bool fresh = false;       // a --new: start from an empty archive, replacing one there
    bool recurse = false;     // a -r: into directories
    bool follow_links = false;  // a -L: links inside directories followed
    bool keep_going = false;  // a -k: a source that cannot be stored is skipped with a warning
    bool dos_names = false;   // a --dos-names: every name a unique DOS 8.3 name
    std::string files_from;   // a -T: more source names, one a line
    bool null_separated = false;  // a --null: the -T names end at NULs, not line ends
    bool break_links = false; // a, d --break-links (or -f): replace a hard-linked archive
    ProgressMode progress = PROGRESS_AUTO;  // --progress, --no-progress
    std::string hash;         // t, x --hash: "sha256", "sha1", "md5" or "crc32"; empty for none
    std::string to;           // x --to: another program's archive to write ("-" standard output)
    std::string format;       // x --format: its format, when its name does not tell
    std::string filter;       // x --filter: its compression (tar, pax, ustar, cpio)
    bool level_given = false; // -1 to -9 given (x --to: the other format's compression level)
    bool scan = false;        // mount --scan: the file as a disk image, one folder an archive found
    bool foreground = false;  // mount --foreground: serve the mount from this process
    uint64_t cache_bytes = uint64_t{64} << 20;  // mount --cache: decoded blocks kept for reads
    std::string archive;      // as given
    std::vector<std::string> names;  // patterns (l, t, x, p), files and @ARCHIVEs (a), more
                                     // images (scan) or the directory (mount)
};

// Reads argv into *options. On a refusal returns false with *problem saying what is wrong in
// words fit for "ulba: " + problem.
bool parse_command_line(int argc, char** argv, Options* options, std::string* problem);

// The usage text, for --help.
const char* usage_text();
// A few lines for a command line with nothing on it: the commands, and where the rest is told.
const char* short_usage_text();
