// A file made without a name and named when complete, by each way the system may allow: the
// bytes, the time and the replacing or keeping of what stands at the name are the same.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive_builder.h"
#include "platform/platform.h"
#include "run_program.h"

namespace {

size_t entries_in(const std::string& dir) {
    size_t count = 0;
    DIR* listing = opendir(dir.c_str());
    while (dirent* entry = readdir(listing)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    }
    closedir(listing);
    return count;
}

struct WayCase {
    const char* label;
    LinkWay way;
};

const WayCase WAYS[] = {{"learnt on the way", LINK_UNKNOWN},
                        {"by the descriptor", LINK_EMPTY_PATH},
                        {"through /proc", LINK_PROC},
                        {"copied, where no link can name it", LINK_COPY}};

class PendingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        directory = platform_open_directory(dir.c_str());
        ASSERT_NE(directory, NO_FILE);
    }
    void TearDown() override {
        platform_close(directory);
        remove_tree(dir);
    }
    // Makes a file of text under name by the given way; its result.
    CommitResult make(const std::string& name, const std::string& text, LinkWay way, bool replace) {
        PendingFile pending{};
        LinkWay shared = way;
        pending.way = &shared;
        EXPECT_TRUE(platform_begin_file(directory, &pending));
        EXPECT_EQ(platform_write(pending.file, text.data(), text.size()), text.size());
        EXPECT_TRUE(platform_set_handle_moment(pending.file, 981173106));
        return platform_commit_file(directory, &pending, name.c_str(), replace,
                                    FileIdentity{UINT64_MAX, UINT64_MAX});
    }
    std::string dir;
    FileHandle directory = NO_FILE;
};

TEST_F(PendingFileTest, EveryWayGivesTheSameFile) {
    for (const WayCase& c : WAYS) {
        SCOPED_TRACE(c.label);
        std::string name = "made-" + std::to_string(c.way);
        ASSERT_EQ(make(name, "first", c.way, false), COMMIT_DONE);
        EXPECT_EQ(read_file(dir + "/" + name), bytes_of("first"));
        struct stat status;
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mtime, 981173106);
        EXPECT_EQ(status.st_nlink, 1u);
        // Kept without replace, replaced with it; nothing else is left in the directory.
        EXPECT_EQ(make(name, "second", c.way, false), COMMIT_EXISTS);
        EXPECT_EQ(read_file(dir + "/" + name), bytes_of("first"));
        ASSERT_EQ(make(name, "third", c.way, true), COMMIT_DONE);
        EXPECT_EQ(read_file(dir + "/" + name), bytes_of("third"));
    }
    EXPECT_EQ(entries_in(dir), sizeof WAYS / sizeof WAYS[0]);
}

}  // namespace
