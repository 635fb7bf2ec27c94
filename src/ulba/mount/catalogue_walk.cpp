#include "ulba/mount/catalogue_walk.h"

#include "front/platform/signal_cleanup.h"
#include "ulba/commands/scan_names.h"
#include "ulba/mount/archive_view.h"

namespace {

struct Reader {
    ulb_reader* reader = ulb_reader_new();
    ~Reader() { ulb_reader_free(reader); }
};

WalkOutcome failure(ulb_reader* reader, int status) {
    WalkOutcome outcome;
    outcome.status = status;
    const ulb_fault* fault = ulb_reader_fault(reader);
    outcome.system_error = fault != nullptr ? fault->system_error : 0;
    outcome.problem = ulb_reader_error(reader);
    return outcome;
}

// Opens a reader on the view; ULB_OK or the open's status.
int open_reader(ulb_reader* reader, const ArchiveView& view, bool salvage, unsigned threads) {
    if (reader == nullptr) return ULB_E_MEMORY;
    ulb_reader_set_threads(reader, threads);
    ulb_reader_set_salvage(reader, salvage ? 1 : 0);
    // Ctrl-C stops a long search through damage before anything is mounted.
    ulb_reader_set_progress_fn(reader, stop_when_interrupted, nullptr);
    ulb_io io = view_io(&view);
    return ulb_reader_open_io(reader, &io);
}

// Every entry of the open reader into folder; ULB_END at the end, or the error that stopped it.
// Without salvage each entry is skipped, headers only, as l reads them; salvage has read each
// one whole already.
int walk_entries(ulb_reader* reader, const ArchiveView& view, uint32_t folder, bool salvage,
                 Catalogue* catalogue) {
    const ulb_entry* entry;
    int status;
    while ((status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        if (entry->kind != ULB_KIND_ENTRY) continue;
        if (!salvage && (status = ulb_reader_skip(reader)) != ULB_OK) return status;
        add_entry(catalogue, folder, view_to_file(view, entry->offset), *entry);
    }
    return status;
}

WalkOutcome walk_image(const PinnedArchive& file, const WalkOptions& options,
                       Catalogue* catalogue) {
    std::vector<ulb_scanned> found;
    {
        Reader scanner;
        ArchiveView whole = plain_view(file.fd, 0, file.size);
        int status = open_reader(scanner.reader, whole, true, options.threads);
        // A file too short for any archive's header holds none.
        if (status == ULB_E_TRUNCATED) {
            WalkOutcome none;
            none.scanned = true;
            return none;
        }
        if (status != ULB_OK) return failure(scanner.reader, status);
        ulb_scanned one{};
        while ((status = ulb_reader_scan(scanner.reader, &one)) == ULB_OK) found.push_back(one);
        if (status != ULB_END) return failure(scanner.reader, status);
    }
    WalkOutcome outcome;
    outcome.scanned = true;
    const std::string prefix = image_base(options.image_name);
    for (const ulb_scanned& archive : found) {
        // Each archive is read on its own, behind a header of its view's: one whose header is
        // lost, or whose length field is wrong, reads as well as a whole one.
        uint64_t head = archive.header ? 4 : 0;
        uint64_t length = archive.length - head;
        std::string name = saved_name(prefix, archive.offset);
        if (length > UINT32_MAX - 4) {
            outcome.warnings.push_back(name + ": longer than an archive can be; left out");
            continue;
        }
        catalogue->folders.push_back({name, archive.offset});
        uint32_t folder = static_cast<uint32_t>(catalogue->folders.size() - 1);
        catalogue->folders.back().first = static_cast<uint32_t>(catalogue->entries.size());
        ArchiveView view = headed_view(file.fd, archive.offset + head, length);
        Reader reader;
        int status = open_reader(reader.reader, view, options.salvage, options.threads);
        if (status == ULB_OK) status = walk_entries(reader.reader, view, folder, options.salvage, catalogue);
        if (status == ULB_E_MEMORY || status == ULB_E_CANCELED) return failure(reader.reader, status);
        if (status != ULB_END)
            outcome.warnings.push_back(name + ": " + ulb_reader_error(reader.reader) +
                                       "; the entries before it are mounted (--salvage looks past it)");
    }
    return outcome;
}

}  // namespace

WalkOutcome walk_catalogue(const PinnedArchive& file, const WalkOptions& options,
                           Catalogue* catalogue) {
    WalkOutcome outcome;
    if (options.scan) {
        outcome = walk_image(file, options, catalogue);
    } else {
        // An archive is a file whose length field is its size; any other is an image, salvage
        // or not (a damaged archive whose length field is wrong is then the image's one
        // archive, found where it begins).
        ArchiveView view = plain_view(file.fd, 0, file.size);
        Reader reader;
        int status = open_reader(reader.reader, view, false, options.threads);
        bool not_archive = status == ULB_E_LENGTH || status == ULB_E_FORMAT || status == ULB_E_TRUNCATED;
        if (not_archive) {
            outcome = walk_image(file, options, catalogue);
        } else {
            if (status == ULB_OK && options.salvage) {
                ulb_reader_free(reader.reader);
                reader.reader = ulb_reader_new();
                status = open_reader(reader.reader, view, true, options.threads);
            }
            if (status == ULB_OK) status = walk_entries(reader.reader, view, NO_FOLDER, options.salvage, catalogue);
            if (status != ULB_END) return failure(reader.reader, status);
        }
    }
    if (outcome.status == ULB_OK) index_names(catalogue);
    return outcome;
}
