/*
 * Settles which archive format and which compression filter an output gets, from the option words
 * or else from the ending of its name. Three constant tables hold the known words and endings, and
 * choose_output_kind() combines them and turns down pairs that do not go together.
 */
#include "ulba/convert/output_kind.h"

#include <cstring>
#include <strings.h>

namespace {

// Searched both ways: by word in format_named(), by value in format_word().
const struct {
    const char* word;
    OtherFormat format;
} FORMATS[] = {{"zip", FORMAT_ZIP}, {"tar", FORMAT_TAR},  {"pax", FORMAT_PAX},
               {"ustar", FORMAT_USTAR}, {"7z", FORMAT_7Z}, {"cpio", FORMAT_CPIO}};

const struct {
    const char* word;
    OtherFilter filter;
} FILTERS[] = {{"gzip", FILTER_GZIP}, {"xz", FILTER_XZ}, {"zstd", FILTER_ZSTD},
               {"bzip2", FILTER_BZIP2}};

// Longer endings before the shorter ones they end with.
const struct {
    const char* ending;
    // No ending stands for pax or ustar, so those two are reached only by naming the format.
    OutputKind kind;
} ENDINGS[] = {
    {".tar.gz", {FORMAT_TAR, FILTER_GZIP}},   {".tgz", {FORMAT_TAR, FILTER_GZIP}},
    {".tar.xz", {FORMAT_TAR, FILTER_XZ}},     {".txz", {FORMAT_TAR, FILTER_XZ}},
    {".tar.zst", {FORMAT_TAR, FILTER_ZSTD}},  {".tar.bz2", {FORMAT_TAR, FILTER_BZIP2}},
    {".tbz2", {FORMAT_TAR, FILTER_BZIP2}},    {".tar", {FORMAT_TAR, FILTER_NONE}},
    {".zip", {FORMAT_ZIP, FILTER_NONE}},      {".7z", {FORMAT_7Z, FILTER_NONE}},
    {".cpio", {FORMAT_CPIO, FILTER_NONE}},
};

bool ends_with_folded(const std::string& text, const char* ending) {
    size_t length = std::strlen(ending);
    // The text must be longer than the ending, so "a.ZIP" matches ".zip" but a bare ".zip" does
    // not. The same test keeps the pointer inside the text.
    return text.size() > length && strcasecmp(text.c_str() + text.size() - length, ending) == 0;
}

}  // namespace

// Exact and case-sensitive, unlike the endings: "ZIP" gives FORMAT_NONE.
OtherFormat format_named(const std::string& word) {
    for (const auto& f : FORMATS) {
        if (word == f.word) return f.format;
    }
    return FORMAT_NONE;
}

bool filter_named(const std::string& word, OtherFilter* filter) {
    for (const auto& f : FILTERS) {
        if (word == f.word) {
            *filter = f.filter;
            return true;
        }
    }
    // *filter keeps the value it had.
    return false;
}

const char* format_word(OtherFormat format) {
    for (const auto& f : FORMATS) {
        if (f.format == format) return f.word;
    }
    return "?";
}

bool choose_output_kind(const std::string& out, const std::string& format,
                        const std::string& filter, OutputKind* kind, std::string* problem) {
    *kind = {};
    // A given format sets the name aside altogether: "b.tar.gz" with the format cpio starts with
    // no filter, not with gzip.
    if (!format.empty()) {
        kind->format = format_named(format);
    } else {
        for (const auto& e : ENDINGS) {
            if (ends_with_folded(out, e.ending)) {
                *kind = e.kind;
                break;
            }
        }
    }
    if (kind->format == FORMAT_NONE) {
        *problem = out == "-" ? "--to - needs --format (zip, tar, pax, ustar, 7z or cpio)"
                              : "cannot tell the format of '" + out +
                                    "' from its name (--format zip, tar, pax, ustar, 7z or cpio)";
        return false;
    }
    // Replaces a filter that the ending brought: "b.tar.gz" with the filter xz becomes a tar in
    // xz.
    if (!filter.empty()) filter_named(filter, &kind->filter);
    // Tested last, when format and filter are both settled. The table pairs zip and 7z with no
    // filter, so only an explicit one can fail here.
    if (kind->filter != FILTER_NONE && (kind->format == FORMAT_ZIP || kind->format == FORMAT_7Z)) {
        *problem = std::string("--filter does not apply to ") + format_word(kind->format) +
                   " (it compresses its entries itself)";
        return false;
    }
    return true;
}
