// Which other program's format x --to writes: told by --format and --filter, or by the name's
// ending.
#pragma once
#include <cstdint>
#include <string>

enum OtherFormat : uint8_t { FORMAT_NONE, FORMAT_ZIP, FORMAT_TAR, FORMAT_PAX, FORMAT_USTAR,
                             FORMAT_7Z, FORMAT_CPIO };
enum OtherFilter : uint8_t { FILTER_NONE, FILTER_GZIP, FILTER_XZ, FILTER_ZSTD, FILTER_BZIP2 };

struct OutputKind {
    OtherFormat format = FORMAT_NONE;
    OtherFilter filter = FILTER_NONE;
};

// "zip", "tar", ... as --format names them; FORMAT_NONE for any other word.
OtherFormat format_named(const std::string& word);
// "gzip", "xz", ...; false for any other word.
bool filter_named(const std::string& word, OtherFilter* filter);
const char* format_word(OtherFormat format);

// The kind of OUT: --format and --filter when given, else what the name's ending says
// (".zip", ".tar.gz", ".tgz", ... without regard to case). False with *problem when neither
// tells the format, or a filter is asked of a format that compresses its entries itself.
bool choose_output_kind(const std::string& out, const std::string& format,
                        const std::string& filter, OutputKind* kind, std::string* problem);
