// What ulba refuses: the message naming the file or argument at fault, the exit status, and a
// directory left exactly as it was, with no archive and no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ulba_fixture.h"

extern char** environ;

namespace {

using WriterRefusal = WriterTest;

std::string refusal(const std::string& subject_line, const std::string& message) {
    return std::string(WRITER_BANNER) + subject_line + "\n\n  ERROR: " + message + "\n";
}

struct RefusalCase {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    int exit_status;
};

TEST_F(WriterRefusal, EachRefusalNamesItsCauseAndLeavesNothingBehind) {
    source("a.txt", bytes_of("a"));
    source("fifteen-chars.x", bytes_of("b"));
    source("a:b", bytes_of("c"));
    source("a\\b", bytes_of("d"));
    source("old.ulb", bytes_of("the old archive"));
    ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
    source("sub/a.txt", bytes_of("e"));
    ASSERT_EQ(mkdir(path("dir.ulb").c_str(), 0777), 0);
    // Larger than a 32-bit entry_size, and sparse, so it costs no disk.
    int big = open(path("big").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, off_t{1} << 32), 0);
    close(big);
    const std::vector<std::string> before = directory_names(dir);

    const RefusalCase cases[] = {
        {"a name over 14 characters", {"new", "a.txt", "fifteen-chars.x"},
         refusal("  File: fifteen-chars.x", "Entry Name Longer Than 14 Characters"), 66},
        {"an empty name", {"new", ""}, refusal("  File: ", "Entry Name Is Empty"), 65},
        {"a colon, after which ulbe would cut the name", {"new", "a:b"},
         refusal("  File: a:b", "Entry Name Holds \\ Or :"), 67},
        {"a backslash likewise", {"new", "a\\b"},
         refusal("  File: a\\b", "Entry Name Holds \\ Or :"), 67},
        {"a name repeated from another directory", {"new", "a.txt", "sub/a.txt"},
         refusal("  File: sub/a.txt", "Entry Name Repeats An Earlier One"), 68},
        {"the same file twice", {"new", "a.txt", "./a.txt"},
         refusal("  File: ./a.txt", "Entry Name Repeats An Earlier One"), 68},
        {"a directory", {"new", "a.txt", "sub"}, refusal("  File: sub", "Source Is A Directory"), 69},
        {"a directory named with a slash", {"new", "sub/"},
         refusal("  File: sub/", "Source Is A Directory"), 69},
        {"a device", {"new", "/dev/null"},
         refusal("  File: /dev/null", "Source Is Not A Regular File"), 70},
        {"a missing source", {"new", "a.txt", "missing"},
         refusal("  File: missing", "Can Not Open Source File"), 51},
        {"a source too large for an entry", {"new", "big"},
         refusal("  File: big", "Can Not Write To Archive File"), 55},
        {"an existing archive without -f", {"old.ulb", "a.txt"},
         refusal("  Archive: old.ulb", "Archive Exists (-f Replaces It)"), 71},
        {"a directory where the archive goes, even with -f", {"-f", "dir.ulb", "a.txt"},
         refusal("  Archive: dir.ulb", "Can Not Open Archive File"), 50},
        {"an archive in a missing directory", {"nowhere/new", "a.txt"},
         refusal("  Archive: nowhere/new.ulb", "Can Not Open Archive File"), 50},
        {"an unknown option", {"-x", "new", "a.txt"}, refusal("  Option: -x", "Unknown Option"), 63},
        {"an unknown long option", {"--fast", "new", "a.txt"},
         refusal("  Option: --fast", "Unknown Option"), 63},
        {"a lone dash", {"-", "new", "a.txt"}, refusal("  Option: -", "Unknown Option"), 63},
        {"an unknown method", {"-m", "zip", "new", "a.txt"},
         refusal("  Option: zip", "Option Value Missing Or Not Understood"), 64},
        {"no threads", {"-j0", "new", "a.txt"},
         refusal("  Option: -j0", "Option Value Missing Or Not Understood"), 64},
        {"too many threads", {"-j", "257", "new", "a.txt"},
         refusal("  Option: 257", "Option Value Missing Or Not Understood"), 64},
        {"a value missing at the end", {"-j"},
         refusal("  Option: -j", "Option Value Missing Or Not Understood"), 64},
        {"control bytes of a name are shown as '?'", {"new", "bad\x1b[2Jname"},
         refusal("  File: bad?[2Jname", "Can Not Open Source File"), 51},
    };
    for (const auto& c : cases) {
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, r.out) << c.label;
        EXPECT_EQ(directory_names(dir), before) << c.label;
    }
    EXPECT_TRUE(read_file(path("old.ulb")) == bytes_of("the old archive"));
}

// Failures that come once the archive is begun: the listing so far, the message, and the
// temporary file gone.
TEST_F(WriterRefusal, AFailureWhileWritingRemovesTheTemporaryFile) {
    source("a.txt", bytes_of("first entry\n"));
    const std::vector<std::string> before = directory_names(dir);

    // /proc/self/mem is a regular file whose first bytes cannot be read. The entries before
    // it are listed however far ahead the coding threads have read.
    for (const char* threads : {"-j1", "-j8"}) {
        ProgramResult unreadable = ulba({threads, "new", "a.txt", "/proc/self/mem"});
        EXPECT_EQ(unreadable.exit_status, 53) << threads;
        EXPECT_EQ(unreadable.out,
                  std::string(WRITER_BANNER) + HEADER_AND_DASHES +
                      "  a.txt            2-03-101    4:05        12 /     12     0%   STORED\n"
                      "  File: /proc/self/mem\n\n  ERROR: Can Not Read From Source File\n")
            << threads;
        EXPECT_EQ(directory_names(dir), before) << threads;
    }

    // A file size limit makes the archive's first buffer write fail (SIGXFSZ ignored, so the
    // write reports it).
    source("big", pattern_bytes(3 << 20, 4));
    const std::vector<std::string> with_big = directory_names(dir);
    ProgramResult full = run_program(
        {"/bin/sh",
         {"-c", "ulimit -f 64; trap '' XFSZ; exec \"$0\" -m stored new a.txt big", ULBA_BINARY},
         dir, {}, false});
    EXPECT_EQ(full.exit_status, 55);
    EXPECT_EQ(full.out, std::string(WRITER_BANNER) + HEADER_AND_DASHES +
                            "  a.txt            2-03-101    4:05        12 /     12     0%   STORED\n"
                            "  Archive: new.ulb\n\n  ERROR: Can Not Write To Archive File\n");
    EXPECT_EQ(directory_names(dir), with_big);
}

TEST_F(WriterRefusal, AnInterruptedRunRemovesTheTemporaryFile) {
    // Large enough that the run is still going when the temporary file is first seen.
    int big = open(path("big").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, off_t{1} << 31), 0);
    close(big);
    const std::vector<std::string> before = directory_names(dir);

    std::string binary = ULBA_BINARY;
    std::string archive = path("new.ulb");
    std::string big_path = path("big");
    char* argv[] = {binary.data(), const_cast<char*>("-j1"), archive.data(), big_path.data(),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = directory_names(dir).size() > before.size();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(seen) << "the temporary file never appeared";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(directory_names(dir), before);
}

}  // namespace
