/*
 * Turns the argument vector into a WriterOptions in one pass from left to right.
 * parse_writer_arguments resets the result, handles whole-word options itself and gives clusters
 * to parse_cluster, which passes values on to parse_method or parse_threads. The index i is shared
 * by pointer, so a value taken from the next argument is not read again as an operand. No string
 * is copied: archive and files point into argv, which must outlive the options.
 */
#include "ulba/writer_options.h"

#include <cstring>

static bool parse_method(const char* text, MethodChoice* method) {
    static const struct {
        const char* name;
        MethodChoice method;
    } names[] = {{"auto", CHOOSE_AUTO}, {"stored", CHOOSE_STORED}, {"pairs", CHOOSE_PAIRS},
                 {"lzw", CHOOSE_LZW}};
    for (const auto& entry : names) {
        if (std::strcmp(text, entry.name) == 0) {
            *method = entry.method;
            return true;
        }
    }
    return false;
}

// Digits only, so a sign, a space or an empty text is refused, and *threads is written only on
// success.
static bool parse_threads(const char* text, unsigned* threads) {
    unsigned value = 0;
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Tested after each digit, so value is at most 256 before the next step and cannot wrap:
        // "300" goes 3, 30, 300 and is refused.
        if (value > MAX_CODING_THREADS) return false;
    }
    // 0 is kept to mean "not given", which run_writer replaces by the processor count.
    if (value == 0) return false;
    *threads = value;
    return true;
}

// One argument of clustered short options; *i moves past a value taken from the next one.
static status_code parse_cluster(int argc, char* const* argv, int* i, WriterOptions* options,
                                 const char** bad) {
    const char* argument = argv[*i];
    *bad = argument;
    for (const char* p = argument + 1; *p != '\0'; ++p) {
        char letter = *p;
        if (letter == 'f') {
            options->force = true;
            continue;
        }
        if (letter == 'h') {
            options->help = true;
            continue;
        }
        if (letter != 'm' && letter != 'j') return ERR_UNKNOWN_OPTION;
        // A value takes the rest of the cluster: "-fj4" gives "4", while "-j4f" gives "4f" and is
        // refused.
        const char* value = p + 1;
        if (*value == '\0') {
            if (*i + 1 >= argc) return ERR_OPTION_VALUE;
            value = argv[++*i];
            *bad = value;
        }
        bool understood = letter == 'm' ? parse_method(value, &options->method)
                                        : parse_threads(value, &options->threads);
        return understood ? STATUS_OK : ERR_OPTION_VALUE;
    }
    return STATUS_OK;
}

status_code parse_writer_arguments(int argc, char* const* argv, WriterOptions* options,
                                   const char** bad) {
    *options = WriterOptions{false, false, CHOOSE_AUTO, 0, nullptr, nullptr, 0};
    *bad = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argument, "--help") == 0) {
            options->help = true;
            continue;
        }
        // A lone "-" would name standard input or output elsewhere; here it is no file.
        if (argument[0] != '-') break;
        if (argument[1] == '-' || argument[1] == '\0') {
            *bad = argument;
            return ERR_UNKNOWN_OPTION;
        }
        if (status_code status = parse_cluster(argc, argv, &i, options, bad)) return status;
    }
    *bad = nullptr;
    if (i < argc) {
        options->archive = argv[i];
        options->files = argv + i + 1;
        // For "ulba -f a b c", i is 2 and argc 5: a is the archive and 2 files follow.
        options->file_count = static_cast<uint32_t>(argc - i - 1);
    }
    return STATUS_OK;
}
