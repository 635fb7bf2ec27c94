// Another program's archive read through libarchive: any format and filter it knows, from a
// file or a descriptor, member by member in the archive's order.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "ulba/convert/byte_spool.h"

struct archive;

enum MemberType : uint8_t { MEMBER_FILE, MEMBER_DIRECTORY, MEMBER_LINK, MEMBER_OTHER };

struct OtherMember {
    std::string path;   // as libarchive gives it: UTF-8 where the archive says so, else its bytes
    MemberType type;
    uint64_t size;      // 0 when the header does not say
    bool size_known;    // the header says it
    time_t mtime;       // 0 when the header has none
};

enum ReadResult : uint8_t {
    READ_OK,
    READ_END,
    READ_MEMBER_FAILED,  // this member's bytes fail (a bad CRC, a method libarchive lacks,
                         // more bytes than its header declares)
    READ_TOO_LARGE,      // this member runs past 4 GiB - 1 bytes, what an entry holds
    READ_FATAL,          // the archive cannot be read on
};

class OtherReader {
public:
    OtherReader() = default;
    ~OtherReader();
    OtherReader(const OtherReader&) = delete;
    OtherReader& operator=(const OtherReader&) = delete;

    // A file by its path, or a regular file's descriptor (kept open by the caller) from its
    // start. False with error().
    bool open_path(const std::string& path);
    bool open_fd(int fd);
    // The next member's header: READ_OK with *member, READ_END, or READ_FATAL.
    ReadResult next(OtherMember* member);
    // The current member's bytes, holes of a sparse one as zeros: READ_OK, READ_MEMBER_FAILED
    // or READ_TOO_LARGE (the reader can go on to the next member; nothing past the limit is
    // held), or READ_FATAL; error() says why.
    ReadResult read_all(ByteSpool* bytes);
    // How many headers next has handed out since the archive was opened.
    uint64_t position() const { return position_; }
    std::string error() const { return error_; }

private:
    bool begin();
    bool opened(int status);
    void close();

    struct archive* archive_ = nullptr;
    uint64_t position_ = 0;
    bool size_known_ = false;  // of the current member
    uint64_t declared_size_ = 0;
    bool sparse_ = false;
    std::string error_;
};
