/*
 * Turns the members of other archives into planned sources and later writes them into a ulb
 * archive. list() has to come first: it walks each archive's headers and records in members_,
 * under the member's index in the rewritten source list, which archive it is in and at which
 * reader position. add() looks that record up, winds the same reader on to the position and spools
 * the bytes into bytes_ before it begins an entry in the writer. Since each archive is read twice,
 * standard input is first copied to a scratch file.
 */
#include "ulba/convert/other_sources.h"

#include "front/platform/files.h"
#include "front/platform/process.h"
#include "ulba/output/messages.h"
#include "ulba/output/refusals.h"

namespace {

// Each lead byte tells how many continuation bytes must follow. 0xc3 0xa9 passes: 0xc3 >> 5 is 6,
// so one more byte is due, and 0xa9 & 0xc0 is 0x80. A lone 0x82, é in code page 437, matches no
// lead pattern and fails.
bool is_utf8(const std::string& text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    while (at < end) {
        unsigned c = *at++;
        int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
        // 0xc0 and 0xc1 could only spell ASCII in two bytes, which UTF-8 forbids. The length test
        // keeps the loop below from reading past the end when a sequence is cut short.
        if (more < 0 || (more == 1 && c < 0xc2) || end - at < more) return false;
        for (int i = 0; i < more; ++i) {
            if ((*at++ & 0xc0) != 0x80) return false;
        }
    }
    return true;
}

// The name a member is planned by: its last component as UTF-8. Names that are no UTF-8 are
// taken as code page 437, which is what the DOS archivers wrote (a PKZIP name without the
// UTF-8 flag): libarchive hands such bytes on as they are.
std::string planned_name(const std::string& path, bool raw_names) {
    std::string last = entry_name_of(path);
    if (raw_names || is_utf8(last)) return last;
    // No code page 437 character takes more than three bytes in UTF-8, so an 8-byte name gets 25
    // bytes of room; the resize then cuts the text to the length the conversion returns.
    std::string text(3 * last.size() + 1, '\0');
    text.resize(ulb_name_to_utf8(text.data(), text.size(), last.data(), last.size()));
    return text;
}

const char* skipped_kind(MemberType type) {
    switch (type) {
        case MEMBER_DIRECTORY: return "a directory";
        case MEMBER_LINK: return "a link";
        default: return "not a regular file";
    }
}

}  // namespace

OtherSources::~OtherSources() {
    // copy is still -1 for an archive opened by path, so front_close has to accept that.
    for (const auto& archive : archives_) front_close(archive->copy);
}

// Puts the reader at the archive's start, for the listing and again whenever add() has to go back.
bool OtherSources::open(Archive& archive) {
    int error = 0;
    // The scratch file's offset is wherever the copying or the last reading left it, hence the
    // rewind before its descriptor is read again.
    bool opened = archive.path.empty()
                      ? front_rewind(archive.copy, &error) && archive.reader.open_fd(archive.copy)
                      : archive.reader.open_path(archive.path);
    archive.open = opened;
    if (opened) return true;
    // Only front_rewind is given error, so zero here means that the reader failed and holds the
    // reason itself.
    if (error != 0) {
        say_system_error("cannot read", archive.shown, error);
    } else {
        say_error("cannot read " + archive.shown + ": " + archive.reader.error());
    }
    return false;
}

bool OtherSources::list(std::vector<std::string>* sources, bool raw_names,
                        std::vector<MemberLook>* looks) {
    // Plain sources are moved out of *sources as the loop goes, so after a false return the caller
    // must not use that list.
    std::vector<std::string> out;
    for (std::string& source : *sources) {
        // The size test leaves a lone "@" as an ordinary source.
        if (source.size() < 2 || source[0] != '@' || front_path_kind(source.c_str()) != FRONT_NONE) {
            out.push_back(std::move(source));
            continue;
        }
        // Set up at the first archive and kept as a member, so that it outlasts this call and
        // still stands during add().
        if (!utf8_) {
            utf8_.emplace();
            if (!utf8_->ok()) {
                say_error("no UTF-8 locale (C.UTF-8) for the other archives' names");
                return false;
            }
        }
        auto archive = std::make_unique<Archive>();
        archive->path = source.substr(1);
        if (archive->path == "-") {
            // From here on an empty path is the mark of standard input, which open(),
            // list_archive() and origin() test for.
            archive->path.clear();
            archive->shown = "standard input";
            int error = 0;
            if ((archive->copy = front_scratch_file(&error)) < 0 ||
                !front_copy_stdin(archive->copy, &error)) {
                say_system_error("cannot read", archive->shown, error);
                return false;
            }
        } else {
            archive->shown = quoted(archive->path);
        }
        // Stored before it is listed, because list_archive() finds it by index. Members keep that
        // index, so archives_ may only grow at its end.
        archives_.push_back(std::move(archive));
        if (!list_archive(static_cast<uint32_t>(archives_.size() - 1), &out, raw_names, looks))
            return false;
    }
    *sources = std::move(out);
    return true;
}

// Appends one source for each accepted member. With two sources already in *out and an archive
// x.zip holding d/ and d/a.txt, the directory is skipped with a warning and the file becomes
// source 2, shown as x.zip(d/a.txt) and planned as a.txt.
bool OtherSources::list_archive(uint32_t index, std::vector<std::string>* out, bool raw_names,
                                std::vector<MemberLook>* looks) {
    Archive& archive = *archives_[index];
    if (!open(archive)) return false;
    std::string prefix = archive.path.empty() ? "-(" : archive.path + "(";
    OtherMember member;
    ReadResult result;
    while ((result = archive.reader.next(&member)) == READ_OK) {
        std::string shown = prefix + member.path + ")";
        if (member.type != MEMBER_FILE) {
            say_warning(quoted(shown) + ": " + skipped_kind(member.type) + "; skipped");
            continue;
        }
        std::string name = planned_name(member.path, raw_names);
        if (name.empty() || name == "." || name == "..") {
            say_warning(quoted(shown) + ": names no file of its own; skipped");
            continue;
        }
        // Taken before the push_back below, so it is the index the new source will have; members_
        // and *looks both rely on it.
        auto source = static_cast<uint32_t>(out->size());
        members_.emplace(source, Member{index, archive.reader.position(), member.path});
        looks->push_back({source, std::move(name), member.size});
        out->push_back(std::move(shown));
    }
    if (result == READ_END) return true;
    say_error("cannot read " + archive.shown + ": " + archive.reader.error());
    return false;
}

// A source without a record is a plain one; the two output strings are then left untouched.
bool OtherSources::origin(uint32_t planned, std::string* archive, std::string* member) const {
    auto found = members_.find(planned);
    if (found == members_.end()) return false;
    const std::string& path = archives_[found->second.archive]->path;
    *archive = path.empty() ? "-" : path;
    *member = found->second.path;
    return true;
}

// planned must be an index that list() recorded, as at() throws for any other.
int OtherSources::add(ulb_writer* writer, uint32_t planned, const PlannedEntry& entry,
                      bool keep_going) {
    const Member& member = members_.at(planned);
    Archive& archive = *archives_[member.archive];
    // Members come in the archive's order, except where an update puts one in the place of the
    // entry it replaces: then the archive is read again from its start.
    if ((!archive.open || archive.reader.position() >= member.position) && !open(archive))
        return MEMBER_FAILED;
    OtherMember header{};
    // Leaves header describing the wanted member, whose time is used below. A reader already at
    // that position has its header behind it, which is why equality also reopens the archive
    // above.
    while (archive.reader.position() < member.position) {
        if (archive.reader.next(&header) != READ_OK) {
            say_error("cannot read " + archive.shown + ": " + archive.reader.error());
            return MEMBER_FAILED;
        }
    }
    // The whole member is read before the writer hears of it, so one that fails can be skipped
    // without leaving a half-written entry.
    ReadResult result = archive.reader.read_all(&bytes_);
    std::string refusal;
    // A fatal error ends the run even with keep_going, unlike a failure of this member alone.
    if (result == READ_FATAL) {
        say_error("cannot read " + quoted(entry.path) + ": " + archive.reader.error());
        return MEMBER_FAILED;
    }
    if (result == READ_MEMBER_FAILED) {
        refusal = archive.reader.error();
    } else if (bytes_.size() > UINT32_MAX) {
        refusal = refusal_text(ULB_E_TOO_LARGE);
    }
    if (!refusal.empty()) {
        if (!keep_going) {
            say_error(quoted(entry.path) + ": " + refusal);
            return MEMBER_FAILED;
        }
        say_warning(quoted(entry.path) + ": " + refusal + "; skipped");
        return MEMBER_SKIPPED;
    }
    // The stored name comes as bytes with a length; the copy gives the writer a terminated string.
    std::string stored(reinterpret_cast<const char*>(entry.stored), entry.stored_length);
    int status = ulb_writer_begin_entry(writer, stored.c_str(), header.mtime);
    if (status != ULB_OK) return status;
    int error = 0;
    // Two failures can stop this loop: the writer's lands in status and the spool's in error, so
    // the call's own result is not needed.
    bytes_.each_chunk(
        [&](const uint8_t* data, size_t size) {
            return (status = ulb_writer_write(writer, data, size)) == ULB_OK;
        },
        &error);
    if (error != 0) {
        say_system_error("cannot read back", quoted(entry.path), error);
        return MEMBER_FAILED;
    }
    // The entry is ended only when every chunk was accepted; otherwise the writer's first bad
    // status goes back to the caller.
    return status == ULB_OK ? ulb_writer_end_entry(writer) : status;
}
