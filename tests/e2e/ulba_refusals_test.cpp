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

struct RefusalCase {
    const char* label;
    std::vector<std::string> args;
    std::string err;
    int exit_status;
};

TEST_F(WriterRefusal, EachRefusalNamesItsCauseAndLeavesNothingBehind) {
    source("a.txt", bytes_of("a"));
    source("fifteen-chars.x", bytes_of("b"));
    source("verylongname_one.c", bytes_of("1"));
    source("verylongname_two.c", bytes_of("2"));
    source("a:b", bytes_of("c"));
    source("a\\b", bytes_of("d"));
    source("\xe2\x82\xac", bytes_of("euro"));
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
        {"a name over 14 characters", {"a", "new", "a.txt", "fifteen-chars.x"},
         "ulba: 'fifteen-chars.x': a name longer than 14 characters (--dos-names makes 8.3 names; -k skips what cannot be added)\n", 2},
        {"an empty name", {"a", "new", ""}, "ulba: '': an empty name (-k skips what cannot be added)\n", 2},
        {"a colon, after which an extractor would cut the name", {"a", "new", "a:b"},
         "ulba: 'a:b': a name with \\ or : in it (--dos-names makes 8.3 names; -k skips what cannot be added)\n", 2},
        {"a backslash likewise", {"a", "new", "a\\b"}, "ulba: 'a\\b': a name with \\ or : in it (--dos-names makes 8.3 names; -k skips what cannot be added)\n", 2},
        {"a character code page 437 lacks", {"a", "new", "\xe2\x82\xac"},
         "ulba: '\xe2\x82\xac': a name with a character that code page 437 lacks (--dos-names makes 8.3 names; -k skips what cannot be added)\n", 2},
        {"a name repeated from another directory", {"a", "new", "a.txt", "sub/a.txt"},
         "ulba: 'sub/a.txt': the same name as an earlier file (--dos-names makes 8.3 names; -k skips what cannot be added)\n", 2},
        {"the same file twice", {"a", "new", "a.txt", "./a.txt"},
         "ulba: './a.txt': the same name as an earlier file (--dos-names makes 8.3 names; -k skips what cannot be added)\n", 2},
        {"a directory", {"a", "new", "a.txt", "sub"}, "ulba: 'sub': a directory (-r adds a directory's files; -k skips what cannot be added)\n", 2},
        {"a directory named with a slash", {"a", "new", "sub/"},
         "ulba: 'sub/': a directory (-r adds a directory's files; -k skips what cannot be added)\n", 2},
        {"every source that cannot be added, each once, in order",
         {"a", "new", "verylongname_one.c", "a.txt", "verylongname_two.c", "sub", "verylongname_one.c"},
         "ulba: 'verylongname_one.c': a name longer than 14 characters (--dos-names makes 8.3 names; -k skips what cannot be added)\n"
         "ulba: 'verylongname_two.c': a name longer than 14 characters (--dos-names makes 8.3 names; -k skips what cannot be added)\n"
         "ulba: 'sub': a directory (-r adds a directory's files; -k skips what cannot be added)\n",
         2},
        {"a device", {"a", "new", "/dev/null"}, "ulba: '/dev/null': not a regular file (-k skips what cannot be added)\n", 2},
        {"a missing source", {"a", "new", "a.txt", "missing"},
         "ulba: cannot open 'missing': No such file or directory\n", 2},
        {"a source too large for an entry", {"a", "new", "big"},
         "ulba: 'big': too large for an entry (4 GiB - 1 bytes at most) (-k skips what cannot be added)\n", 2},
        {"an existing file that is no archive, without --new", {"a", "old.ulb", "a.txt"},
         "ulba: cannot update 'old.ulb': not a ULB archive, or a damaged one: its length field "
         "says 543516788 bytes, the file has 15 (--new replaces it)\n",
         2},
        {"a directory where the archive goes, even with -f", {"a", "-f", "dir.ulb", "a.txt"},
         "ulba: 'dir.ulb': is a directory\n", 2},
        {"an archive in a missing directory", {"a", "nowhere/new", "a.txt"},
         "ulba: cannot create 'nowhere/new.ulb': No such file or directory\n", 2},
        {"standard output as the archive", {"a", "-", "a.txt"},
         "ulba: 'a' writes its archive to a file, not to standard output\n", 7},
        {"control bytes of a name are refused, and shown escaped", {"a", "new", "bad\x1b[2Jname"},
         "ulba: 'bad\\x1b[2Jname': a name with a control character in it (--raw-names keeps it, --dos-names makes 8.3 names; -k skips what cannot be added)\n",
         2},
        {"control bytes of a path are shown escaped", {"a", "new", "bad\x1b[2J/a"},
         "ulba: cannot open 'bad\\x1b[2J/a': No such file or directory\n", 2},
        {"an unknown option", {"a", "-Z", "new", "a.txt"}, "ulba: unknown option '-Z'\n", 7},
        {"an unknown long option", {"a", "--fast", "new", "a.txt"},
         "ulba: unknown option '--fast'\n", 7},
        {"an option of another command", {"a", "-C", "out", "new", "a.txt"},
         "ulba: option -C (--directory) does not apply to 'a'\n", 7},
        {"a level, which only a takes", {"l", "-5", "new"},
         "ulba: option -5 does not apply to 'l'\n", 7},
        {"an unknown command", {"z", "new", "a.txt"},
         "ulba: 'z' is not a command: a, d, l, t, x, p or scan (see --help)\n", 7},
        {"no archive", {"a"}, "ulba: 'a' needs an archive\n", 7},
        {"an unknown method", {"a", "-m", "zip", "new", "a.txt"},
         "ulba: 'zip' is not a method (auto, stored, pairs or lzw)\n", 7},
        {"no threads", {"a", "-j0", "new", "a.txt"}, "ulba: '0' is not a thread count (1 to 256)\n", 7},
        {"too many threads", {"a", "-j", "257", "new", "a.txt"},
         "ulba: '257' is not a thread count (1 to 256)\n", 7},
        {"a value missing at the end", {"a", "new", "-j"}, "ulba: option '-j' needs a value\n", 7},
    };
    for (const auto& c : cases) {
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label;
        EXPECT_EQ(r.out, "") << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(directory_names(dir), before) << c.label;
    }
    EXPECT_TRUE(read_file(path("old.ulb")) == bytes_of("the old archive"));
}

// Failures that come once the archive is begun: the message, and nothing left behind.
TEST_F(WriterRefusal, AFailureWhileWritingLeavesNothingBehind) {
    source("a.txt", bytes_of("first entry\n"));
    const std::vector<std::string> before = directory_names(dir);

    // /proc/self/mem is a regular file whose first bytes cannot be read.
    for (const char* threads : {"-j1", "-j8"}) {
        ProgramResult unreadable = ulba({"a", threads, "new", "a.txt", "/proc/self/mem"});
        EXPECT_EQ(unreadable.exit_status, 2) << threads;
        // Lines are printed as entries are written; a run that fails ends without its totals.
        EXPECT_EQ(unreadable.out.find("mem"), std::string::npos) << threads;
        EXPECT_EQ(unreadable.out.find(" entr"), std::string::npos) << threads;
        EXPECT_EQ(unreadable.err, "ulba: cannot read '/proc/self/mem': Input/output error\n")
            << threads;
        EXPECT_EQ(directory_names(dir), before) << threads;
    }

    // Under a file size limit the archive's first buffer write fails: the program itself
    // takes no signal for it, so it says what happened and removes what it made.
    source("big", pattern_bytes(3 << 20, 4));
    const std::vector<std::string> with_big = directory_names(dir);
    ProgramResult full = run_program(
        {"/bin/sh", {"-c", "ulimit -f 64; exec \"$0\" a -m stored new a.txt big", ULBA_BINARY},
         dir, {}, false});
    EXPECT_EQ(full.exit_status, 2);
    EXPECT_EQ(full.out.find(" entr"), std::string::npos);
    EXPECT_EQ(full.err, "ulba: cannot write 'new.ulb': File too large\n");
    EXPECT_EQ(directory_names(dir), with_big);
}

// The archive has no name until it is complete, so no signal, not even SIGKILL, leaves
// anything behind.
TEST_F(WriterRefusal, NoSignalLeavesAnythingBehind) {
    // Large enough that the run is still going when the signal comes.
    int big = open(path("big").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, off_t{1} << 31), 0);
    close(big);
    const std::vector<std::string> before = directory_names(dir);

    std::string binary = ULBA_BINARY;
    std::string archive = path("new.ulb");
    std::string big_path = path("big");
    for (int signal_number : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGKILL}) {
        char* argv[] = {binary.data(), const_cast<char*>("a"), const_cast<char*>("-j1"),
                        const_cast<char*>("-mstored"), archive.data(), big_path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended before the signal";
        EXPECT_EQ(directory_names(dir), before) << "while writing, signal " << signal_number;
        kill(pid, signal_number);
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << signal_number << " " << status;
        EXPECT_EQ(directory_names(dir), before) << "signal " << signal_number;
    }
}

}  // namespace
