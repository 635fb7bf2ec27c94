/*
 * Turns argv into an Options record, or into one sentence that says why it cannot.
 * parse_command_line lets getopt_long go through all the options first, storing their values and
 * gathering their bits in a mask. Only then does it read the command word and hold the mask
 * against what options_of allows that command. Checks of options against each other follow, and
 * the archive and the remaining names are taken last. The small value parsers write their result
 * only when they succeed.
 */
#include "ulba/cli/command_line.h"

#include <cstring>
#include <getopt.h>

namespace {

// Either spelling selects the command. A command without a one-letter form repeats its word as the
// letter, so that find_command can compare both fields without a test for null.
struct CommandName {
    const char* letter;
    const char* word;
    Command command;
};

// The message for an unknown command and both usage texts list these by hand, so a command added
// here has to be added there, and to options_of as well.
constexpr CommandName COMMANDS[] = {
    {"a", "add", COMMAND_ADD},     {"l", "list", COMMAND_LIST},     {"t", "test", COMMAND_TEST},
    {"x", "extract", COMMAND_EXTRACT}, {"p", "print", COMMAND_PRINT},
    {"d", "delete", COMMAND_DELETE}, {"scan", "scan", COMMAND_SCAN},
    {"mount", "mount", COMMAND_MOUNT},
};

// Which options each command takes, one bit per option.
enum OptionBit : uint32_t {
    // Each bit must be distinct and fit the 32 bits of the mask; bits 0 to 26 are taken. A new
    // option needs its bit here, a case in bit_of, a place in options_of for each command that
    // takes it, and a place in the list that parse_command_line searches for stray options.
    OPT_FORCE = 1u << 0,
    OPT_METHOD = 1u << 1,
    OPT_THREADS = 1u << 2,
    // Kept apart from OPT_SAVE although -C and -x fill the same field: the separate bits are what
    // lets x refuse -x and scan refuse -C.
    OPT_DIRECTORY = 1u << 3,
    OPT_QUIET = 1u << 4,
    OPT_VERBOSE = 1u << 5,
    OPT_JSON = 1u << 6,
    OPT_RAW_NAMES = 1u << 7,
    OPT_SALVAGE = 1u << 8,
    OPT_NEW = 1u << 9,
    OPT_RECURSE = 1u << 10,
    OPT_FOLLOW = 1u << 11,
    OPT_KEEP_GOING = 1u << 12,
    OPT_FILES_FROM = 1u << 13,
    OPT_DOS_NAMES = 1u << 14,
    // One bit stands for all nine levels, so the mask tells that a level was given but not which;
    // the number is in options->level.
    OPT_LEVEL = 1u << 15,
    OPT_NULL = 1u << 16,
    OPT_BREAK_LINKS = 1u << 17,
    OPT_HASH = 1u << 18,
    OPT_GLUED = 1u << 19,
    OPT_SAVE = 1u << 20,
    OPT_TO = 1u << 21,
    OPT_FORMAT = 1u << 22,
    OPT_FILTER = 1u << 23,
    OPT_SCAN = 1u << 24,
    OPT_FOREGROUND = 1u << 25,
    OPT_CACHE = 1u << 26,
};

// The mask of options a command accepts. parse_command_line refuses any given bit outside it, so
// an option left out here is an error for the user, not silently ignored. Options without a bit,
// such as --help and --progress, are not governed by this table.
uint32_t options_of(Command command) {
    switch (command) {
        case COMMAND_ADD:
            return OPT_FORCE | OPT_METHOD | OPT_THREADS | OPT_QUIET | OPT_VERBOSE | OPT_RAW_NAMES | OPT_NEW |
                   OPT_RECURSE | OPT_FOLLOW | OPT_KEEP_GOING | OPT_FILES_FROM | OPT_DOS_NAMES |
                   OPT_LEVEL | OPT_NULL | OPT_BREAK_LINKS | OPT_JSON;
        case COMMAND_LIST:
            return OPT_THREADS | OPT_QUIET | OPT_VERBOSE | OPT_JSON | OPT_RAW_NAMES | OPT_SALVAGE | OPT_GLUED;
        case COMMAND_TEST:
            return OPT_THREADS | OPT_QUIET | OPT_VERBOSE | OPT_JSON | OPT_RAW_NAMES | OPT_SALVAGE |
                   OPT_HASH | OPT_GLUED;
        case COMMAND_EXTRACT:
            return OPT_FORCE | OPT_THREADS | OPT_DIRECTORY | OPT_QUIET | OPT_VERBOSE |
                   OPT_RAW_NAMES | OPT_SALVAGE | OPT_GLUED | OPT_TO | OPT_FORMAT | OPT_FILTER |
                   OPT_LEVEL | OPT_JSON | OPT_HASH;
        case COMMAND_PRINT: return OPT_THREADS | OPT_QUIET | OPT_RAW_NAMES | OPT_SALVAGE | OPT_GLUED;
        case COMMAND_DELETE: return OPT_FORCE | OPT_QUIET | OPT_RAW_NAMES | OPT_BREAK_LINKS | OPT_JSON;
        case COMMAND_SCAN: return OPT_FORCE | OPT_THREADS | OPT_QUIET | OPT_VERBOSE | OPT_JSON | OPT_SAVE;
        case COMMAND_MOUNT: return OPT_THREADS | OPT_QUIET | OPT_SALVAGE | OPT_SCAN | OPT_FOREGROUND | OPT_CACHE;
        case COMMAND_NONE: return 0;
    }
    return 0;
}

enum LongOnly : int {
    // Numbering starts at 256 so that no value can equal a short option's character. spelling_of
    // relies on the same boundary to decide whether there is a one-letter form to show.
    LONG_JSON = 256, LONG_RAW_NAMES, LONG_SALVAGE, LONG_NEW, LONG_DOS_NAMES, LONG_HELP, LONG_VERSION,
    LONG_NULL, LONG_BREAK_LINKS, LONG_HASH, LONG_PROGRESS, LONG_NO_PROGRESS, LONG_GLUED, LONG_TO,
    LONG_FORMAT, LONG_FILTER, LONG_SCAN, LONG_FOREGROUND, LONG_CACHE
};

// With a null flag pointer getopt_long returns the last field, so a long option that carries a
// letter lands in the same switch case as its short form. Whether a value is required is said
// twice, here and by the colons in the short option string, and the two must agree. The all-zero
// row at the end is what getopt_long and spelling_of stop at.
const struct option LONG_OPTIONS[] = {
    {"force", no_argument, nullptr, 'f'},
    {"method", required_argument, nullptr, 'm'},
    {"threads", required_argument, nullptr, 'j'},
    {"directory", required_argument, nullptr, 'C'},
    {"extract-to", required_argument, nullptr, 'x'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"json", no_argument, nullptr, LONG_JSON},
    {"raw-names", no_argument, nullptr, LONG_RAW_NAMES},
    {"salvage", no_argument, nullptr, LONG_SALVAGE},
    {"new", no_argument, nullptr, LONG_NEW},
    {"recursive", no_argument, nullptr, 'r'},
    {"dereference", no_argument, nullptr, 'L'},
    {"keep-going", no_argument, nullptr, 'k'},
    {"files-from", required_argument, nullptr, 'T'},
    {"dos-names", no_argument, nullptr, LONG_DOS_NAMES},
    {"null", no_argument, nullptr, LONG_NULL},
    {"break-links", no_argument, nullptr, LONG_BREAK_LINKS},
    {"hash", optional_argument, nullptr, LONG_HASH},
    {"progress", no_argument, nullptr, LONG_PROGRESS},
    {"glued", no_argument, nullptr, LONG_GLUED},
    {"no-progress", no_argument, nullptr, LONG_NO_PROGRESS},
    {"to", required_argument, nullptr, LONG_TO},
    {"format", required_argument, nullptr, LONG_FORMAT},
    {"filter", required_argument, nullptr, LONG_FILTER},
    {"scan", no_argument, nullptr, LONG_SCAN},
    {"foreground", no_argument, nullptr, LONG_FOREGROUND},
    {"cache", required_argument, nullptr, LONG_CACHE},
    {"help", no_argument, nullptr, LONG_HELP},
    {"version", no_argument, nullptr, LONG_VERSION},
    {nullptr, 0, nullptr, 0},
};

// The spelling of an option as the user may have typed it, for messages.
std::string spelling_of(int option) {
    // 'f' gives "-f (--force)" and LONG_JSON gives "--json". The levels have no row in the table
    // and would come out as "?", which is why the caller words their message itself.
    for (const struct option* o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (o->val == option) {
            return option < 256 ? std::string("-") + static_cast<char>(option) + " (--" + o->name + ")"
                                : std::string("--") + o->name;
        }
    }
    return "?";
}

// The match is exact and minds case, so "LZW" is refused. On failure *method keeps what it had.
bool parse_method(const char* text, int* method) {
    static const struct {
        const char* name;
        int method;
    } names[] = {{"auto", ULB_METHOD_AUTO}, {"stored", ULB_METHOD_STORED},
                 {"pairs", ULB_METHOD_PAIRS}, {"lzw", ULB_METHOD_LZW}};
    for (const auto& entry : names) {
        if (std::strcmp(text, entry.name) == 0) {
            *method = entry.method;
            return true;
        }
    }
    return false;
}

// The other formats x --to writes, and their compressions; convert/output_kind.cpp maps them.
constexpr const char* OTHER_FORMATS[] = {"zip", "tar", "pax", "ustar", "7z", "cpio", nullptr};
// The null at the end is how one_of finds the end of the list, as it is given no length. The words
// are repeated in the message for a bad --filter, which has to change with them.
constexpr const char* OTHER_FILTERS[] = {"gzip", "xz", "zstd", "bzip2", nullptr};

// words must end in a null pointer. The comparison is exact, so "ZIP" is not "zip".
bool one_of(const char* text, const char* const* words) {
    for (; *words != nullptr; ++words) {
        if (std::strcmp(text, *words) == 0) return true;
    }
    return false;
}

// Accepts decimal digits alone, for a value from 1 to MAX_THREADS: an empty text, "0", "+4" and
// "4x" are all refused, while "007" is 7. *threads is written only on success.
bool parse_threads(const char* text, unsigned* threads) {
    unsigned value = 0;
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Testing after each digit, not once at the end, keeps value small enough that a long run
        // of digits cannot wrap round to a number that looks valid.
        if (value > MAX_THREADS) return false;
    }
    if (value == 0) return false;
    *threads = value;
    return true;
}

// A size in bytes, or with K, M or G (KiB, MiB, GiB) after it: "64M".
bool parse_size(const char* text, uint64_t* bytes) {
    // For "64M" the loop leaves value at 64 and digit at the 'M', the shift becomes 20, and the
    // result is 64 * 1048576 = 67108864. "0" is accepted and gives 0 bytes.
    uint64_t value = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        value = value * 10 + static_cast<uint64_t>(*digit - '0');
        // Stopping at 2^40 inside the loop keeps the next multiplication by ten far from the limit
        // of 64 bits.
        if (value > (uint64_t{1} << 40)) return false;
    }
    // No digit was read: the text is empty or starts with something else, as "M" or "-1" does.
    if (digit == text) return false;
    unsigned shift = 0;
    switch (*digit) {
        case '\0': break;
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: return false;
    }
    // The suffix must be the last character, so "64MB" is refused. shift is tested first because
    // without a suffix digit stands at the terminator, and digit[1] would lie past the end of the
    // text.
    if (shift != 0 && digit[1] != '\0') return false;
    // The limit is shifted down instead of the value up, so the comparison cannot overflow. With G
    // it is 2^40 >> 30 = 1024: "1024G" passes and "1025G" does not.
    if (value > ((uint64_t{1} << 40) >> shift)) return false;  // 1 TiB at most
    *bytes = value << shift;
    return true;
}

// Serves two questions in the --hash case: whether the word after a bare --hash belongs to it, and
// whether the algorithm finally chosen is a known one. Case counts, so "SHA1" is not taken.
bool is_hash_name(const char* text) {
    for (const char* name : {"sha256", "sha1", "md5", "crc32"}) {
        if (std::strcmp(text, name) == 0) return true;
    }
    return false;
}

// Compares the whole word, so "ext" does not select extract. *command is left alone when nothing
// matches.
bool find_command(const char* text, Command* command) {
    for (const CommandName& c : COMMANDS) {
        if (std::strcmp(text, c.letter) == 0 || std::strcmp(text, c.word) == 0) {
            *command = c.command;
            return true;
        }
    }
    return false;
}

// Maps what getopt_long returned to its bit in the mask. The result 0 means that the option is not
// tied to particular commands, so an option forgotten here would be accepted by all of them.
uint32_t bit_of(int option) {
    switch (option) {
        case 'f': return OPT_FORCE;
        case 'm': return OPT_METHOD;
        case 'j': return OPT_THREADS;
        case 'C': return OPT_DIRECTORY;
        case 'x': return OPT_SAVE;
        case 'q': return OPT_QUIET;
        case 'v': return OPT_VERBOSE;
        case LONG_JSON: return OPT_JSON;
        case LONG_RAW_NAMES: return OPT_RAW_NAMES;
        case LONG_SALVAGE: return OPT_SALVAGE;
        case LONG_NEW: return OPT_NEW;
        case 'r': return OPT_RECURSE;
        case 'L': return OPT_FOLLOW;
        case 'k': return OPT_KEEP_GOING;
        case 'T': return OPT_FILES_FROM;
        case LONG_DOS_NAMES: return OPT_DOS_NAMES;
        case LONG_NULL: return OPT_NULL;
        case LONG_BREAK_LINKS: return OPT_BREAK_LINKS;
        case LONG_HASH: return OPT_HASH;
        case LONG_GLUED: return OPT_GLUED;
        case LONG_TO: return OPT_TO;
        case LONG_FORMAT: return OPT_FORMAT;
        case LONG_FILTER: return OPT_FILTER;
        case LONG_SCAN: return OPT_SCAN;
        case LONG_FOREGROUND: return OPT_FOREGROUND;
        case LONG_CACHE: return OPT_CACHE;
        // The digits '1' to '9' share one bit; help, version and the two progress options fall
        // through to 0.
        default: return option >= '1' && option <= '9' ? uint32_t{OPT_LEVEL} : 0;
    }
}

}  // namespace

// True with *options filled in, or false with *problem set to a message for the user; *options may
// then be partly filled and is not to be used. After --help or --version it is true without a
// command or archive having been read, so the caller has to look at those two flags first. The
// order of argv's elements may change, as getopt_long moves the operands to the end.
bool parse_command_line(int argc, char** argv, Options* options, std::string* problem) {
    *options = Options{};
    // The options cannot be judged inside the loop, because the command may come after them, as in
    // "ulba -r a x.ulb docs".
    uint32_t given = 0;
    // getopt keeps its place between calls; 0 starts it afresh. It permutes as GNU does, so
    // the operands are argv[optind..] afterwards, in their order.
    optind = 0;
    // Keeps getopt_long from printing messages of its own; what went wrong is reported through
    // *problem.
    opterr = 0;
    // The colon at the front of the string makes a missing value come back as ':' and not as '?',
    // so the two mistakes get different messages. A colon after a letter means that it takes a
    // value.
    for (int option; (option = getopt_long(argc, argv, ":fm:j:C:x:qvhrLkT:123456789", LONG_OPTIONS, nullptr)) != -1;) {
        switch (option) {
            case 'f': options->force = true; break;
            case 'm':
                if (!parse_method(optarg, &options->method)) {
                    *problem = std::string("'") + optarg +
                               "' is not a method (auto, stored, pairs or lzw)";
                    return false;
                }
                break;
            case 'j':
                if (!parse_threads(optarg, &options->threads)) {
                    *problem = std::string("'") + optarg + "' is not a thread count (1 to 256)";
                    return false;
                }
                break;
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
            case '9':
                // '7' - '0' is 7. level_given is kept beside the number because the later check
                // needs to know whether the user asked for a level at all. When several are given
                // the last one stands.
                options->level = static_cast<unsigned>(option - '0');
                options->level_given = true;
                break;
            case 'C':
            // One field serves both letters. No command accepts both, so once the stray check has
            // passed it is clear which of them filled it.
            case 'x': options->directory = optarg; break;
            case 'q': options->quiet = true; break;
            case 'v': options->verbose = true; break;
            case LONG_JSON: options->json = true; break;
            case LONG_RAW_NAMES: options->raw_names = true; break;
            case LONG_SALVAGE: options->salvage = true; break;
            case LONG_NEW: options->fresh = true; break;
            case 'r': options->recurse = true; break;
            case 'L': options->follow_links = true; break;
            case 'k': options->keep_going = true; break;
            case 'T': options->files_from = optarg; break;
            case LONG_DOS_NAMES: options->dos_names = true; break;
            case LONG_NULL: options->null_separated = true; break;
            case LONG_BREAK_LINKS: options->break_links = true; break;
            // --progress and --no-progress write the same field, so the later of the two on the
            // command line wins.
            case LONG_PROGRESS: options->progress = PROGRESS_ON; break;
            case LONG_GLUED: options->glued = true; break;
            case LONG_NO_PROGRESS: options->progress = PROGRESS_OFF; break;
            case LONG_HASH: {
                // "--hash sha1" as well as "--hash=sha1": a bare --hash is SHA-256, and the next
                // word is taken as the algorithm only when it names one.
                std::string name = optarg != nullptr ? optarg : "sha256";
                // optarg is set only by the "=" form. Moving optind past the word keeps it from
                // becoming an operand, since getopt_long goes on from there. An archive that is
                // itself called "sha1" is therefore taken as the algorithm when it directly
                // follows a bare --hash; "--hash=sha256 sha1" names it as the archive.
                if (optarg == nullptr && optind < argc && is_hash_name(argv[optind])) name = argv[optind++];
                if (!is_hash_name(name.c_str())) {
                    *problem = "'" + name + "' is not a hash (sha256, sha1, md5 or crc32)";
                    return false;
                }
                // An empty hash elsewhere means that none was asked for, so what is stored here is
                // always one of the four names.
                options->hash = name;
                break;
            }
            case LONG_TO:
                // An empty value has to be refused here, since the checks below read an empty
                // options->to as no --to at all.
                if (*optarg == '\0') {
                    *problem = "--to needs a file name (- for standard output)";
                    return false;
                }
                options->to = optarg;
                break;
            case LONG_FORMAT:
                if (!one_of(optarg, OTHER_FORMATS)) {
                    *problem = std::string("'") + optarg +
                               "' is not a format (zip, tar, pax, ustar, 7z or cpio)";
                    return false;
                }
                options->format = optarg;
                break;
            case LONG_FILTER:
                if (!one_of(optarg, OTHER_FILTERS)) {
                    *problem = std::string("'") + optarg +
                               "' is not a filter (gzip, xz, zstd or bzip2)";
                    return false;
                }
                options->filter = optarg;
                break;
            case LONG_SCAN: options->scan = true; break;
            case LONG_FOREGROUND: options->foreground = true; break;
            case LONG_CACHE:
                if (!parse_size(optarg, &options->cache_bytes)) {
                    *problem = std::string("'") + optarg +
                               "' is not a cache size (bytes, or with K, M or G: 64M)";
                    return false;
                }
                break;
            case 'h':
            case LONG_HELP: options->help = true; break;
            case LONG_VERSION: options->version = true; break;
            case ':':
                *problem = std::string("option '") + argv[optind - 1] + "' needs a value";
                return false;
            default:
                *problem = optopt != 0 ? std::string("unknown option '-") +
                                             static_cast<char>(optopt) + "'"
                                       : std::string("unknown option '") + argv[optind - 1] + "'";
                return false;
        }
        // Reached only when the option's value was accepted, as each refusal above returns. An
        // option without a bit adds 0 and so passes the stray check for every command.
        given |= bit_of(option);
    }
    // Stands before the checks for a command and an archive, which help and version do not need.
    // It stands after the loop, so an unknown option on the same line is still an error, even
    // beside --help.
    if (options->help || options->version) return true;
    if (optind >= argc) {
        *problem = "no command given (see --help)";
        return false;
    }
    if (!find_command(argv[optind], &options->command)) {
        *problem = std::string("'") + argv[optind] +
                   "' is not a command: a, d, l, t, x, p, scan or mount (see --help)";
        return false;
    }
    // Kept as typed for the messages, so that they say 'x' or 'extract' as the user did. From here
    // optind stands at the archive, or for scan at the first image.
    const char* command_word = argv[optind++];
    // For "ulba l -f a.ulb" given is OPT_FORCE, which list does not take, so stray is OPT_FORCE
    // and the message names "-f (--force)".
    if (uint32_t stray = given & ~options_of(options->command)) {
        // When several options are stray, the first in this list is named, whatever their order on
        // the command line. The int{} around each gives the characters and the LongOnly values the
        // one type that a braced list in a range-for needs.
        for (int option : {int{'f'}, int{'m'}, int{'j'}, int{'C'}, int{'x'}, int{'q'}, int{'v'}, int{LONG_JSON},
                           int{LONG_RAW_NAMES}, int{LONG_SALVAGE}, int{LONG_NEW}, int{'r'},
                           int{'L'}, int{'k'}, int{'T'}, int{LONG_DOS_NAMES}, int{LONG_NULL},
                           int{LONG_BREAK_LINKS}, int{LONG_HASH}, int{LONG_GLUED}, int{LONG_TO},
                           int{LONG_FORMAT}, int{LONG_FILTER}, int{LONG_SCAN},
                           int{LONG_FOREGROUND}, int{LONG_CACHE}}) {
            if ((stray & bit_of(option)) == 0) continue;
            *problem = "option " + spelling_of(option) + " does not apply to '" + command_word +
                       "'";
            return false;
        }
        // A level has no long spelling; the last one given is the one named.
        if (stray & OPT_LEVEL) {
            *problem = "option -" + std::to_string(options->level) + " does not apply to '" +
                       command_word + "'";
            return false;
        }
    }
    // Also reached by "ulba t --hash md5", where the only word left was taken as the algorithm.
    if (optind >= argc) {
        *problem = std::string("'") + command_word +
                   (options->command == COMMAND_SCAN ? "' needs an image" : "' needs an archive");
        return false;
    }
    // -f replaces what is in the way, in every command. For a and d that is an archive with
    // other hard links, which keep the old one; it never starts an archive anew (--new does).
    if ((options->command == COMMAND_ADD || options->command == COMMAND_DELETE) && options->force) {
        // For a and d the meaning of -f is moved to break_links and force is cleared, so code
        // behind these two commands has to look at break_links; force stays set only for x and
        // scan.
        options->break_links = true;
        options->force = false;
    }
    // What only a conversion takes, and what a conversion does not.
    if (options->command == COMMAND_EXTRACT && options->to.empty()) {
        // The first of the three that was given is the one named. This is asked of x alone because
        // a takes a level too, for its own search, while --format and --filter have already been
        // refused for every other command.
        const char* alone = !options->format.empty() ? "--format"
                            : !options->filter.empty() ? "--filter"
                            : options->level_given   ? "a level (-1 ... -9)"
                                                     : nullptr;
        if (alone != nullptr) {
            *problem = std::string(alone) + " applies to 'x' only with --to";
            return false;
        }
    }
    // The archive made takes standard output whole.
    if (options->to == "-" && (options->json || !options->hash.empty())) {
        *problem = std::string(options->json ? "--json" : "--hash") +
                   " and --to - both want standard output";
        return false;
    }
    // Each of them says where the entries go, a directory or a single archive, and there is only
    // one output.
    if (!options->to.empty() && !options->directory.empty()) {
        *problem = "-C and --to do not go together";
        return false;
    }
    // Each selects a rule for stored names, and plan_entries takes a single rule.
    if (options->dos_names && options->raw_names) {
        *problem = "--dos-names and --raw-names do not go together";
        return false;
    }
    // For scan this is the first image, and further images follow in names. For a, names may stay
    // empty here, since -T can supply the files.
    options->archive = argv[optind++];
    for (; optind < argc; ++optind) options->names.emplace_back(argv[optind]);
    // The one name is the directory to mount on; the other commands accept any number of names at
    // this point.
    if (options->command == COMMAND_MOUNT && options->names.size() != 1) {
        *problem = options->names.empty() ? "'mount' needs a directory to mount on after the archive"
                                          : "'mount' takes one archive and one directory";
        return false;
    }
    return true;
}

// Brief form of usage_text. It returns a string literal, so the caller must not free or change it.
const char* short_usage_text() {
    return "usage: ulba COMMAND [OPTIONS] ARCHIVE [NAME...]\n"
           "       ulba scan [OPTIONS] IMAGE...\n"
           "commands: a (add), l (list), t (test), x (extract), p (print), d (delete), scan\n"
           "'ulba --help' tells the options and gives examples.\n";
}

// The full help text, one literal joined from its lines by the compiler. Nothing ties it to
// COMMANDS, LONG_OPTIONS, options_of or the lists of formats and filters, so a change to any of
// them has to be carried over by hand, including which commands an option is said to apply to.
const char* usage_text() {
    return "usage: ulba COMMAND [OPTIONS] ARCHIVE [NAME...]\n"
           "       ulba scan [OPTIONS] IMAGE...\n"
           "       ulba mount [OPTIONS] ARCHIVE|IMAGE DIR\n"
           "\n"
           "commands:\n"
           "  a, add      add the files NAME... to ARCHIVE (made when there is none); @OTHER\n"
           "              adds the files of another program's archive (zip, tar, 7z, ...)\n"
           "  l, list     list the entries (no file is written)\n"
           "  t, test     decode and verify the entries (no file is written)\n"
           "  x, extract  write the entries into the current directory, or into -C DIR\n"
           "  p, print    write the entries' bytes to standard output\n"
           "  d, delete   take the entries NAME... out of ARCHIVE\n"
           "  scan        find every archive inside the files IMAGE... (disk images, devices)\n"
           "  mount       show ARCHIVE's entries as read-only files in DIR, or each archive\n"
           "              found in IMAGE as a folder; fusermount3 -u DIR unmounts it\n"
           "\n"
           "For l, t, x, p and d, NAME... are patterns (*, ?, [...], without regard to case) that\n"
           "select entries; ARCHIVE - reads standard input. ARCHIVE.ulb is tried when ARCHIVE\n"
           "does not exist and its last component holds no '.'.\n"
           "\n"
           "options:\n"
           "  -f, --force          replace what is in the way: x, scan: existing files (and x\n"
           "                       --to's OUT); a, d: an archive's other hard links\n"
           "      --new            a: start from an empty archive even when one exists (the\n"
           "                       way to start over; -v says how many entries it dropped)\n"
           "  -r, --recursive      a: store the files below directories NAME...\n"
           "  -L, --dereference    a: with -r, follow symbolic links\n"
           "  -k, --keep-going     a: skip what cannot be added, with a warning (without it,\n"
           "                       each such file is named and nothing is written)\n"
           "  -T, --files-from F   a: more files to store, one a line in F (- standard input)\n"
           "      --null           a: with -T, the names are separated by NULs, not lines\n"
           "      --break-links    a, d: update an archive that has other hard links (they\n"
           "                       keep the old archive)\n"
           "      --dos-names      a: make every name a unique DOS 8.3 name (an update takes a\n"
           "                       file whose bytes and time an entry has for that entry)\n"
           "  -m, --method M       a: auto (the smallest), stored, pairs or lzw\n"
           "  -1 ... -9            a: how hard to search where blocks are cut: -1 fixed cuts\n"
           "                       (fastest), -6 the default, -9 the smallest archive;\n"
           "                       x --to: the other format's compression level\n"
           "  -j, --threads N      a: coding threads; t, x, p, scan (and l --salvage): decoding\n"
           "                       threads (default: one per processor); mount: the threads\n"
           "                       that serve reads\n"
           "  -C, --directory DIR  x: write into DIR, made with its parents when missing\n"
           "  -x, --extract-to DIR scan: write each archive found as DIR/IMAGE-OFFSET.ulb\n"
           "                       (IMAGE#N-OFFSET.ulb when images of the run share a name),\n"
           "                       DIR made with its parents when missing\n"
           "      --to OUT         x: write the entries into OUT, another program's archive,\n"
           "                       of the format its name ends in (.zip, .tar, .tar.gz, .tgz,\n"
           "                       .tar.xz, .tar.zst, .tar.bz2, .7z, .cpio); - standard output\n"
           "      --format F       x --to: zip, tar, pax, ustar, 7z or cpio\n"
           "      --filter F       x --to: compress a tar or cpio with gzip, xz, zstd or bzip2\n"
           "  -q, --quiet          no progress, no line per entry, no totals; what was asked\n"
           "                       for stays (--hash lines, --json, p's bytes, l's rows)\n"
           "  -v, --verbose        l, t, x, a: offsets and block counts too; x, scan: say that\n"
           "                       DIR was made\n"
           "      --json           l, t, x, a, d, scan: one JSON document on standard output,\n"
           "                       its rows \"entries\" (x: what became of each and its file)\n"
           "      --hash [ALG]     t, x: each entry's sha256 (the default), sha1, md5 or crc32\n"
           "                       (--hash md5 or --hash=md5), as sha256sum prints them (x:\n"
           "                       named as written, so that 'sha256sum -c' in the directory\n"
           "                       checks the files)\n"
           "      --raw-names      stored names' bytes as they are, not code page 437\n"
           "      --salvage        l, t, x, p, mount: recover every intact entry of a damaged\n"
           "                       archive\n"
           "      --glued          with --salvage: archives glued one after another are expected\n"
           "      --scan           mount: one folder for each archive found, even in an archive\n"
           "      --foreground     mount: serve the mount from this process (Ctrl-C unmounts)\n"
           "      --cache SIZE     mount: decoded blocks kept for reads (64M by default)\n"
           "      --progress       a progress line on standard error even when it is no terminal\n"
           "      --no-progress    none even on a terminal (none with -q or TERM=dumb either)\n"
           "      --help           this text\n"
           "      --version        the version\n"
           "\n"
           "examples:\n"
           "  ulba a -r --dos-names dos.ulb ~/project      a tree, every name a DOS 8.3 name\n"
           "  ulba a --new notes.ulb docs/*.TXT            start over: the old entries dropped\n"
           "  ulba t --hash 'shelf/*.ulb'                  each archive's entries' SHA-256\n"
           "  ulba x --json -C out old.ulb                 what became of each entry, as JSON\n"
           "  ulba x --salvage -C out /dev/sdb             every intact entry off a damaged disk\n"
           "  ulba scan -x found floppy.img                each archive inside a disk image\n"
           "  ulba x --to games.zip GAMES.ULB              the entries into a zip\n"
           "  ulba a new.ulb @old.tar.gz                   a tarball's files into an archive\n"
           "  ulba mount floppy.img /mnt/f                 every archive of a disk image\n"
           "\n"
           "exit status: 0 success; 1 warnings only (a file kept, x --to's OUT too; scan: no\n"
           "archive found); 2 a data error (an entry INVALID or PARTIAL, damage found, a\n"
           "damaged archive found, a file x could not write: it goes on with the next, but a\n"
           "full disk stops it) or a fatal error; 7 command line; 8 memory\n";
}
