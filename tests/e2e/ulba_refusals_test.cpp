// What ulba refuses: the message naming the file or argument at fault, the exit status, and a
// directory left exactly as it was, with no archive and no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "ulba_fixture.h"

// Handed to posix_spawn below, so the spawned program inherits the test's environment.
extern char** environ;

namespace {

using WriterRefusal = WriterTest;

// One command line and its expected outcome. err is compared with the whole of standard error, so
// an additional warning fails the case too.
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
        // The readable a.txt comes first, so the run has an entry to write before it meets the
        // source that fails. Both thread counts must report the failure alike.
        ProgramResult unreadable = ulba({"a", threads, "new", "a.txt", "/proc/self/mem"});
        EXPECT_EQ(unreadable.exit_status, 2) << threads;
        // Lines are printed as entries are written; a run that fails ends without its totals.
        EXPECT_EQ(unreadable.out.find("mem"), std::string::npos) << threads;
        // Matches the totals line for one entry or several, as both " entry" and " entries" begin
        // this way.
        EXPECT_EQ(unreadable.out.find(" entr"), std::string::npos) << threads;
        EXPECT_EQ(unreadable.err, "ulba: cannot read '/proc/self/mem': Input/output error\n")
            << threads;
        EXPECT_EQ(directory_names(dir), before) << threads;
    }

    // Under a file size limit the archive's first buffer write fails: the program itself
    // takes no signal for it, so it says what happened and removes what it made.
    source("big", pattern_bytes(3 << 20, 4));
    // A fresh listing, since "big" was added after the first one was taken.
    const std::vector<std::string> with_big = directory_names(dir);
    // The shell sets the limit and then exec replaces it with ulba, so the exit status and
    // messages are ulba's own. The argument after the script becomes $0, which passes the binary's
    // path without quoting it into the script. Stored blocks keep the archive at least as large as
    // its 3 MiB source, far above a limit of 64 units, which is 64 KiB at most whether the shell
    // counts in 512 or 1024 bytes.
    ProgramResult full = run_program(
        {"/bin/sh", {"-c", "ulimit -f 64; exec \"$0\" a -m stored new a.txt big", ULBA_BINARY},
         dir, {}, false});
    EXPECT_EQ(full.exit_status, 2);
    EXPECT_EQ(full.out.find(" entr"), std::string::npos);
    EXPECT_EQ(full.err, "ulba: cannot write 'new.ulb': File too large\n");
    EXPECT_EQ(directory_names(dir), with_big);
}

// Runs ulba with args in dir, its output dropped, and once it has worked for a while calls
// meanwhile, then sends it signals one after the other; the status waitpid gives.
int signal_run(const std::string& dir, std::vector<std::string> args, const std::vector<int>& signals,
               const std::function<void()>& meanwhile, int standard_input = -1) {
    std::string binary = ULBA_BINARY;
    std::vector<char*> argv{binary.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (standard_input >= 0) posix_spawn_file_actions_adddup2(&actions, standard_input, 0);
    // Beside the directory, not in it: what is in it is what the run must leave alone.
    posix_spawn_file_actions_addopen(&actions, 2, (dir + ".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (waitpid(pid, &status, WNOHANG) != 0) return -2;  // ended before the signal
    meanwhile();
    // Sent back to back, before the first can have stopped the run; two signals of one number
    // would be merged into one while the first is pending.
    for (int signal_number : signals) kill(pid, signal_number);
    waitpid(pid, &status, 0);
    return status;
}

// The archive has no name until it is complete, so no signal, not even SIGKILL, leaves
// anything behind. An interrupt, a hang-up or a termination is noted, the work stops cleanly
// and ulba ends with 128 and the signal's number; a second one ends it at once, as any other
// signal does.
TEST_F(WriterRefusal, NoSignalLeavesAnythingBehind) {
    // Large enough that the run is still going when the signals come.
    int big = open(path("big").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, off_t{1} << 31), 0);
    close(big);
    source("README.TXT", bytes_of("an archive being updated stays as it was"));
    ASSERT_EQ(ulba({"a", "-q", "old.ulb", "README.TXT"}).exit_status, 0);
    const std::vector<uint8_t> old = *read_file(path("old.ulb"));
    const std::vector<std::string> before = directory_names(dir);
    struct Case {
        std::vector<std::string> args;
        std::vector<int> signals;
        int exit_status;   // -1: ended by the last signal
        // Standard input a pipe that stays open and silent: a read that asks no progress
        // function, which one signal must still end.
        bool idle_input = false;
    };
    const Case cases[] = {
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGTERM}, 128 + SIGTERM},
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGINT}, 128 + SIGINT},
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGHUP}, 128 + SIGHUP},
        {{"a", "-j4", "old.ulb", "big"}, {SIGINT}, 128 + SIGINT},
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGINT, SIGTERM}, -1},
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGQUIT}, -1},
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGUSR1}, -1},
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGALRM}, -1},
        {{"a", "-j1", "-mstored", "new.ulb", "big"}, {SIGKILL}, -1},
        {{"a", "-T", "-", "new.ulb"}, {SIGINT}, 128 + SIGINT, true},
        {{"a", "-T", "-", "new.ulb"}, {SIGTERM}, 128 + SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[3] + " signal " + std::to_string(c.signals.back()) + " x" +
                     std::to_string(c.signals.size()));
        int idle[2] = {-1, -1};
        if (c.idle_input) {
            ASSERT_EQ(pipe2(idle, O_CLOEXEC), 0);
        }
        int status = signal_run(dir, c.args, c.signals, [&] {
            EXPECT_EQ(directory_names(dir), before) << "while writing";
        }, idle[0]);
        if (c.idle_input) {
            close(idle[0]);
            close(idle[1]);
        }
        ASSERT_NE(status, -2) << "the run ended before the signal";
        if (c.exit_status < 0) {
            // Of two signals at once, the system chooses which comes first: the other ends it.
            EXPECT_TRUE(WIFSIGNALED(status) && std::count(c.signals.begin(), c.signals.end(), WTERMSIG(status)) > 0)
                << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_status) << status;
            std::vector<uint8_t> said = *read_file(dir + ".stderr");
            std::string err(said.begin(), said.end());
            EXPECT_NE(err.find("ulba: interrupted; nothing half made is left\n"), std::string::npos) << err;
        }
        EXPECT_EQ(directory_names(dir), before);
        EXPECT_EQ(*read_file(path("old.ulb")), old) << "the archive being updated is as it was";
    }
    unlink((dir + ".stderr").c_str());
}

// Extraction stopped by an interrupt: no file of the entry it was writing stands.
TEST_F(WriterRefusal, AnInterruptedExtractionLeavesNoPartOfAFile) {
    int big = open(path("big").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, off_t{1} << 31), 0);
    close(big);
    ASSERT_EQ(ulba({"a", "-q", "-1", "-mstored", "big.ulb", "big"}).exit_status, 0);
    ASSERT_EQ(unlink(path("big").c_str()), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    for (const char* threads : {"-j1", "-j4"}) {
        SCOPED_TRACE(threads);
        int status = signal_run(dir, {"x", threads, "-C", "out", "big.ulb"}, {SIGINT}, [&] {
            EXPECT_EQ(directory_names(path("out")), std::vector<std::string>{}) << "while writing";
        });
        ASSERT_NE(status, -2) << "the run ended before the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
        EXPECT_EQ(directory_names(path("out")), std::vector<std::string>{});
    }
    unlink((dir + ".stderr").c_str());
}

}  // namespace
