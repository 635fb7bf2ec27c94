// Faults an attacker or an unlucky machine can provoke, one row each: closed standard
// descriptors (a closed standard output a failure to write to it), archives that are not files, -f over hard links and with damaged archives, a
// file size limit, coding threads the system refuses, controls in names, a FIFO at the
// archive's name and a source whose size changes while it is read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ulba_fixture.h"

namespace {

using Hardening = WriterTest;

const uint32_t STAMP = dos_date_time(2003, 4, 5, 6, 7, 8);

ProgramResult shell_in(const std::string& dir, const std::string& script, const char* binary) {
    return run_program({"/bin/sh", {"-c", script, binary}, dir, {}, false});
}

TEST_F(Hardening, ClosedStandardDescriptorsNeverReceiveAnOutputFile) {
    source("a.txt", bytes_of("a file\n"));
    const struct {
        const char* closing;
        int status;  // the archive is made all the same; a listing that went nowhere fails, as
                     // it does for cat (the next test)
    } cases[] = {{">&-", 2}, {"2>&-", 0}, {">&- 2>&-", 2}, {"<&- >&-", 2}};
    for (const auto& [closing, status] : cases) {
        SCOPED_TRACE(closing);
        ProgramResult r = shell_in(dir, std::string("exec \"$0\" a -f data a.txt ") + closing, ULBA_BINARY);
        EXPECT_EQ(r.exit_status, status) << r.err;
        std::vector<ParsedEntry> entries;
        std::string error;
        ASSERT_TRUE(parse_archive(*read_file(path("data.ulb")), &entries, &error)) << error;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "a.txt");

        ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
        ProgramResult x = shell_in(path("out"), std::string("exec \"$0\" ../data.ulb ") + closing, ULBE_BINARY);
        EXPECT_EQ(x.exit_status, 0);
        EXPECT_EQ(read_file(path("out/a.txt")), bytes_of("a file\n"));
        remove_tree(path("out"));
    }
}

// A closed standard output is no place to write to: a command whose output goes there fails as
// cat does, and one that writes nothing there is not troubled.
TEST_F(Hardening, AClosedStandardOutputIsAFailureAsToCat) {
    source("s.txt", bytes_of("some text\n"));
    ASSERT_EQ(ulba({"a", "-q", "s.ulb", "s.txt"}).exit_status, 0);
    const std::string bad = "Bad file descriptor";
    const struct {
        const char* command;
        int status;
        std::string err;
    } cases[] = {
        {"p s.ulb", 2, "ulba: cannot write standard output: " + bad + "\n"},
        {"l s.ulb", 2, "ulba: cannot write standard output: " + bad + "\n"},
        {"l --json s.ulb", 2, "ulba: cannot write standard output: " + bad + "\n"},
        {"t --hash s.ulb", 2, "ulba: cannot write standard output: " + bad + "\n"},
        {"x --to - --format tar s.ulb", 2, "ulba: standard output: cannot finish it: " + bad + "\n"},
        {"x -C out s.ulb", 2, "ulba: cannot write standard output: " + bad + "\n"},
        {"t -q s.ulb", 0, ""},
        {"x -q -f -C out s.ulb", 0, ""},
    };
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ProgramResult r = shell_in(dir, std::string("exec \"$0\" ") + c.command + " >&-", ULBA_BINARY);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // x wrote its file before the line about it was lost; standard output open is as ever.
    EXPECT_EQ(read_file(path("out/s.txt")), bytes_of("some text\n"));
    ProgramResult open = shell_in(dir, "exec \"$0\" p s.ulb", ULBA_BINARY);
    EXPECT_EQ(open.exit_status, 0);
    EXPECT_EQ(open.out, "some text\n");
}

TEST_F(Hardening, AnArchiveThatIsNotARegularFileIsRefusedBeforeAnyRead) {
    ASSERT_EQ(symlink("/dev/zero", path("zero.ulb").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo.ulb").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("dir.ulb").c_str(), 0777), 0);
    for (const char* archive : {"zero.ulb", "fifo.ulb", "dir.ulb"}) {
        ProgramResult r = ulbe({archive});
        EXPECT_EQ(r.exit_status, 50) << archive;
        EXPECT_EQ(r.out, std::string(BANNER) + "\n  ERROR: Can Not Open Archive File\n") << archive;
    }
}

TEST_F(Hardening, ForceReplacesOnlyWhenTheEntryIsWhole) {
    TestArchive good;
    good.entries = {stored_entry("OLD.TXT", bytes_of("new"), STAMP)};
    write_archive("good.ulb", good);
    TestArchive cut = good;
    cut.entries[0].blocks[0].stored_length = 300;  // the archive ends inside the block
    write_archive("cut.ulb", cut);

    // Through a hard link: the other name keeps the old content, and the new file is new.
    ASSERT_EQ(mkdir(path("outside").c_str(), 0777), 0);
    write("outside/precious", bytes_of("old contents"));
    ASSERT_EQ(chmod(path("outside/precious").c_str(), 04755), 0);
    ASSERT_EQ(link(path("outside/precious").c_str(), path("OLD.TXT").c_str()), 0);
    ProgramResult r = ulbe({"good", "-f"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_file(path("OLD.TXT")), bytes_of("new"));
    EXPECT_EQ(read_file(path("outside/precious")), bytes_of("old contents"));
    struct stat info;
    ASSERT_EQ(stat(path("OLD.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_mode & 07000, 0u);
    EXPECT_EQ(local_mtime("OLD.TXT"), "2003-04-05 06:07:08");

    // A damaged archive leaves the existing file exactly as it was, and nothing beside it.
    write("OLD.TXT", bytes_of("the good copy"));
    std::vector<std::string> before = directory_names(dir);
    ProgramResult damaged = ulbe({"cut", "-f"});
    EXPECT_EQ(damaged.exit_status, 54);
    EXPECT_EQ(read_file(path("OLD.TXT")), bytes_of("the good copy"));
    EXPECT_EQ(directory_names(dir), before);
}

TEST_F(Hardening, AFileSizeLimitIsAWriteErrorNotADeath) {
    TestArchive big;
    big.entries = {stored_entry("BIG.BIN", pattern_bytes(3 << 20, 1), STAMP)};
    write_archive("big.ulb", big);
    ProgramResult r = shell_in(dir, "ulimit -f 64; exec \"$0\" big", ULBE_BINARY);
    EXPECT_EQ(r.exit_status, 60);
    EXPECT_TRUE(ends_with(r.out, "\n  ERROR: Can Not Write To Output File\n")) << r.out;
}

TEST_F(Hardening, RefusedCodingThreadsChangeNothingInTheArchive) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "The sanitizers reserve more address space than any limit that leaves "
                    "threads out";
#endif
    source("r.bin", pattern_bytes(3000000, 2));
    source("t.txt", word_text(200000, 3));
    ASSERT_EQ(ulba({"a", "-j1", "one.ulb", "r.bin", "t.txt"}).exit_status, 0);
    // Too little address space for 64 thread stacks (8 MiB each), and enough for the program
    // and its shared libraries with room to spare: at 100000 KiB the room was a few hundred KiB,
    // and linking libfuse3 (for mount) took it, so that the run failed before any thread.
    ProgramResult r = shell_in(dir, "ulimit -v 120000; exec \"$0\" a -q -j 64 many.ulb r.bin t.txt", ULBA_BINARY);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err.rfind("ulba: could start only ", 0), 0u) << r.err;
    EXPECT_TRUE(read_file(path("many.ulb")) == read_file(path("one.ulb")));
}

TEST_F(Hardening, ControlsInNamesNeverReachTheTerminal) {
    const struct {
        std::string stored;
        std::string shown;  // in ulbe's 13-column field
    } cases[] = {
        {"A\xC2\x9B" "2K", "A??2K        "},               // CSI, encoded in UTF-8
        {"\x80\x9B\xFF", "??\xFF          "},              // raw C1 bytes; 0xFF stays
        {"B\xE2\x80\xAE" "C", "B???C        "},           // right-to-left override
        {"D\xE2\x80\x94" "E", "D\xE2\x80\x94" "E        "},  // an em dash is kept
    };
    for (const auto& c : cases) {
        TestArchive a;
        a.entries = {stored_entry(c.stored, bytes_of("x"), STAMP)};
        write_archive("names.ulb", a);
        ProgramResult r = ulbe({"names"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_NE(r.out.find("  " + c.shown + "    4-05-103    6:07"), std::string::npos) << r.out;
        EXPECT_TRUE(exists(c.stored)) << "the file keeps its stored name";
    }
}

TEST_F(Hardening, ForceReplacesNoFifoAtTheArchivesName) {
    source("a.txt", bytes_of("a"));
    ASSERT_EQ(mkfifo(path("pipe.ulb").c_str(), 0644), 0);
    ProgramResult r = ulba({"a", "-f", "pipe.ulb", "a.txt"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "ulba: 'pipe.ulb': not a regular file (an archive replaces only a file)\n");
    struct stat info;
    ASSERT_EQ(lstat(path("pipe.ulb").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"a.txt", "pipe.ulb"}));
}

TEST_F(Hardening, ASourceThatChangesWhileItIsReadIsStoredAndWarnedAbout) {
    // A file of /proc says it is empty and then gives its text.
    std::optional<Bytes> text = read_file("/proc/version");
    ASSERT_TRUE(text.has_value());
    ProgramResult r = ulba({"a", "-q", "proc.ulb", "/proc/version"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "ulba: '/proc/version': changed while it was read\n");
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(path("proc.ulb")), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].entry_size, text->size());
}

}  // namespace
