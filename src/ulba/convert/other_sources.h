// The @OTHER sources of a: another program's archive each (any format libarchive reads), whose
// regular files become entries planned exactly as files are, by their last name component.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "front/platform/output_file.h"
#include "ulb.h"
#include "ulba/add/entry_plan.h"
#include "ulba/convert/byte_spool.h"
#include "ulba/convert/other_reader.h"

// What OtherSources::add gives beside the writer's statuses.
inline constexpr int MEMBER_SKIPPED = 2;  // -k: the member's bytes fail; nothing written, said
inline constexpr int MEMBER_FAILED = 3;   // the run ends here, said

class OtherSources {
public:
    OtherSources() = default;
    ~OtherSources();
    OtherSources(const OtherSources&) = delete;
    OtherSources& operator=(const OtherSources&) = delete;

    // Replaces each source that names another archive ("@x.zip", or "@-" for standard input;
    // not when a file of that very name exists) by one source for each regular file in it, in
    // its order, shown as "x.zip(dir/name)"; each member that is no regular file (a directory,
    // a link, a device) or names none ("dir/..") is skipped with a warning. *looks tells the
    // plan their names and sizes. False after saying why an archive cannot be read.
    bool list(std::vector<std::string>* sources, bool raw_names, std::vector<MemberLook>* looks);

    // The planned entries, in the order add will be given them (an update's: the members that
    // replace old entries in the old archive's order, then the others). Each archive is then
    // read through once however its order differs: a member that a later turn adds is held in
    // a scratch file when the reading passes it. Without it, a member out of the archive's
    // order is found by reading the archive again from its start.
    void expect(const std::vector<uint32_t>& order);

    // Writes the planned entry's member under its stored name, with the member's time. ULB_OK,
    // MEMBER_SKIPPED (keep_going: the member failed its own check, said), MEMBER_FAILED (said),
    // or the writer's status.
    int add(ulb_writer* writer, uint32_t planned, const PlannedEntry& entry, bool keep_going);

    // Where the planned entry's member is: the other archive's path ("-" for standard input)
    // and the member's own path in it. False for a source that is no member.
    bool origin(uint32_t planned, std::string* archive, std::string* member) const;

private:
    static constexpr uint32_t NO_SOURCE = UINT32_MAX;
    static constexpr uint64_t NEVER = UINT64_MAX;

    struct Archive {
        std::string path;   // empty for standard input
        std::string shown;  // in messages: 'x.zip', or standard input
        int copy = -1;      // standard input, copied to a scratch file to be read twice
        OtherReader reader;
        bool adding = false;  // opened again after the listing
        std::vector<uint32_t> source_at;  // by position - 1: the member's source, or NO_SOURCE
    };
    struct Member {
        uint32_t archive;
        uint64_t position;  // the reader's position() once its header is read
        std::string path;   // as the other archive names it
        time_t mtime;
        uint64_t turn = NEVER;  // in the order expected
        // Read ahead of its turn: its verdict, and its bytes in the held file.
        bool held = false;
        ReadResult held_result = READ_OK;
        std::string held_error;
        uint64_t held_at = 0;
        uint64_t held_size = 0;
    };

    bool list_archive(uint32_t index, std::vector<std::string>* out, bool raw_names,
                      std::vector<MemberLook>* looks);
    bool open(Archive& archive);
    std::string shown_member(const Member& member) const;
    // Reads on to the header at position, holding each member passed that a later turn adds.
    // False after saying why.
    bool read_to(Archive& archive, uint64_t position);
    bool hold(Archive& archive, Member& member);
    // A held member's bytes back into bytes_; false with *error.
    bool take_held(const Member& member, int* error);

    std::optional<Utf8Text> utf8_;
    std::vector<std::unique_ptr<Archive>> archives_;
    std::unordered_map<uint32_t, Member> members_;  // by source index
    ByteSpool bytes_;
    uint64_t turn_ = 0;    // of the member being added
    int held_fd_ = -1;     // the members read ahead of their turn, one after another
    uint64_t held_end_ = 0;
};
