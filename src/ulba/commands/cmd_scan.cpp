// scan: every archive inside a disk image, a device or any file, found by the salvage walk and
// told one a line as it is found; -x DIR writes each one's exact bytes beside the others.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "front/platform/files.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/commands/commands.h"
#include "ulba/commands/output_directory.h"
#include "ulba/commands/scan_names.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/json_text.h"
#include "ulba/output/messages.h"
#include "ulba/output/progress.h"

namespace {

// Damaged archives have no counter: they are archives less whole, which cannot fall below zero
// because scan_image raises whole only together with archives.
struct ScanTally {
    uint64_t archives = 0;
    uint64_t whole = 0;
};

// What the files found in each image of the run begin with: the image's own name, so that the
// files of several images can share a directory, and where two images of the run share that
// name ("a/disk.img c/disk.img"), each of those names with its place in the run ("disk.img#2"),
// so that the second never takes the first one's files. A name with its place can be another
// image's own name ("disk.img#2" beside two "disk.img"): that image then takes its place too,
// until no two are alike. Names with their places never meet, for the place is the digits
// after the last '#' and no two images have one place; and since an offset is digits after the
// last '-', "PREFIX-OFFSET.ulb" names one prefix and one offset: no two images' files collide.
std::vector<std::string> saved_prefixes(const std::vector<std::string>& images) {
    std::vector<std::string> prefixes;
    for (const std::string& image : images) prefixes.push_back(image_base(image));
    std::vector<bool> placed(images.size(), false);
    for (bool changed = true; changed;) {
        changed = false;
        std::map<std::string, size_t> count;
        for (const std::string& prefix : prefixes) ++count[prefix];
        for (size_t i = 0; i < images.size(); ++i) {
            if (placed[i] || count[prefixes[i]] < 2) continue;
            prefixes[i].push_back('#');
            prefixes[i].append(std::to_string(i + 1));
            placed[i] = true;
            changed = true;
        }
    }
    return prefixes;
}

// Found shorter than its length field says, an archive either runs past the end of the image
// (image_size: ULB_SIZE_UNKNOWN while a stream's end is not seen) or has bytes the search found
// no entry in after its last entry: the words tell which.
std::string state_text(const ulb_scanned& found, uint64_t image_size) {
    if (found.whole) return "whole";
    if (!found.header) return "no header";
    char text[128];
    if (found.length >= found.archive_length) return "damaged";
    if (image_size != ULB_SIZE_UNKNOWN && found.offset + found.archive_length > image_size) {
        std::snprintf(text, sizeof text, "damaged (the image ends %" PRIu64 " bytes into its %" PRIu32 ")",
                      image_size - found.offset, found.archive_length);
    } else {
        std::snprintf(text, sizeof text, "damaged (no entry found in its last %" PRIu64 " of %" PRIu32 " bytes)",
                      found.archive_length - found.length, found.archive_length);
    }
    return text;
}

std::string row_line(const ulb_scanned& found, uint64_t image_size, const std::string& saved) {
    char text[96];
    std::snprintf(text, sizeof text, "%12" PRIu64 " %12" PRIu64 " %8" PRIu64 "  ", found.offset,
                  found.length, found.entries);
    std::string line = text + state_text(found, image_size);
    if (!saved.empty()) line += "  -> " + quoted(saved);
    return line + "\n";
}

std::string json_row(const ulb_scanned& found, const std::string& saved) {
    std::string out = "{\"offset\": " + std::to_string(found.offset) +
                      ", \"length\": " + std::to_string(found.length) +
                      ", \"entries\": " + std::to_string(found.entries) +
                      ", \"whole\": " + (found.whole ? "true" : "false") +
                      ", \"header\": " + (found.header ? "true" : "false") +
                      ", \"archive_length\": " + std::to_string(found.archive_length) +
                      ", \"damaged\": " + std::to_string(found.damaged);
    // The key is left out both when no directory was given and when the save failed, since saved
    // is empty in either case.
    if (!saved.empty()) out += ", \"file\": " + json_string(saved);
    return out + "}";
}

// The found archive's bytes as a file of the directory; the path it has there, or "" when it
// could not be written (said).
std::string save_found(const Options& options, ulb_reader* reader, int* directory,
                       const std::string& prefix, const ulb_scanned& found) {
    // Made now where no image was there to be searched when the run began.
    if (*directory < 0) *directory = open_output_directory(options.directory, options.verbose && !options.quiet);
    if (*directory < 0) return {};
    std::string name = saved_name(prefix, found.offset);
    std::string path = options.directory + "/" + name;
    int status = ulb_reader_save_range(reader, *directory, name.c_str(), found.offset, found.length,
                                       options.force ? ULB_EXTRACT_REPLACE : 0u);
    if (status == ULB_OK) return path;
    const ulb_fault& fault = *ulb_reader_fault(reader);
    if (status == ULB_E_EXISTS) {
        say_warning(quoted(path) + " exists; kept" + (options.force ? "" : " (-f replaces it)"));
    } else if (status == ULB_E_MEMORY) {
        say_out_of_memory();
    } else {
        say_system_error(fault.what, quoted(path), fault.system_error);
    }
    return {};
}

void say_reader_failure(ulb_reader* reader, int status, const std::string& shown) {
    const ulb_fault& fault = *ulb_reader_fault(reader);
    if (status == ULB_E_MEMORY) return say_out_of_memory();
    // A read failure without a system error falls through to the last message, which takes the
    // reader's own text.
    if ((status == ULB_E_OPEN || status == ULB_E_READ) && fault.system_error != 0)
        return say_system_error(status == ULB_E_OPEN ? "cannot open" : "cannot read", shown,
                                fault.system_error);
    if (status == ULB_E_READ || status == ULB_E_TRUNCATED || status == ULB_E_FORMAT)
        set_error_offset(fault.offset);
    say_error(shown + ": " + ulb_reader_error(reader));
}

// Closes the array and the object that scan_image opens, so every return after that opening must
// pass through here exactly once. A failure has to be said before the call, or the error object
// misses it.
void finish_json(const Options& options, const ScanTally& tally) {
    if (!options.json) return;
    std::string out = "], \"totals\": {\"archives\": " + std::to_string(tally.archives) +
                      ", \"whole\": " + std::to_string(tally.whole) +
                      ", \"damaged\": " + std::to_string(tally.archives - tally.whole) + "}";
    if (run_error().status != 0) out += ", \"error\": " + json_error_object();
    say_result(out + "}\n");
}

// The search's word on how far it has got, ten times a second, however long no archive comes:
// the progress line, and a stop once an interrupt came.
int scanning_progress(void* context, uint64_t done, uint64_t total) {
    progress_update(*static_cast<Progress*>(context), done);
    return stop_when_interrupted(nullptr, done, total);
}

void scan_image(const Options& options, const std::string& image, const std::string& prefix,
                int* directory) {
    std::string shown = image == "-" ? "standard input" : quoted(image);
    // The document begins before the image is opened, so that a failure to open it is said
    // in a document of the same shape.
    if (options.json) say_result("{\"image\": " + json_string(image) + ", \"archives\": [");
    ScanTally tally;
    ulb_reader* reader = ulb_reader_new();
    if (reader == nullptr) {
        say_out_of_memory();
        return finish_json(options, tally);
    }
    ulb_reader_set_threads(reader, options.threads);
    ulb_reader_set_salvage(reader, 1);
    ulb_reader_set_temporary_name_fn(reader, remove_on_signal, nullptr);
    // "-" is standard input, searched in a scratch copy as salvage searches any stream.
    int status = image == "-" ? ulb_reader_open_fd(reader, 0) : ulb_reader_open_path(reader, image.c_str());
    if (status != ULB_OK) {
        say_reader_failure(reader, status, shown);
        ulb_reader_free(reader);
        return finish_json(options, tally);
    }
    Progress progress{};
    uint64_t size = ulb_reader_file_size(reader);
    progress_start(progress, size == ULB_SIZE_UNKNOWN ? 0 : size);
    progress_name(progress, shown_text(image));
    ulb_reader_set_progress_fn(reader, scanning_progress, &progress);
    if (!options.json && !options.quiet) say_result("      Offset       Length  Entries  State\n");
    ulb_scanned found{};
    while ((status = ulb_reader_scan(reader, &found)) == ULB_OK) {
        std::string saved;
        if (!options.directory.empty()) {
            progress_interrupt();
            saved = save_found(options, reader, directory, prefix, found);
        }
        if (options.json) {
            say_result((tally.archives > 0 ? ", " : "") + json_row(found, saved));
        } else if (!options.quiet) {
            progress_interrupt();
            say_result(row_line(found, ulb_reader_file_size(reader), saved));
        }
        ++tally.archives;
        if (found.whole) ++tally.whole;
    }
    progress_end(progress);
    if (status != ULB_END) say_reader_failure(reader, status, shown);
    ulb_reader_free(reader);
    if (tally.archives > tally.whole) raise_exit_status(EXIT_DATA_ERROR);
    finish_json(options, tally);
    if (status != ULB_END) return;
    if (tally.archives == 0) return say_warning("no archive found in " + shown);
    if (options.json || options.quiet) return;
    std::string total = std::to_string(tally.archives) +
                        (tally.archives == 1 ? " archive" : " archives") + " in " + shown + ": " +
                        std::to_string(tally.whole) + " whole";
    if (tally.archives > tally.whole)
        total += ", " + std::to_string(tally.archives - tally.whole) + " damaged";
    say_result(total + "\n");
}

}  // namespace

void run_scan(const Options& options) {
    std::vector<std::string> images{options.archive};
    images.insert(images.end(), options.names.begin(), options.names.end());
    // DIR is made before the search, so that a path that is no directory stops the run at
    // once, but only when an image is there to be searched: a mistyped image leaves nothing.
    bool any_image = false;
    for (const std::string& image : images)
        any_image = any_image || image == "-" || front_path_kind(image.c_str()) != FRONT_NONE;
    int directory = -1;
    if (!options.directory.empty() && any_image) {
        directory = open_output_directory(options.directory, options.verbose && !options.quiet);
        if (directory < 0) return;
    }
    const std::vector<std::string> prefixes = saved_prefixes(images);
    bool headed = images.size() > 1 && !options.json && !options.quiet;
    int worst = take_exit_status();
    for (size_t i = 0; i < images.size(); ++i) {
        if (headed) {
            if (i > 0) say_result("\n");
            say_result("image " + quoted(images[i]) + "\n");
        }
        begin_archive_run();
        scan_image(options, images[i], prefixes[i], &directory);
        int status = take_exit_status();
        if (status > worst) worst = status;
    }
    raise_exit_status(worst);
    if (directory >= 0) front_close(directory);
}
