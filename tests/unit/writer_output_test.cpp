// The archive's way to disk: a file without a name (or a temporary one) in its directory, the
// length stamped at the end, a name given that never replaces without leave or replaces what is
// not a file, and nothing left behind on failure.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "run_program.h"
#include "ulb/write/archive_output.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0777), 0);
        archive = dir + "/sub/new.ulb";
    }
    void TearDown() override { remove_tree(dir); }
    status_code begin(bool replace = false) {
        return output_begin(&out, archive.c_str(), buffer.data(), {}, replace, false, true);
    }

    std::string dir, archive;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(OUTPUT_BUFFER_SIZE);
    ArchiveOutput out{};
};

TEST_F(Output, WritesAFileThatTakesTheArchivesNameWhenComplete) {
    ASSERT_EQ(begin(), STATUS_OK);
    // Nothing at all where the file system makes files without names; elsewhere the one
    // temporary name.
    std::vector<std::string> during = names_in(dir + "/sub");
    EXPECT_TRUE(during.empty() || (during.size() == 1 && during[0].rfind(".ulba-", 0) == 0))
        << during.size();
    // More than one buffer's worth, in pieces that do not divide it.
    Bytes data = pattern_bytes(OUTPUT_BUFFER_SIZE * 2 + 999, 5);
    for (size_t at = 0; at < data.size(); at += 7001)
        ASSERT_EQ(output_append(&out, data.data() + at, std::min<size_t>(7001, data.size() - at)),
                  STATUS_OK);
    ASSERT_EQ(output_finish(&out), STATUS_OK);
    EXPECT_EQ(names_in(dir + "/sub"), std::vector<std::string>{"new.ulb"});
    std::optional<Bytes> written = read_file(archive);
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->size(), data.size() + 4);
    uint32_t length = (*written)[0] | (*written)[1] << 8 | (*written)[2] << 16 |
                      static_cast<uint32_t>((*written)[3]) << 24;
    EXPECT_EQ(length, written->size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), written->begin() + 4));
}

TEST_F(Output, NeverGrowsPastA32BitLength) {
    ASSERT_EQ(begin(), STATUS_OK);
    // As if 4 GiB less 10 bytes had been appended already.
    out.length = UINT32_MAX - 10;
    uint8_t bytes[11] = {};
    EXPECT_EQ(output_append(&out, bytes, 10), STATUS_OK);
    EXPECT_EQ(output_append(&out, bytes, 1), ERR_ARCHIVE_TOO_LARGE);
    output_abandon(&out);
    EXPECT_TRUE(names_in(dir + "/sub").empty());
}

TEST_F(Output, KeepsAnArchiveThatAppearedMeanwhileUnlessToldToReplaceIt) {
    ASSERT_EQ(begin(), STATUS_OK);
    ASSERT_TRUE(write_file(archive, bytes_of("someone else's")));
    EXPECT_EQ(output_finish(&out), ERR_ARCHIVE_EXISTS);
    EXPECT_EQ(names_in(dir + "/sub"), std::vector<std::string>{"new.ulb"});
    EXPECT_TRUE(read_file(archive) == bytes_of("someone else's"));

    ASSERT_EQ(begin(true), STATUS_OK);
    EXPECT_EQ(output_finish(&out), STATUS_OK);
    EXPECT_TRUE(read_file(archive) == (Bytes{4, 0, 0, 0}));
    EXPECT_EQ(names_in(dir + "/sub"), std::vector<std::string>{"new.ulb"});
}

TEST_F(Output, ReplacesOnlyAFileAndKeepsItsPermissions) {
    ASSERT_TRUE(write_file(archive, bytes_of("old")));
    ASSERT_EQ(chmod(archive.c_str(), 0604), 0);
    ASSERT_EQ(begin(true), STATUS_OK);
    EXPECT_EQ(output_finish(&out), STATUS_OK);
    struct stat info;
    ASSERT_EQ(stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);

    std::string fifo = dir + "/sub/fifo.ulb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Refused before anything is made.
    EXPECT_EQ(output_begin(&out, fifo.c_str(), buffer.data(), {}, true, false, true), ERR_ARCHIVE_NOT_FILE);
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(names_in(dir + "/sub"), (std::vector<std::string>{"fifo.ulb", "new.ulb"}));
}

// Every output is one writer over its sink: the same appends give the same archive in the
// archive's own file, in a descriptor from its position, in memory and through the caller's
// functions, and the descriptor is left at the archive's end.
TEST_F(Output, EveryOutputGivesTheSameArchive) {
    Bytes data = pattern_bytes(OUTPUT_BUFFER_SIZE + 12345, 9);
    Bytes expected = Bytes{0, 0, 0, 0};
    expected.insert(expected.end(), data.begin(), data.end());
    uint32_t length = static_cast<uint32_t>(expected.size());
    for (int i = 0; i < 4; ++i) expected[i] = static_cast<uint8_t>(length >> (8 * i));
    auto fill = [&](ArchiveOutput* output) {
        for (size_t at = 0; at < data.size(); at += 4099)
            ASSERT_EQ(output_append(output, data.data() + at, std::min<size_t>(4099, data.size() - at)),
                      STATUS_OK);
        ASSERT_EQ(output_finish(output), STATUS_OK);
    };

    ASSERT_EQ(begin(), STATUS_OK);
    fill(&out);
    EXPECT_TRUE(read_file(archive) == expected) << "path";

    std::string file = dir + "/at-offset";
    int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "before", 6), 6);
    ArchiveOutput handle{};
    ASSERT_EQ(output_begin_fd(&handle, fd, buffer.data()), STATUS_OK);
    fill(&handle);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(6 + expected.size()));
    close(fd);
    Bytes at_offset = bytes_of("before");
    at_offset.insert(at_offset.end(), expected.begin(), expected.end());
    EXPECT_TRUE(read_file(file) == at_offset) << "descriptor";

    ArchiveOutput memory{};
    ASSERT_EQ(output_begin_memory(&memory), STATUS_OK);
    fill(&memory);
    EXPECT_TRUE(Bytes(memory.memory.data, memory.memory.data + memory.memory.size) == expected)
        << "memory";
    output_release(&memory);

    struct Taken {
        Bytes bytes;
        int told = -1;
    } taken;
    CallerOutput caller{&taken,
                        [](void* user, uint64_t offset, const void* bytes, size_t size) {
                            Bytes& into = static_cast<Taken*>(user)->bytes;
                            if (into.size() < offset + size) into.resize(offset + size);
                            std::memcpy(into.data() + offset, bytes, size);
                            return 0;
                        },
                        [](void* user, int ok) {
                            static_cast<Taken*>(user)->told = ok;
                            return 0;
                        }};
    ArchiveOutput sink{};
    ASSERT_EQ(output_begin_sink(&sink, caller, buffer.data()), STATUS_OK);
    fill(&sink);
    EXPECT_TRUE(taken.bytes == expected) << "caller's functions";
    EXPECT_EQ(taken.told, 1);
}

}  // namespace
