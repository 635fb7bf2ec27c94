// Faults a hostile user or a careless script provoked, one row each, run on the real binaries:
// memory limits with threads, lists of names with NULs, two updates at once, DOS names against
// an archive's own, links, a system without /proc, memory that grew with the entries (listed,
// or hashed and kept), threads that slowed tiny entries, many names selecting entries, names
// that differ only in case, and printing into the archive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ulba_fixture.h"

namespace {

using Hardening = WriterTest;

// Each test builds its case in the fixture's directory, runs the real programs as child processes
// and checks status, messages and the files left behind. Cases that need a memory limit,
// background jobs, a mount namespace or a redirection go through shell(), the others call ulba
// directly. Archives written by the program are read back with the test's own parser through
// entry_names(), so a wrong order or a lost entry shows without relying on the program's listing.
// Large archives come from tiny_entries(). Some checks depend on the machine or build and are
// skipped under sanitizers, without root or where no namespace can be made.
const uint32_t STAMP = dos_date_time(2003, 4, 5, 6, 7, 8);

ProgramResult shell(const std::string& dir, const std::string& script) {
    // The words after the script become its $0 and $1, so scripts call "$0" for ULBA_BINARY and
    // "$1" for ULBE_BINARY, quoted in case a path holds spaces. The status that comes back is that
    // of the script's last command.
    return run_program({"/bin/sh", {"-c", script, ULBA_BINARY, ULBE_BINARY}, dir, {}, false});
}

// n entries of a few bytes each, stored: the archive that once made threads twenty times slower.
TestArchive tiny_entries(int n, size_t bytes) {
    TestArchive archive;
    for (int i = 0; i < n; ++i) {
        char name[16];
        // Seven digits keep the names distinct and eight characters long: entry 42 is E0000042.
        std::snprintf(name, sizeof name, "E%07d", i);
        archive.entries.push_back(stored_entry(name, pattern_bytes(bytes, static_cast<uint32_t>(i)), STAMP));
    }
    return archive;
}

std::vector<std::string> entry_names(const Bytes& archive) {
    std::vector<ParsedEntry> entries;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void. The names come back in archive order with repeats kept, which the callers
    // compare exactly.
    EXPECT_TRUE(parse_archive(archive, &entries, &error)) << error;
    std::vector<std::string> names;
    for (const ParsedEntry& entry : entries) names.push_back(entry.name);
    return names;
}

TEST_F(Hardening, OutOfMemoryOnThreadsEndsWithItsStatusNeverAHang) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "The sanitizers reserve more address space than the limit leaves";
#endif
    write_archive("e.ulb", tiny_entries(100000, 0));
    for (const char* command : {"t -q -j 15", "t --json -j 15", "l", "t --salvage -q -j 15"}) {
        SCOPED_TRACE(command);
        auto started = std::chrono::steady_clock::now();
        // The shell's ulimit -v counts in KB and is inherited by timeout and the program under it.
        // It limits address space, not memory touched, so the stacks reserved for 15 threads count
        // against it in full. Standard output is dropped; the messages on standard error stay for
        // the failure text.
        ProgramResult r = shell(dir, std::string("ulimit -v 120000; timeout 20 \"$0\" ") + command +
                                         " e.ulb > /dev/null");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Either the run fits the limit or it ends saying so; timeout's 124 is a hang.
        EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 8) << r.exit_status << " " << r.err;
        // Set below the 20 seconds of timeout, so a run that is merely very slow fails too.
        EXPECT_LT(seconds, 15.0);
    }
}

TEST_F(Hardening, AListOfNamesWithNulsIsRefusedOrReadWithNull) {
    source("one.txt", bytes_of("1"));
    source("two.txt", bytes_of("2"));
    // The length is given because a string built from the bare literal would end at the first NUL.
    // Each name takes 7 letters and a NUL, 16 bytes in all.
    ASSERT_TRUE(write_file(path("list"), bytes_of(std::string("one.txt\0two.txt\0", 16))));
    ProgramResult refused = ulba({"a", "p0.ulb", "-T", "list"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, "ulba: 'list': line 1 holds a NUL (--null reads names that end at NULs)\n");
    // The list is refused before anything appears at the archive's name.
    EXPECT_FALSE(read_file(path("p0.ulb")).has_value());
    ProgramResult r = ulba({"a", "-q", "--null", "p0.ulb", "-T", "list"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(entry_names(*read_file(path("p0.ulb"))), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(Hardening, TwoUpdatesAtOnceKeepEachOthersWork) {
    source("T1.TXT", bytes_of("one"));
    source("T2.TXT", bytes_of("two"));
    source("T3.TXT", bytes_of("three"));
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(ulba({"a", "-q", "--new", "c.ulb", "T1.TXT"}).exit_status, 0);
        ProgramResult r = shell(dir, "\"$0\" a -q c.ulb T2.TXT & \"$0\" a -q c.ulb T3.TXT & "
                                     "wait %1; a=$?; wait %2; echo $a $?");
        EXPECT_EQ(r.out, "0 0\n") << r.err;
        std::vector<std::string> names = entry_names(*read_file(path("c.ulb")));
        std::sort(names.begin() + 1, names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"T1.TXT", "T2.TXT", "T3.TXT"}));
    }
}

TEST_F(Hardening, DosNamesNeverTakeAnotherFilesEntry) {
    source("longfilename1.txt", bytes_of("first"));
    source("longfilename2.txt", bytes_of("second"));
    source("SHORT.TXT", bytes_of("short"));
    ASSERT_EQ(ulba({"a", "-q", "--dos-names", "z.ulb", "longfilename1.txt", "SHORT.TXT"}).exit_status, 0);
    source("SHORT.TXT", bytes_of("shorter"));
    ProgramResult r = ulba({"a", "-q", "--dos-names", "z.ulb", "longfilename2.txt", "SHORT.TXT"});
    // The long name gets a number of its own; a file already named in 8.3 replaces its entry.
    // Which file LONGFI~1.TXT was made of its name does not tell: it may be this one's older
    // version, and the warning says so.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "ulba: 'longfilename2.txt': a new entry LONGFI~2.TXT, since its bytes or time "
                     "differ from LONGFI~1.TXT, which may be its older version and is kept (d takes "
                     "it out)\n");
    EXPECT_EQ(entry_names(*read_file(path("z.ulb"))),
              (std::vector<std::string>{"LONGFI~1.TXT", "SHORT.TXT", "LONGFI~2.TXT"}));
    EXPECT_EQ(ulba({"p", "z.ulb", "short.txt"}).out, "shorter");
    // A device name is never a file's name under DOS, CLOCK$ included.
    source("clock$", bytes_of("c"));
    ASSERT_EQ(ulba({"a", "-q", "--dos-names", "d.ulb", "clock$"}).exit_status, 0);
    EXPECT_EQ(entry_names(*read_file(path("d.ulb"))), std::vector<std::string>{"CLOCK$~1"});
}

TEST_F(Hardening, UpdatesGoThroughLinksAndKeepTheArchivesOwnerAndMode) {
    source("a.txt", bytes_of("a"));
    source("b.txt", bytes_of("b"));
    ASSERT_EQ(ulba({"a", "-q", "t.ulb", "a.txt"}).exit_status, 0);
    // A mode that a newly created file would not usually get, so a replacement that forgot to
    // carry it over would show.
    ASSERT_EQ(chmod(path("t.ulb").c_str(), 0600), 0);
    // Giving a file to another user takes root, so the owner is checked only then.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path("t.ulb").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(symlink("t.ulb", path("l.ulb").c_str()), 0);
    ProgramResult r = ulba({"a", "-q", "l.ulb", "b.txt"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    struct stat link, target;
    ASSERT_EQ(lstat(path("l.ulb").c_str(), &link), 0);
    // Renaming a new archive over l.ulb would have turned the link into a regular file and left
    // t.ulb as it was.
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat(path("t.ulb").c_str(), &target), 0);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(target.st_uid, 65534u);
    }
    EXPECT_EQ(entry_names(*read_file(path("t.ulb"))), (std::vector<std::string>{"a.txt", "b.txt"}));
    // d through the link deletes in the archive it points to.
    EXPECT_EQ(ulba({"d", "-q", "l.ulb", "a.txt"}).exit_status, 0);
    EXPECT_EQ(entry_names(*read_file(path("t.ulb"))), std::vector<std::string>{"b.txt"});
}

TEST_F(Hardening, AnArchiveThatMayNotBeReplacedIsRefused) {
    source("a.txt", bytes_of("a"));
    source("b.txt", bytes_of("b"));
    ASSERT_EQ(ulba({"a", "-q", "r.ulb", "a.txt"}).exit_status, 0);
    Bytes before = *read_file(path("r.ulb"));
    ASSERT_EQ(chmod(path("r.ulb").c_str(), 0444), 0);
    ProgramResult ro = ulba({"a", "r.ulb", "b.txt"});
    EXPECT_EQ(ro.exit_status, 2);
    EXPECT_EQ(ro.err, "ulba: cannot update 'r.ulb': Permission denied\n");
    EXPECT_TRUE(read_file(path("r.ulb")) == before);
    ASSERT_EQ(chmod(path("r.ulb").c_str(), 0644), 0);

    ASSERT_EQ(link(path("r.ulb").c_str(), path("other.ulb").c_str()), 0);
    ProgramResult linked = ulba({"a", "r.ulb", "b.txt"});
    EXPECT_EQ(linked.exit_status, 2);
    EXPECT_EQ(linked.err, "ulba: 'r.ulb': it has 1 other hard link, which would keep the old archive "
                          "(-f or --break-links replaces it all the same)\n");
    EXPECT_TRUE(read_file(path("r.ulb")) == before);
    ProgramResult broken = ulba({"a", "-q", "--break-links", "r.ulb", "b.txt"});
    EXPECT_EQ(broken.exit_status, 0) << broken.err;
    EXPECT_EQ(entry_names(*read_file(path("r.ulb"))), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(read_file(path("other.ulb")) == before);
    // -f replaces what is in the way, the links, and updates as --break-links does; so in d.
    ASSERT_EQ(link(path("r.ulb").c_str(), path("third.ulb").c_str()), 0);
    Bytes two = *read_file(path("r.ulb"));
    source("c.txt", bytes_of("c"));
    ProgramResult forced = ulba({"a", "-q", "-f", "r.ulb", "c.txt"});
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_EQ(entry_names(*read_file(path("r.ulb"))), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(read_file(path("third.ulb")) == two);
    ASSERT_EQ(link(path("r.ulb").c_str(), path("fourth.ulb").c_str()), 0);
    ProgramResult deleted = ulba({"d", "-q", "-f", "r.ulb", "a.txt"});
    EXPECT_EQ(deleted.exit_status, 0) << deleted.err;
    EXPECT_EQ(entry_names(*read_file(path("r.ulb"))), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(entry_names(*read_file(path("fourth.ulb"))), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(Hardening, EveryCommandWorksWithoutProc) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "LeakSanitizer reads /proc to find the threads it stops";
#endif
    // A new mount namespace needs a privilege that many containers withhold; this probe tells that
    // apart from a failure of the program.
    if (shell(dir, "unshare -m true").exit_status != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare -m refused)";
    source("a.txt", bytes_of("a"));
    source("b.txt", bytes_of("b"));
    // The inner script is in single quotes and has its own $0 and $1, so the outer shell passes
    // both paths on after it. The empty tmpfs hides /proc inside the new namespace alone. The
    // steps are joined by &&, so the first failure becomes the status. The last step extracts over
    // the a.txt that x has just written, hence -f.
    ProgramResult r = shell(dir, "unshare -m sh -c 'mount -t tmpfs none /proc && "
                                 "\"$0\" a -q base.ulb a.txt b.txt && \"$0\" d -q base.ulb b.txt && "
                                 "mkdir np && \"$0\" x -q -C np base.ulb && cd np && \"$1\" -f ../base.ulb' "
                                 "\"$0\" \"$1\"");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(read_file(path("np/a.txt")) == bytes_of("a"));
    // b.txt was deleted from the archive before the extraction, so its absence shows that d worked
    // as well.
    EXPECT_FALSE(read_file(path("np/b.txt")).has_value());
}

TEST_F(Hardening, ListingMemoryDoesNotGrowWithTheEntries) {
    write_archive("many.ulb", tiny_entries(400000, 0));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"l", "many.ulb"}, {"l", "--json", "many.ulb"}, {"t", "-q", "-j1", "many.ulb"},
          {"t", "--json", "many.ulb"}}) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        std::vector<std::string> args = {ULBA_BINARY};
        args.insert(args.end(), command.begin(), command.end());
        // The measuring program runs the command it is given and reports on standard error. The
        // command's own messages may come before that report, so the last "peak " is the one
        // parsed.
        ProgramResult r = run_program({PEAK_MEMORY_BINARY, args, dir, {}, false});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        long peak_kb = 0;
        ASSERT_EQ(std::sscanf(r.err.substr(r.err.rfind("peak ")).c_str(), "peak %ld KB", &peak_kb), 1) << r.err;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // 16 MB over 400000 entries is about 42 bytes each, so keeping even a small record per
        // entry would pass the limit. Sanitizers add memory of their own, so under them only the
        // status and the presence of the report are checked.
        EXPECT_LT(peak_kb, 16 * 1024) << "peak " << peak_kb << " KB";
#endif
    }
}

// x --hash run again into the directory it filled: every file is kept, and the digests of the
// kept ones are dropped as they go (they once stayed to the end: 24 MB for 100000 entries, 10
// without --hash). Four times the entries, the same peak.
TEST_F(Hardening, HashingKeptFilesDoesNotGrowWithTheEntries) {
    auto kept_peak_kb = [&](int entries) {
        std::string archive = "kept" + std::to_string(entries) + ".ulb";
        std::string out = "out" + std::to_string(entries);
        write_archive(archive, tiny_entries(entries, 5));
        mkdir(path(out).c_str(), 0777);
        EXPECT_EQ(ulba({"x", "-q", "-C", out, archive}).exit_status, 0);
        ProgramResult r = run_program({PEAK_MEMORY_BINARY, {ULBA_BINARY, "x", "--hash", "-C", out, archive}, dir, {}, false});
        EXPECT_EQ(r.exit_status, 1);
        // The lines are sha256sum's, of files written only; each kept file is said.
        EXPECT_EQ(r.out, "");
        size_t said = 0;
        for (size_t at = 0; (at = r.err.find("' exists; kept", at)) != std::string::npos; ++at) ++said;
        EXPECT_EQ(said, static_cast<size_t>(entries));
        long peak_kb = 0;
        EXPECT_EQ(std::sscanf(r.err.substr(r.err.rfind("peak ")).c_str(), "peak %ld KB", &peak_kb), 1);
        return peak_kb;
    };
    long small = kept_peak_kb(20000);
    long large = kept_peak_kb(80000);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(large, small * 5 / 4) << "peak " << large << " KB for 80000 entries, " << small << " for 20000";
#else
    (void)small;
    (void)large;
#endif
}

TEST_F(Hardening, ThreadsNeverSlowAnArchiveOfTinyEntries) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing under the sanitizers says nothing of the program";
#endif
    write_archive("tiny.ulb", tiny_entries(200000, 100));
    // Other work on the machine can only add time, so the smallest of three runs is the nearest to
    // the program's own cost.
    auto best_ms = [&](const std::vector<std::string>& args) {
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(ulba(args).exit_status, 0);
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        }
        return best;
    };
    for (const char* command : {"t", "p"}) {
        SCOPED_TRACE(command);
        double one = best_ms({command, "-q", "-j", "1", "tiny.ulb"});
        double all = best_ms({command, "-q", "tiny.ulb"});
        // Best of three each, with room for a machine that others share.
        EXPECT_LT(all, one * 1.25 + 20) << all << " ms on every processor, " << one << " on one";
    }
}

// Ten thousand names cost what ten do: the names are looked up, not each matched against each
// entry (that took 11 s for d, x and t on 100000 entries). Both runs select the same entries,
// so that the work besides the selection is the same.
TEST_F(Hardening, ManyNamesCostWhatAFewCost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing under the sanitizers says nothing of the program";
#endif
    write_archive("names.ulb", tiny_entries(100000, 10));
    // The ten in lower case, as a user types them.
    std::vector<std::string> few;
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "e%07d", i * 9000);
        few.push_back(name);
    }
    std::vector<std::string> many = few;
    for (int i = 0; i < 9990; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%07d", i);
        many.push_back(name);
    }
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    auto run_ms = [&](std::vector<std::string> args, const std::vector<std::string>& names) {
        args.insert(args.end(), names.begin(), names.end());
        EXPECT_TRUE(write_file(path("copy.ulb"), *read_file(path("names.ulb"))));
        remove_tree(path("out"));
        mkdir(path("out").c_str(), 0777);
        auto started = std::chrono::steady_clock::now();
        ProgramResult r = ulba(args);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.exit_status, names.size() > 10 ? 1 : 0) << r.err.substr(0, 200);
        return ms;
    };
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"t", "-q", "copy.ulb"}, {"x", "-q", "-C", "out", "copy.ulb"}, {"d", "-q", "copy.ulb"}}) {
        SCOPED_TRACE(command[0]);
        // Interleaved rounds, the best of each kind: a busy machine slows a round of either kind
        // alike. Entries x names took a hundred times as long as the ten; the bound leaves room
        // for a machine that others share.
        double ten = 1e9, thousands = 1e9;
        for (int round = 0; round < 5; ++round) {
            ten = std::min(ten, run_ms(command, few));
            thousands = std::min(thousands, run_ms(command, many));
        }
        EXPECT_LT(thousands, ten * 4 + 250) << thousands << " ms with 10000 names, " << ten << " with 10";
    }
    // The last run, d with the many names, took out the ten.
    EXPECT_EQ(entry_names(*read_file(path("copy.ulb"))).size(), 99990u);
}

TEST_F(Hardening, NamesThatDifferOnlyInCaseAreOneName) {
    source("A.TXT", bytes_of("upper"));
    ASSERT_EQ(mkdir(path("d").c_str(), 0777), 0);
    source("d/a.txt", bytes_of("lower"));
    ProgramResult both = ulba({"a", "n.ulb", "A.TXT", "d/a.txt"});
    EXPECT_EQ(both.exit_status, 2);
    EXPECT_EQ(both.err, "ulba: 'd/a.txt': the same name as an earlier file (--dos-names makes 8.3 names; -k skips what cannot be added)\n");
    // An update with the name in another case replaces the entry, where it stands.
    source("README.TXT", bytes_of("old"));
    source("B.TXT", bytes_of("b"));
    ASSERT_EQ(ulba({"a", "-q", "u.ulb", "README.TXT", "B.TXT"}).exit_status, 0);
    source("d/readme.txt", bytes_of("new"));
    ASSERT_EQ(ulba({"a", "-q", "u.ulb", "d/readme.txt"}).exit_status, 0);
    EXPECT_EQ(entry_names(*read_file(path("u.ulb"))), (std::vector<std::string>{"readme.txt", "B.TXT"}));
    // An archive of another tool's holding a name twice: the first is replaced, the second kept.
    TestArchive twice;
    twice.entries = {stored_entry("X.TXT", bytes_of("1"), STAMP), stored_entry("Y.TXT", bytes_of("2"), STAMP),
                     stored_entry("x.txt", bytes_of("3"), STAMP)};
    write_archive("twice.ulb", twice);
    source("X.TXT", bytes_of("new x"));
    ProgramResult kept = ulba({"a", "-q", "twice.ulb", "X.TXT"});
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_EQ(kept.err, "ulba: 'twice.ulb' holds 'x.txt' more than once: the first is replaced, this one kept\n");
    EXPECT_EQ(entry_names(*read_file(path("twice.ulb"))), (std::vector<std::string>{"X.TXT", "Y.TXT", "x.txt"}));
}

TEST_F(Hardening, PrintRefusesToWriteIntoItsOwnArchive) {
    TestArchive archive;
    archive.entries = {stored_entry("A.TXT", bytes_of("text"), STAMP)};
    write_archive("a.ulb", archive);
    Bytes before = *read_file(path("a.ulb"));
    // With >> the shell opens the archive without emptying it, so it is still whole when the
    // program starts; a single > would have cut it to nothing first. Unrefused, the printed text
    // would be added to the end of the archive being read.
    ProgramResult r = shell(dir, "\"$0\" p a.ulb >> a.ulb");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "ulba: 'a.ulb': input file is output file\n");
    EXPECT_TRUE(read_file(path("a.ulb")) == before);
}

}  // namespace
