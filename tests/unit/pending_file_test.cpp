// A file made without a name and named when complete, by each way the system may allow: the
// bytes, the time and the replacing or keeping of what stands at the name are the same; and a
// file that locks itself under its reserved name tells a killed run's leftover from a live
// run's file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

// What the hook saw: each temporary name it was told of, and whether another open of that file
// found it locked at that moment.
struct ToldNames {
    std::vector<std::string> names;
    bool all_locked = true;
};

void note_name(void* context, int directory, const char* name) {
    if (name == nullptr) return;
    auto* told = static_cast<ToldNames*>(context);
    told->names.push_back(name);
    int fd = openat(directory, name, O_RDONLY | O_CLOEXEC);
    bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    told->all_locked = told->all_locked && locked;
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
    // The same for a caller that holds no lock: the file locks itself, reserving ".out.tmp".
    CommitResult make_locked(const std::string& name, const std::string& text, LinkWay way,
                             bool replace, ToldNames* told, int* error) {
        PendingFile pending{};
        LinkWay shared = way;
        pending.way = &shared;
        pending.hook = TemporaryNameHook{note_name, told};
        pending.reserved_name = ".out.tmp";
        pending.reserved_locked = true;
        EXPECT_TRUE(platform_begin_file(directory, &pending));
        EXPECT_EQ(platform_write(pending.file, text.data(), text.size()), text.size());
        platform_clear_error();
        CommitResult result = platform_commit_file(directory, &pending, name.c_str(), replace,
                                                   FileIdentity{UINT64_MAX, UINT64_MAX});
        *error = platform_error();
        return result;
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

namespace {

// The reserved name is the only temporary name such a file takes, locked whenever it stands:
// what a killed run left there (nothing holds it) is removed by the next file, what a live run
// holds is kept, and a naming that needs the name then fails rather than take a random one that
// nobody would know to remove. A file that can only be copied needs the name even for a free
// name.
TEST_F(PendingFileTest, AReservedNameIsTakenFromAKilledRunAndLeftToALiveOne) {
    for (const WayCase& c : WAYS) {
        SCOPED_TRACE(c.label);
        bool copied = c.way == LINK_COPY;
        std::string leftover = dir + "/.out.tmp";
        std::string free_name = "free-" + std::to_string(c.way);
        ToldNames told;
        int error = 0;
        ASSERT_TRUE(write_file(leftover, bytes_of("left by a killed run")));
        ASSERT_EQ(make_locked("out", "first", c.way, true, &told, &error), COMMIT_DONE);
        ASSERT_TRUE(write_file(leftover, bytes_of("left by a killed run")));
        ASSERT_EQ(make_locked("out", "second", c.way, true, &told, &error), COMMIT_DONE);
        EXPECT_EQ(read_file(dir + "/out"), bytes_of("second"));
        EXPECT_EQ(directory_names(dir), std::vector<std::string>{"out"});
        // Replacing, and copying, take the name; no other.
        EXPECT_EQ(told.names, std::vector<std::string>(copied ? 2 : 1, ".out.tmp"));
        EXPECT_TRUE(told.all_locked);

        ASSERT_TRUE(write_file(leftover, bytes_of("a live run's")));
        int held = open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        told = ToldNames{};
        EXPECT_EQ(make_locked("out", "third", c.way, true, &told, &error), COMMIT_FAILED);
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(make_locked(free_name, "fourth", c.way, false, &told, &error),
                  copied ? COMMIT_FAILED : COMMIT_DONE);
        if (copied) {
            EXPECT_EQ(error, EEXIST);
        }
        EXPECT_TRUE(told.names.empty());
        EXPECT_EQ(read_file(dir + "/out"), bytes_of("second"));
        EXPECT_EQ(read_file(leftover), bytes_of("a live run's"));
        close(held);

        ASSERT_EQ(make_locked("out", "fifth", c.way, true, &told, &error), COMMIT_DONE);
        EXPECT_EQ(read_file(dir + "/out"), bytes_of("fifth"));
        std::vector<std::string> left = {"out"};
        if (!copied) left.insert(left.begin(), free_name);
        EXPECT_EQ(directory_names(dir), left);
        for (const std::string& name : left) ASSERT_EQ(unlink((dir + "/" + name).c_str()), 0);
    }
}

}  // namespace
