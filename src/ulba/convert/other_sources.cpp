/*
 * Turns each "@path" source into the members of the archive it names, then feeds their bytes to a
 * writer in whatever order the plan puts them. An archive can only be read forwards, so it is gone
 * through once to list its headers and again to take the bytes. A member passed on that second way
 * but wanted later is parked in a scratch file until its turn. Listing comes first, then the
 * planned order, then one add per member in that order. The number a member has among the expanded
 * sources is its key throughout.
 */
#include "ulba/convert/other_sources.h"

#include <algorithm>

#include "front/platform/files.h"
#include "front/platform/process.h"
#include "ulba/output/messages.h"
#include "ulba/output/refusals.h"

namespace {

bool is_utf8(const std::string& text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    while (at < end) {
        unsigned c = *at++;
        // The lead byte tells how many continuation bytes follow: 0x41 none, 0xc3 one, 0xe2 two,
        // 0xf0 three. A continuation byte in lead position, such as 0x82, gives -1 and ends the
        // check.
        int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
        // 0xc0 and 0xc1 could only begin an overlong form of an ASCII character. The length test
        // keeps the loop below from reading past the end when a name stops in mid-character.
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
    // A code page 437 character takes at most three bytes in UTF-8, so a name of 10 bytes gets
    // room for 31, then shrinks to the length actually written.
    std::string text(3 * last.size() + 1, '\0');
    text.resize(ulb_name_to_utf8(text.data(), text.size(), last.data(), last.size()));
    return text;
}

const char* skipped_kind(MemberType type) {
    switch (type) {
        case MEMBER_LINK: return "a link";
        default: return "not a regular file";
    }
}

}  // namespace

OtherSources::~OtherSources() {
    for (const auto& archive : archives_) front_close(archive->copy);
    front_close(held_fd_);
}

// Puts the reader before the first member, for the listing and again for the adding. An empty path
// stands for standard input, read from its scratch copy, which must be rewound because the earlier
// pass moved its offset. If error is still 0 after a failure, it was the reader that failed and
// its own text is shown.
bool OtherSources::open(Archive& archive) {
    int error = 0;
    bool opened = archive.path.empty()
                      ? front_rewind(archive.copy, &error) && archive.reader.open_fd(archive.copy)
                      : archive.reader.open_path(archive.path);
    if (opened) return true;
    if (error != 0) {
        say_system_error("cannot read", archive.shown, error);
    } else {
        say_error("cannot read " + archive.shown + ": " + archive.reader.error());
    }
    return false;
}

// Ordinary sources and members go into one new list, so an archive's members stand where its
// "@path" stood. The strings are moved out along the way: after false, *sources is no longer
// whole.
bool OtherSources::list(std::vector<std::string>* sources, bool raw_names,
                        std::vector<MemberLook>* looks) {
    std::vector<std::string> out;
    for (std::string& source : *sources) {
        // A lone "@" and a path that really exists under a name beginning with "@" stay ordinary
        // sources.
        if (source.size() < 2 || source[0] != '@' || front_path_kind(source.c_str()) != FRONT_NONE) {
            out.push_back(std::move(source));
            continue;
        }
        if (!utf8_) {
            utf8_.emplace();
            if (!utf8_->ok()) {
                say_error("no UTF-8 locale (C.UTF-8) for the other archives' names");
                return false;
            }
        }
        auto archive = std::make_unique<Archive>();
        archive->path = source.substr(1);
        // Standard input can be read only once, while the archive is needed twice, so it is copied
        // to a scratch file first.
        if (archive->path == "-") {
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
        archives_.push_back(std::move(archive));
        if (!list_archive(static_cast<uint32_t>(archives_.size() - 1), &out, raw_names, looks))
            return false;
    }
    *sources = std::move(out);
    return true;
}

// Gives "a.zip(docs/x.txt)" for a member of a.zip, and "-(docs/x.txt)" for one from standard
// input.
std::string OtherSources::shown_member(const Member& member) const {
    const std::string& path = archives_[member.archive]->path;
    return (path.empty() ? "-(" : path + "(") + member.path + ")";
}

bool OtherSources::list_archive(uint32_t index, std::vector<std::string>* out, bool raw_names,
                                std::vector<MemberLook>* looks) {
    Archive& archive = *archives_[index];
    if (!open(archive)) return false;
    OtherMember member;
    ReadResult result;
    while ((result = archive.reader.next(&member)) == READ_OK) {
        // Every header gets a slot, skipped ones too, so that the header at position 3 is always
        // found at source_at[2]. read_to relies on this.
        archive.source_at.push_back(NO_SOURCE);
        Member found;
        found.archive = index;
        found.position = archive.reader.position();
        found.path = member.path;
        found.mtime = member.mtime;
        std::string shown = shown_member(found);
        // A directory's files are members of their own, taken as any other: the directory
        // itself holds nothing to store, and every ordinary zip or tarball has some.
        if (member.type == MEMBER_DIRECTORY) continue;
        if (member.type != MEMBER_FILE) {
            say_warning(quoted(shown) + ": " + skipped_kind(member.type) + "; skipped");
            continue;
        }
        std::string name = planned_name(member.path, raw_names);
        if (name.empty() || name == "." || name == "..") {
            say_warning(quoted(shown) + ": names no file of its own; skipped");
            continue;
        }
        // The number is the index the name is about to take in out: after two ordinary sources,
        // the first member taken is 2. It must be read before the push_back below.
        auto source = static_cast<uint32_t>(out->size());
        archive.source_at.back() = source;
        members_.emplace(source, std::move(found));
        looks->push_back({source, std::move(name), member.size});
        out->push_back(std::move(shown));
    }
    if (result != READ_END) {
        say_error("cannot read " + archive.shown + ": " + archive.reader.error());
        return false;
    }
    // An empty file, or one of nothing but an end marker, is no archive to take anything from:
    // most likely not the file meant.
    if (archive.reader.position() == 0) say_warning(archive.shown + " holds no member");
    return true;
}

// order lists source numbers as they will be added: with {4, 2}, source 4 gets turn 0 and source 2
// turn 1. Numbers that are no archive member are passed over, and a member missing from order is
// never held.
void OtherSources::expect(const std::vector<uint32_t>& order) {
    for (uint64_t turn = 0; turn < order.size(); ++turn) {
        auto found = members_.find(order[turn]);
        if (found != members_.end()) found->second.turn = turn;
    }
}

bool OtherSources::origin(uint32_t planned, std::string* archive, std::string* member) const {
    auto found = members_.find(planned);
    if (found == members_.end()) return false;
    const std::string& path = archives_[found->second.archive]->path;
    *archive = path.empty() ? "-" : path;
    *member = found->second.path;
    return true;
}

// Reads the member the reader stands at and keeps it for its turn. A member that fails by itself
// is no error here: its result and reason are kept, and add reports them when its turn comes.
// False means that the archive or the scratch file failed.
bool OtherSources::hold(Archive& archive, Member& member) {
    ReadResult result = archive.reader.read_all(&bytes_);
    if (result == READ_FATAL) {
        say_error("cannot read " + quoted(shown_member(member)) + ": " + archive.reader.error());
        return false;
    }
    member.held = true;
    member.held_result = result;
    member.held_error = archive.reader.error();
    if (result != READ_OK) return true;
    int error = 0;
    if (held_fd_ < 0 && (held_fd_ = front_scratch_file(&error)) < 0) {
        say_system_error("cannot hold the members of", archive.shown + " in a scratch file", error);
        return false;
    }
    // Held members lie end to end in one scratch file shared by all the archives: after one of 100
    // bytes, the next starts at 100. The end moves on only once the whole member is written.
    member.held_at = held_end_;
    member.held_size = bytes_.size();
    bool copied = bytes_.each_chunk(
        [&](const uint8_t* data, size_t size) { return front_write_all(held_fd_, data, size, &error); },
        &error);
    if (!copied) {
        say_system_error("cannot hold the members of", archive.shown + " in a scratch file", error);
        return false;
    }
    held_end_ += member.held_size;
    return true;
}

// Stops right after the header at position is read, so that the next read_all gives that member's
// bytes.
bool OtherSources::read_to(Archive& archive, uint64_t position) {
    while (archive.reader.position() < position) {
        OtherMember header;
        // The end of the archive is a failure here too, since the listing did find a header at
        // this position.
        if (archive.reader.next(&header) != READ_OK) {
            say_error("cannot read " + archive.shown + ": " + archive.reader.error());
            return false;
        }
        uint32_t source = archive.source_at[archive.reader.position() - 1];
        if (source == NO_SOURCE) continue;
        Member& passed = members_.at(source);
        // With members A, B, C at turns 2, 0, 1, adding B passes A and holds it, C is then read
        // straight on, and A comes from the scratch file.
        if (passed.turn != NEVER && passed.turn > turn_ && !passed.held && !hold(archive, passed))
            return false;
    }
    return true;
}

bool OtherSources::take_held(const Member& member, int* error) {
    bytes_.clear();
    constexpr size_t CHUNK = size_t{1} << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[CHUNK]);
    for (uint64_t done = 0; done < member.held_size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, member.held_size - done));
        if (!front_read_at(held_fd_, buffer.get(), n, member.held_at + done, error) ||
            !bytes_.append(buffer.get(), n, error))
            return false;
        done += n;
    }
    return true;
}

// planned must be the number of a listed member. Returns MEMBER_FAILED or MEMBER_SKIPPED with the
// message already given, or else the writer's own status.
int OtherSources::add(ulb_writer* writer, uint32_t planned, const PlannedEntry& entry,
                      bool keep_going) {
    Member& member = members_.at(planned);
    if (member.turn != NEVER) turn_ = member.turn;
    Archive& archive = *archives_[member.archive];
    ReadResult result;
    std::string reason;
    if (member.held) {
        result = member.held_result;
        reason = member.held_error;
        int error = 0;
        if (result == READ_OK && !take_held(member, &error)) {
            say_system_error("cannot read back", quoted(entry.path), error);
            return MEMBER_FAILED;
        }
    } else {
        // The listing read the archive to its end; so it is read again once, from its start,
        // members needed later held on the way. Only a member never expected is read again.
        if ((!archive.adding || archive.reader.position() >= member.position) && !open(archive))
            return MEMBER_FAILED;
        archive.adding = true;
        if (!read_to(archive, member.position)) return MEMBER_FAILED;
        result = archive.reader.read_all(&bytes_);
        reason = archive.reader.error();
    }
    std::string refusal;
    if (result == READ_FATAL) {
        say_error("cannot read " + quoted(entry.path) + ": " + reason);
        return MEMBER_FAILED;
    }
    if (result == READ_MEMBER_FAILED) {
        refusal = reason;
    } else if (result == READ_TOO_LARGE) {
        refusal = refusal_text(ULB_E_TOO_LARGE);
    }
    // Settled before the writer hears of the entry, so a skipped member leaves no half-written
    // entry behind.
    if (!refusal.empty()) {
        if (!keep_going) {
            say_error(quoted(entry.path) + ": " + refusal);
            return MEMBER_FAILED;
        }
        say_warning(quoted(entry.path) + ": " + refusal + "; skipped");
        return MEMBER_SKIPPED;
    }
    // The stored name comes with a length, while the writer is given a C string, so the copy
    // supplies the terminator.
    std::string stored(reinterpret_cast<const char*>(entry.stored), entry.stored_length);
    int status = ulb_writer_begin_entry(writer, stored.c_str(), member.mtime);
    if (status != ULB_OK) return status;
    int error = 0;
    bytes_.each_chunk(
        [&](const uint8_t* data, size_t size) {
            return (status = ulb_writer_write(writer, data, size)) == ULB_OK;
        },
        &error);
    // Two things can go wrong in the copy: error tells of reading the spool, status of the writer.
    // The entry is ended only if neither did.
    if (error != 0) {
        say_system_error("cannot read back", quoted(entry.path), error);
        return MEMBER_FAILED;
    }
    return status == ULB_OK ? ulb_writer_end_entry(writer) : status;
}
