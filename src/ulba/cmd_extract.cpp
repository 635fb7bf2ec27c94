// x: every selected entry written as a file of the target directory, under the last component
// of its name. A file is made nameless (or under a temporary name) and named only when its last
// block is in, so an interrupted run leaves no partial file under an entry's name.
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "ulb/format/dos_datetime.h"
#include "ulba/commands.h"
#include "ulba/entry_check.h"
#include "ulba/entry_names.h"
#include "ulba/archive_walk.h"
#include "ulba/messages.h"

namespace {

class ExtractVisitor final : public EntryVisitor {
public:
    ExtractVisitor(const Options& options, const ArchiveSession& session, FileHandle directory)
        : options_(options), session_(session), directory_(directory) {}

    EntryAction begin(const UlbEntry& entry) override {
        shown_ = entry_shown_name(entry, options_.raw_names);
        name_ = entry_file_name(entry, options_.raw_names);
        if (name_.empty()) {
            say_warning("'" + shown_ + "' names no file of its own; skipped");
            ++tally_.skipped;
            return ENTRY_SKIP;
        }
        // Looked at first so that a kept file costs no decoding; the commit looks again.
        if (!options_.force && platform_path_kind_at(directory_, name_.c_str()) != PATH_NONE) {
            say_warning(quoted(path_of_file()) + " exists; kept (-f replaces it)");
            ++tally_.kept;
            return ENTRY_SKIP;
        }
        if (!platform_begin_file(directory_, &pending_)) {
            say_system_error("cannot create", quoted(path_of_file()), platform_error());
            return ENTRY_STOP;
        }
        writing_ = true;
        return ENTRY_DECODE;
    }

    // Blocks are gathered into writes of up to WRITE_SIZE bytes: the cut search makes blocks
    // of 2500 bytes and up, and one write each cost the writing thread more than its decoding.
    status_code bytes(const uint8_t* data, uint16_t length) override {
        if (held_ + length > WRITE_SIZE && !flush()) return ERR_WRITE_OUTPUT;
        std::memcpy(buffer_.get() + held_, data, length);
        held_ += length;
        return STATUS_OK;
    }

    bool end(const UlbEntry& entry, bool complete) override {
        if (!writing_) return true;
        if (!complete) {
            abandon();
            return true;
        }
        // A failed write stops the run here as it would have stopped it at the block.
        if (!flush()) return false;
        writing_ = false;
        if (!platform_set_handle_time(pending_.file, dos_local_time(entry.date_time)))
            say_warning("cannot set the time of " + quoted(path_of_file()));
        switch (platform_commit_file(directory_, &pending_, name_.c_str(), options_.force,
                                     session_.reader.identity)) {
            case COMMIT_DONE: break;
            case COMMIT_EXISTS:
                say_warning(quoted(path_of_file()) + " exists; kept" +
                            (options_.force ? "" : " (-f replaces it)"));
                ++tally_.kept;
                return true;
            case COMMIT_IS_KEEP:
                say_warning(quoted(path_of_file()) + " is the archive being read; kept");
                ++tally_.kept;
                return true;
            case COMMIT_FAILED:
                say_system_error("cannot write", quoted(path_of_file()), platform_error());
                return false;
        }
        bool valid = ulb_size_matches(entry) && ulb_checksum_matches(entry);
        tally_.add(entry, valid);
        if (!options_.quiet) say_result(verdict_line(entry, shown_, options_.verbose));
        // Its bytes are written all the same: they may be all that is left of it.
        if (!valid) warn_invalid(entry, shown_, session_.shown);
        return true;
    }

    const EntryTally& tally() const { return tally_; }

private:
    std::string path_of_file() const {
        return options_.directory.empty() ? name_ : options_.directory + "/" + name_;
    }
    void abandon() {
        held_ = 0;
        if (!writing_) return;
        platform_abandon_file(directory_, &pending_);
        writing_ = false;
    }

    bool flush() {
        size_t held = held_;
        held_ = 0;
        if (platform_write(pending_.file, buffer_.get(), held) == held) return true;
        say_system_error("cannot write", quoted(path_of_file()), platform_error());
        abandon();
        return false;
    }

    static constexpr size_t WRITE_SIZE = 64 * 1024;

    const Options& options_;
    const ArchiveSession& session_;
    FileHandle directory_;
    PendingFile pending_{};
    bool writing_ = false;
    std::unique_ptr<uint8_t[]> buffer_ = std::make_unique<uint8_t[]>(WRITE_SIZE);
    size_t held_ = 0;  // bytes of the entry in buffer_, not yet written
    std::string shown_;
    std::string name_;
    EntryTally tally_;
};

}  // namespace

void run_extract(const Options& options) {
    FileHandle directory = platform_current_directory();
    if (!options.directory.empty()) {
        directory = platform_open_directory(options.directory.c_str());
        if (directory == NO_FILE) {
            say_system_error("cannot open directory", quoted(options.directory), platform_error());
            return;
        }
    }
    std::unique_ptr<ArchiveSession> session = open_session(options);
    if (session) {
        Selection selection = make_selection(options.names);
        ExtractVisitor visitor(options, *session, directory);
        std::vector<DamageRange> damage;
        bool whole = walk_archive(*session, selection, options.raw_names, visitor,
                                  {options.quiet, false, false, true}, &damage);
        close_session(*session);
        if (!options.quiet && whole) say_result(tally_line("extracted", visitor.tally()));
    }
    if (!options.directory.empty()) platform_close(directory);
}
