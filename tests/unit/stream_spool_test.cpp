// The scratch copy of a stream that the salvage walk searches: bytes read at any offset are the
// stream's, its length is known once its end is read, the bytes no range keeps go back to the
// file system, and reading one of those again is an error, never the zeros of a hole.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "archive_builder.h"
#include "ulb/salvage/stream_spool.h"

namespace {

constexpr size_t MIB = size_t{1} << 20;

// A pipe whose writer, on a thread, gives bytes from from on and then ends it.
struct Stream {
    int read_end = -1;
    FileSource file{};
    std::thread writer;
    // The reading end as the reader reads a pipe.
    ByteSource source() {
        file = FileSource{read_end, 0};
        return file_source_stream(&file);
    }
    Stream(const Bytes& bytes, size_t from) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        read_end = ends[0];
        writer = std::thread([&bytes, from, fd = ends[1]] {
            for (size_t at = from; at < bytes.size();) {
                ssize_t done = write(fd, bytes.data() + at, bytes.size() - at);
                if (done <= 0) break;
                at += static_cast<size_t>(done);
            }
            close(fd);
        });
    }
    ~Stream() {
        close(read_end);  // a writer still going stops on the broken pipe
        writer.join();
    }
};

Bytes read_back(StreamSpool& spool, uint64_t offset, size_t count, bool* ok) {
    Bytes out(count);
    size_t done = 0;
    *ok = spool.read_at(offset, out.data(), count, &done);
    out.resize(done);
    return out;
}

uint64_t allocated(const StreamSpool& spool) {
    struct stat status;
    EXPECT_EQ(fstat(spool.file(), &status), 0);
    return static_cast<uint64_t>(status.st_blocks) * 512;
}

TEST(StreamSpool, GivesTheStreamsBytesAndItsLengthOnceItEnds) {
    const Bytes bytes = pattern_bytes(3 * MIB + 123, 5);
    signal(SIGPIPE, SIG_IGN);
    Stream stream(bytes, 100);
    StreamSpool spool;
    // What the reader took before the copy began comes first.
    ASSERT_EQ(spool.start(stream.source(), bytes.data(), 100), STATUS_OK);
    bool ok = false;
    // Read from the stream (past the first 100 bytes) on the way.
    EXPECT_EQ(read_back(spool, 2 * MIB, 1000, &ok), Bytes(bytes.begin() + 2 * MIB, bytes.begin() + 2 * MIB + 1000));
    EXPECT_TRUE(ok);
    EXPECT_EQ(spool.known_size(), STREAM_SIZE_UNKNOWN);
    EXPECT_EQ(read_back(spool, 50, 100, &ok), Bytes(bytes.begin() + 50, bytes.begin() + 150));
    EXPECT_TRUE(spool.reaches(bytes.size()));
    EXPECT_FALSE(spool.reaches(bytes.size() + 1));
    EXPECT_EQ(spool.known_size(), bytes.size());
    // Past the end: what there is, and no failure.
    EXPECT_EQ(read_back(spool, bytes.size() - 3, 10, &ok), Bytes(bytes.end() - 3, bytes.end()));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(spool.failed());
}

TEST(StreamSpool, GivesBackWhatNoRangeKeepsAndRefusesToReadItAgain) {
    const Bytes bytes = pattern_bytes(80 * MIB, 9);
    signal(SIGPIPE, SIG_IGN);
    Stream stream(bytes, 0);
    StreamSpool spool;
    ASSERT_EQ(spool.start(stream.source(), nullptr, 0), STATUS_OK);
    // The walk from 60 MiB on, and an entry handed out further back.
    spool.keep(KEEP_WALK, 60 * MIB, STREAM_SIZE_UNKNOWN);
    spool.keep(KEEP_HANDED, 10 * MIB + 5, 10 * MIB + 40000);
    ASSERT_TRUE(spool.reaches(bytes.size()));
    // Everything but the kept ranges (in whole megabytes, with 4 KiB before each) is a hole.
    EXPECT_LE(allocated(spool), 24 * MIB);
    bool ok = false;
    EXPECT_EQ(read_back(spool, 10 * MIB + 5, 40000 - 5, &ok),
              Bytes(bytes.begin() + 10 * MIB + 5, bytes.begin() + 10 * MIB + 40000));
    EXPECT_TRUE(ok);
    EXPECT_EQ(read_back(spool, 70 * MIB, 100, &ok), Bytes(bytes.begin() + 70 * MIB, bytes.begin() + 70 * MIB + 100));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(spool.failed());
    // A byte given back is not read as zeros: the copy stops, and says why.
    read_back(spool, 30 * MIB, 10, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(spool.failed());
    EXPECT_EQ(spool.failure().status, ERR_FORMAT);
    EXPECT_STREQ(spool.failure().what, "bytes of the stream that nothing kept were read again");
    // And nothing after: the walk stops there.
    read_back(spool, 70 * MIB, 10, &ok);
    EXPECT_FALSE(ok);
}

}  // namespace

// Where the file system cannot punch holes: a ring, each byte written over the one a ring
// before it once nothing keeps that, the bytes read back exact across its seam, and a walk that
// keeps more than it holds stopped with a word.
TEST(StreamSpool, ARingHoldsTheStreamWhereNoHolesCanBeMade) {
    constexpr uint64_t RING = 4 * MIB + 4096 * 3;  // its seam falls inside reads and chunks
    const Bytes bytes = pattern_bytes(20 * MIB + 77, 4);
    signal(SIGPIPE, SIG_IGN);
    {
        Stream stream(bytes, 0);
        StreamSpool spool(RING);
        ASSERT_EQ(spool.start(stream.source(), nullptr, 0), STATUS_OK);
        bool ok = false;
        // A walk that goes forward, keeping from where it stands.
        for (uint64_t at = 0; at < bytes.size(); at += 300001) {
            spool.keep(KEEP_WALK, at, STREAM_SIZE_UNKNOWN);
            size_t count = std::min<size_t>(70000, bytes.size() - at);
            ASSERT_EQ(read_back(spool, at, count, &ok), Bytes(bytes.begin() + at, bytes.begin() + at + count)) << at;
            ASSERT_TRUE(ok) << spool.failure().what;
        }
        EXPECT_EQ(spool.known_size(), STREAM_SIZE_UNKNOWN);
        EXPECT_TRUE(spool.reaches(bytes.size()));
        EXPECT_FALSE(spool.reaches(bytes.size() + 1));
        EXPECT_LE(allocated(spool), RING + 64 * 1024);
        // Written over: an error, not another part of the stream.
        read_back(spool, 2 * MIB, 10, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(spool.failure().status, ERR_FORMAT);
    }
    {
        Stream stream(bytes, 0);
        StreamSpool spool(RING);
        ASSERT_EQ(spool.start(stream.source(), nullptr, 0), STATUS_OK);
        spool.keep(KEEP_WALK, 100, STREAM_SIZE_UNKNOWN);  // a walk that never moves on
        EXPECT_FALSE(spool.reaches(10 * MIB));
        EXPECT_TRUE(spool.failed());
        EXPECT_EQ(spool.failure().status, ERR_WRITE_OUTPUT);
        EXPECT_NE(std::string(spool.failure().what).find("cannot give blocks back, and the search needs more than its " +
                                                         std::to_string(RING) + " bytes"),
                  std::string::npos)
            << spool.failure().what;
    }
}
