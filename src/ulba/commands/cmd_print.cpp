// p: the decoded bytes of every selected entry on standard output, in archive order.
#include "front/platform/console.h"
#include "front/platform/files.h"
#include "front/platform/process.h"
#include "ulba/commands/archive_session.h"
#include "ulba/commands/commands.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/messages.h"

void run_print(const Options& options) {
    Selection selection = make_selection(options.names);
    std::unique_ptr<ArchiveSession> session = open_session(options, selection, options.threads);
    if (!session) return;
    // `ulba p a.ulb >> a.ulb` would grow the archive while it is read, as cat refuses to.
    if (session->path != "-" && front_stdout_is_file(session->path.c_str()))
        return say_error(session->shown + ": input file is output file");
    const ulb_entry* entry = nullptr;
    bool whole = false;
    while (walk_next(*session, {options.quiet, true, false}, &entry, &whole)) {
        const void* data;
        size_t size;
        int status;
        bool written = true;
        while ((status = ulb_reader_read(session->reader, &data, &size)) == ULB_OK) {
            if (!platform_write_stdout_data(data, size)) {
                say_system_error("cannot write", "standard output", front_error());
                written = false;
                break;
            }
        }
        if (!written) return;
        if (status != ULB_END) {
            report_fault(*session);
            return;
        }
        if (entry->valid != 1)
            warn_invalid(*entry, entry_shown(*entry, options.raw_names), session->shown);
    }
    walk_end(*session, whole);
}
