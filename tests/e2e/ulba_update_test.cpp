// ulba a on an archive that exists (new names appended, given names replaced where they stood,
// every other entry copied byte for byte), --new, d, -r, --dos-names, -k and -T; and a failure
// in the middle of an update leaving the old archive as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "ulba_fixture.h"

namespace {

// Thirty seconds is even, so the format's two-second units hold this stamp exactly and an
// extracted file can be compared with 14:07:30.
const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);

class Update : public WriterTest {
protected:
    // An archive of another writer's making: one LZW, one stored and one pair-coded entry.
    TestArchive old_archive() {
        // Fixed seeds make every call return the same archive, so a test can rebuild the old bytes
        // later. B.BIN's 25000 bytes exceed the default block size of 20000, which gives it two
        // blocks, 20000 and 5000.
        TestArchive archive;
        archive.entries = {entry_of("A.TXT", {lzw_block(word_text(20000, 1))}, STAMP),
                           stored_entry("B.BIN", pattern_bytes(25000, 2), STAMP),
                           entry_of("C.TXT", {pairs_block(word_text(9000, 3))}, STAMP)};
        return archive;
    }
    // The bytes of entry i of a builder's archive, name_length byte to trailer.
    static Bytes entry_bytes(const TestArchive& archive, size_t i) {
        Bytes all = build_archive(archive);
        std::vector<size_t> at = entry_offsets(archive);
        // entry_offsets ends with one extra offset, where the last entry stops, so even the last i
        // finds its end there and appended bytes stay out of the slice.
        size_t end = i + 1 < at.size() ? at[i + 1] : all.size();
        return Bytes(all.begin() + static_cast<long>(at[i]), all.begin() + static_cast<long>(end));
    }
    static bool contains(const Bytes& haystack, const Bytes& needle) {
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
    }
    // A missing or unparsable archive comes back as one made-up name, so the caller's comparison
    // fails and prints the reason without a check of its own.
    std::vector<std::string> names_in(const std::string& archive) {
        std::vector<ParsedEntry> entries;
        std::string error;
        std::optional<Bytes> bytes = read_file(path(archive));
        if (!bytes || !parse_archive(*bytes, &entries, &error)) return {"unreadable: " + error};
        std::vector<std::string> names;
        for (const ParsedEntry& e : entries) names.push_back(e.name);
        return names;
    }
};

TEST_F(Update, NewNamesAreAppendedGivenOnesReplacedTheRestCopiedUnchanged) {
    TestArchive old = old_archive();
    write_archive("x.ulb", old);
    source("B.BIN", bytes_of("the new B\n"));
    source("D.TXT", bytes_of("a new entry\n"));
    ProgramResult r = ulba({"a", "x.ulb", "D.TXT", "B.BIN"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("2 entries of the archive copied unchanged\n"), std::string::npos) << r.out;
    EXPECT_EQ(names_in("x.ulb"), (std::vector<std::string>{"A.TXT", "B.BIN", "C.TXT", "D.TXT"}));
    Bytes updated = *read_file(path("x.ulb"));
    Bytes first = entry_bytes(old, 0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), updated.begin() + 4));
    EXPECT_TRUE(contains(updated, entry_bytes(old, 2)));
    EXPECT_FALSE(contains(updated, entry_bytes(old, 1)));

    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    ASSERT_EQ(ulba({"x", "-q", "-C", "out", "x.ulb"}).exit_status, 0);
    EXPECT_TRUE(read_file(path("out/A.TXT")) == concatenated(old.entries[0].blocks));
    EXPECT_TRUE(read_file(path("out/B.BIN")) == bytes_of("the new B\n"));
    EXPECT_TRUE(read_file(path("out/C.TXT")) == concatenated(old.entries[2].blocks));
    EXPECT_TRUE(read_file(path("out/D.TXT")) == bytes_of("a new entry\n"));
    EXPECT_EQ(local_mtime("out/A.TXT"), "1994-03-05 14:07:30");

}

// Only --new starts an archive anew; -f replaces what is in the way (an archive with other hard
// links) and updates all the same.
TEST_F(Update, OnlyNewStartsAnewAndSaysWhatItDropped) {
    source("D.TXT", bytes_of("a new entry\n"));
    source("E.TXT", bytes_of("another\n"));
    const struct {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> names;
        std::string last_line;  // how standard output ends
    } rows[] = {
        {"-f adds, as a plain a does", {"-f"}, {"A.TXT", "B.BIN", "C.TXT", "D.TXT"},
         "3 entries of the archive copied unchanged\n"},
        {"--force likewise", {"--force"}, {"A.TXT", "B.BIN", "C.TXT", "D.TXT"},
         "3 entries of the archive copied unchanged\n"},
        {"--new starts from nothing", {"--new"}, {"D.TXT"}, " 1 entry\n"},
        {"--new -v says what it dropped", {"--new", "-v"}, {"D.TXT"},
         "--new dropped the 3 entries the archive held\n"},
    };
    for (const auto& row : rows) {
        write_archive("x.ulb", old_archive());
        std::vector<std::string> args = {"a", "-m", "stored"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"x.ulb", "D.TXT"});
        ProgramResult r = ulba(args);
        EXPECT_EQ(r.exit_status, 0) << row.label << r.err;
        EXPECT_EQ(r.err, "") << row.label;
        EXPECT_TRUE(r.out.ends_with(row.last_line)) << row.label << r.out;
        EXPECT_EQ(names_in("x.ulb"), row.names) << row.label;
    }
    // -v over an archive with no entries, or over none, has nothing to say of it.
    write("empty.ulb", Bytes{4, 0, 0, 0});
    ProgramResult empty = ulba({"a", "--new", "-v", "-q", "empty.ulb", "E.TXT"});
    EXPECT_EQ(empty.exit_status, 0);
    EXPECT_EQ(empty.out + empty.err, "");
    // Over a file that is no archive, -f does not replace it; --new does, and says so with -v.
    write("junk.ulb", bytes_of("not an archive"));
    ProgramResult forced = ulba({"a", "-f", "junk.ulb", "E.TXT"});
    EXPECT_EQ(forced.exit_status, 2);
    EXPECT_TRUE(read_file(path("junk.ulb")) == bytes_of("not an archive"));
    ProgramResult fresh = ulba({"a", "--new", "-v", "junk.ulb", "E.TXT"});
    EXPECT_EQ(fresh.exit_status, 0);
    EXPECT_TRUE(fresh.out.ends_with(" 1 entry\n--new replaced 'junk.ulb', which could not be read as an archive\n"))
        << fresh.out;
    EXPECT_EQ(names_in("junk.ulb"), std::vector<std::string>{"E.TXT"});
}

TEST_F(Update, DeleteTakesOutWhatThePatternsSelect) {
    TestArchive old = old_archive();
    write_archive("x.ulb", old);
    // Lower-case 'b.*' has to match B.BIN. A pattern without a match costs exit status 1 but does
    // not stop the deletion the other pattern asks for.
    ProgramResult r = ulba({"d", "x.ulb", "b.*", "nothing"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "deleted  B.BIN\ndeleted 1 entry, 2 remain\n");
    EXPECT_EQ(r.err, "ulba: 'nothing' selected no entry\n");
    Bytes expected = entry_bytes(old, 0);
    Bytes c = entry_bytes(old, 2);
    expected.insert(expected.end(), c.begin(), c.end());
    // The length field counts its own four bytes, hence + 4, and is stored low byte first. The
    // whole file is compared, so a stray byte anywhere would show.
    uint32_t length = static_cast<uint32_t>(expected.size() + 4);
    expected.insert(expected.begin(), {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
    EXPECT_TRUE(read_file(path("x.ulb")) == expected);

    ProgramResult none = ulba({"d", "x.ulb", "zzz"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_TRUE(read_file(path("x.ulb")) == expected);
    EXPECT_EQ(ulba({"d", "x.ulb"}).exit_status, 7);
    // No temporary file may remain after the successful, the fruitless and the refused run.
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"x.ulb"});
}

TEST_F(Update, RecursesSortedDepthFirstAndSkipsWhatIsNoFile) {
    ASSERT_EQ(mkdir(path("tree").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("tree/b").c_str(), 0777), 0);
    source("tree/z.txt", bytes_of("z"));
    source("tree/sub/s.txt", bytes_of("s"));
    source("tree/b/b.txt", bytes_of("b"));
    source("outside.txt", bytes_of("reached through a link"));
    ASSERT_EQ(symlink("../outside.txt", path("tree/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(".", path("tree/sub/loop").c_str()), 0);
    ASSERT_EQ(mkfifo(path("tree/fifo").c_str(), 0644), 0);

    ProgramResult r = ulba({"a", "-q", "-r", "plain.ulb", "tree"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "ulba: 'tree/fifo': not a regular file; skipped\n"
                     "ulba: 'tree/link.txt': a symbolic link; skipped (-L follows links)\n"
                     "ulba: 'tree/sub/loop': a symbolic link; skipped (-L follows links)\n");
    EXPECT_EQ(names_in("plain.ulb"), (std::vector<std::string>{"b.txt", "s.txt", "z.txt"}));

    ProgramResult followed = ulba({"a", "-q", "-r", "-L", "followed.ulb", "tree"});
    EXPECT_EQ(followed.exit_status, 1);
    EXPECT_EQ(followed.err, "ulba: 'tree/fifo': not a regular file; skipped\n"
                            "ulba: 'tree/sub/loop': a directory the walk is already inside; skipped\n");
    EXPECT_EQ(names_in("followed.ulb"), (std::vector<std::string>{"b.txt", "link.txt", "s.txt", "z.txt"}));

    // The archive is never stored in itself.
    ProgramResult inside = ulba({"a", "-q", "-r", "tree/self.ulb", "tree/sub"});
    EXPECT_EQ(inside.exit_status, 1);
    ProgramResult again = ulba({"a", "-q", "-r", "tree/self.ulb", "tree"});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_NE(again.err.find("ulba: 'tree/self.ulb': the archive itself; skipped\n"), std::string::npos)
        << again.err;
    EXPECT_EQ(names_in("tree/self.ulb"), (std::vector<std::string>{"s.txt", "b.txt", "z.txt"}));

    // Directories under -r are silent, an empty one too: their files are taken, status 0.
    ASSERT_EQ(mkdir(path("tree/b/empty").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("tree/b/deeper").c_str(), 0777), 0);
    source("tree/b/deeper/d.txt", bytes_of("d"));
    ProgramResult dirs = ulba({"a", "-q", "-r", "dirs.ulb", "tree/b"});
    EXPECT_EQ(dirs.exit_status, 0);
    EXPECT_EQ(dirs.err, "");
    EXPECT_EQ(names_in("dirs.ulb"), (std::vector<std::string>{"b.txt", "d.txt"}));

    // Without -r a directory is refused as before.
    EXPECT_EQ(ulba({"a", "-q", "none.ulb", "tree"}).err,
              "ulba: 'tree': a directory (-r adds a directory's files; -k skips what cannot be added)\n");
}

TEST_F(Update, DosNamesAreUniqueEightDotThreeNames) {
    // Order matters: readme.txt takes README.TXT first, so the later README.TXT has to become
    // README~1.TXT. Shortened or altered names get a ~1 as well, and so does the device name CON,
    // but a mere change of case does not, even for the accented letter.
    const struct {
        const char* file;
        const char* stored;  // in code page 437
    } cases[] = {
        {"a very long file name.text", "AVERYL~1.TEX"}, {"readme.txt", "README.TXT"},
        {"README.TXT", "README~1.TXT"},                 {"my file.tar.gz", "MYFILE~1.GZ"},
        {"a+b=c.txt", "A_B_C~1.TXT"},                  {"caf\xc3\xa9.txt", "CAF\x90.TXT"},
        {".hidden", "HIDDEN~1"},                        {"con.txt", "CON~1.TXT"},
        {"X", "X"},
    };
    std::vector<std::string> args = {"a", "dos.ulb", "--dos-names"};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        source(c.file, bytes_of(c.file));
        args.push_back(c.file);
        expected.push_back(c.stored);
    }
    ProgramResult r = ulba(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(names_in("dos.ulb"), expected);
    EXPECT_NE(r.out.find("  'a very long file name.text' -> AVERYL~1.TEX\n"), std::string::npos) << r.out;
    // The archive holds the single byte 0x90 for this letter, while the listing has to show it as
    // UTF-8, C3 89.
    EXPECT_NE(r.out.find("  'caf\xc3\xa9.txt' -> CAF\xc3\x89.TXT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  X\n"), std::string::npos) << "an unchanged name is shown alone";
    // Given again, a file replaces the entry its DOS name made.
    source("readme.txt", bytes_of("again"));
    // README.TXT is already in the archive, and that must count as a replacement, not as a clash
    // that yields another ~ name. The unchanged list of names shows this and the kept position.
    ASSERT_EQ(ulba({"a", "-q", "--dos-names", "dos.ulb", "readme.txt"}).exit_status, 0);
    EXPECT_EQ(names_in("dos.ulb"), expected);
}

// A made 8.3 name does not tell which file it was made of: an update with --dos-names takes a
// file for the entry under one of its possible names whose bytes and time it has.
TEST_F(Update, DosNamesFindTheEntryOfAnUnchangedFile) {
    const int64_t when = 981173106;
    const std::vector<std::pair<std::string, std::string>> tree = {
        {"tree/long file one.txt", "one"},     {"tree/long file two.txt", "one"},  // alike
        {"tree/manual page.html", "<html>"},   {"tree/con.txt", "a device's name"},
        {"tree/README.TXT", "upper"},          {"tree/readme.txt", "lower"},
        {"tree/X", "own 8.3 name"},
    };
    // In the walk's order, sorted by bytes.
    const std::vector<std::string> first = {"README.TXT", "X", "CON~1.TXT", "LONGFI~1.TXT", "LONGFI~2.TXT",
                                            "MANUAL~1.HTM", "README~1.TXT"};
    const std::string older = "which may be its older version and is kept (d takes it out)\n";
    const struct {
        const char* label;
        std::vector<std::pair<std::string, std::string>> changed;  // file, new bytes
        int64_t changed_time;
        int exit_status;
        std::string err;
        std::vector<std::string> appended;
    } rows[] = {
        {"an unchanged tree leaves the archive as it was", {}, when, 0, "", {}},
        {"new bytes: a new entry, and a word of the old one",
         {{"tree/long file one.txt", "changed"}}, when, 1,
         // "two" has the bytes both entries had, and is the first it equals.
         "ulba: 'tree/long file one.txt': a new entry LONGFI~3.TXT, since its bytes or time differ "
         "from LONGFI~2.TXT, " + older,
         {"LONGFI~3.TXT"}},
        {"bytes of the same size that differ are read to tell",
         {{"tree/manual page.html", "<HTML>"}}, when, 1,
         "ulba: 'tree/manual page.html': a new entry MANUAL~2.HTM, since its bytes or time differ "
         "from MANUAL~1.HTM, " + older,
         {"MANUAL~2.HTM"}},
        {"a new time alone", {{"tree/con.txt", "a device's name"}}, when + 3600, 1,
         "ulba: 'tree/con.txt': a new entry CON~2.TXT, since its bytes or time differ from "
         "CON~1.TXT, " + older,
         {"CON~2.TXT"}},
        {"a file whose own 8.3 name it is replaces that entry", {{"tree/X", "new"}}, when, 0, "", {}},
        {"numbered for a clash, unchanged: that entry still", {{"tree/README.TXT", "UPPER"}}, when, 0, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        remove_tree(path("tree"));
        std::remove(path("t.ulb").c_str());
        ASSERT_EQ(mkdir(path("tree").c_str(), 0777), 0);
        for (const auto& [file, text] : tree) source(file, bytes_of(text), when);
        ProgramResult made = ulba({"a", "-q", "-r", "-k", "--dos-names", "t.ulb", "tree"});
        ASSERT_EQ(made.exit_status, 0) << made.err;
        ASSERT_EQ(names_in("t.ulb"), first);
        Bytes before = *read_file(path("t.ulb"));
        struct stat made_info;
        ASSERT_EQ(stat(path("t.ulb").c_str(), &made_info), 0);
        for (const auto& [file, text] : row.changed) source(file, bytes_of(text), row.changed_time);

        ProgramResult r = ulba({"a", "-r", "-k", "--dos-names", "t.ulb", "tree"});
        EXPECT_EQ(r.exit_status, row.exit_status) << r.err;
        EXPECT_EQ(r.err, row.err);
        std::vector<std::string> names = first;
        names.insert(names.end(), row.appended.begin(), row.appended.end());
        EXPECT_EQ(names_in("t.ulb"), names);
        Bytes after = *read_file(path("t.ulb"));
        if (row.changed.empty()) {
            // Nothing is written at all: the same file, the same bytes.
            EXPECT_TRUE(after == before);
            struct stat info;
            ASSERT_EQ(stat(path("t.ulb").c_str(), &info), 0);
            EXPECT_EQ(info.st_ino, made_info.st_ino);
            EXPECT_EQ(info.st_mtim.tv_nsec, made_info.st_mtim.tv_nsec);
            EXPECT_TRUE(r.out.ends_with(" 0 entries\nnothing to change: the archive's 7 entries are left as they were\n"))
                << r.out;
            // The JSON document tells of each entry as a rewrite would: copied.
            ProgramResult json = ulba({"a", "--json", "-r", "-k", "--dos-names", "t.ulb", "tree"});
            EXPECT_EQ(json.exit_status, 0);
            EXPECT_NE(json.out.find("\"totals\": {\"written\": 0, \"replaced\": 0, \"copied\": 7}"), std::string::npos)
                << json.out;
            EXPECT_TRUE(read_file(path("t.ulb")) == before);
        } else if (!row.appended.empty()) {
            // The old entries stand as they were, the new one after them.
            ASSERT_GT(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
        }
        for (const auto& [file, text] : row.changed) {
            std::vector<std::string> shown = {"p", "t.ulb", names.back()};
            if (row.appended.empty()) shown[2] = file == "tree/X" ? "X" : "README.TXT";
            EXPECT_EQ(ulba(shown).out, text);
        }
    }
}

TEST_F(Update, KeepGoingSkipsWhatCannotBeStored) {
    source("good.txt", bytes_of("good"));
    source("fifteen-chars.x", bytes_of("long"));
    ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
    source("sub/good.txt", bytes_of("repeat"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    const std::vector<std::string> sources = {"good.txt", "fifteen-chars.x", "sub", "sub/good.txt",
                                              "pipe", "missing"};
    const std::string warnings =
        "ulba: 'fifteen-chars.x': a name longer than 14 characters; skipped (--dos-names makes 8.3 names)\n"
        "ulba: 'sub': a directory; skipped (-r adds a directory's files)\n"
        "ulba: 'sub/good.txt': the same name as an earlier file; skipped (--dos-names makes 8.3 names)\n"
        "ulba: 'pipe': not a regular file; skipped\n"
        "ulba: 'missing': No such file or directory; skipped\n";
    std::vector<std::string> args = {"a", "-q", "-k", "k.ulb"};
    args.insert(args.end(), sources.begin(), sources.end());
    ProgramResult r = ulba(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(names_in("k.ulb"), std::vector<std::string>{"good.txt"});

    // Without -k every source that cannot be added is named, with the way past it, and nothing
    // is written.
    args.erase(args.begin() + 2);
    args[2] = "no.ulb";
    ProgramResult refused = ulba(args);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err,
              "ulba: 'fifteen-chars.x': a name longer than 14 characters (--dos-names makes 8.3 names; -k skips what cannot be added)\n"
              "ulba: 'sub': a directory (-r adds a directory's files; -k skips what cannot be added)\n"
              "ulba: 'sub/good.txt': the same name as an earlier file (--dos-names makes 8.3 names; -k skips what cannot be added)\n"
              "ulba: 'pipe': not a regular file (-k skips what cannot be added)\n"
              "ulba: cannot open 'missing': No such file or directory\n");
    EXPECT_FALSE(exists("no.ulb"));
}

TEST_F(Update, FilesFromStandardInput) {
    source("one.txt", bytes_of("1"));
    source("two.txt", bytes_of("2"));
    source("three.txt", bytes_of("3"));
    // sh takes the argument after the script as $0, which brings in ulba's path without quoting.
    // The list has a CR LF ending and an empty line, and neither may end up in a name; one.txt, a
    // plain argument, comes before the listed names.
    ProgramResult r = run_program({"/bin/sh", {"-c", "printf 'two.txt\\r\\n\\nthree.txt\\n' | exec \"$0\" a -q -T - t.ulb one.txt", ULBA_BINARY},
                                   dir, {}, false});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(names_in("t.ulb"), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    EXPECT_EQ(ulba({"a", "-T", "nowhere", "u.ulb"}).err,
              "ulba: cannot open 'nowhere': No such file or directory\n");
}

TEST_F(Update, AFailureInTheMiddleLeavesTheOldArchiveAsItWas) {
    write_archive("x.ulb", old_archive());
    Bytes before = *read_file(path("x.ulb"));
    source("new.txt", bytes_of("new"));
    std::vector<std::string> listing = directory_names(dir);
    // /proc/self/mem is a regular file whose first bytes cannot be read.
    ProgramResult r = ulba({"a", "x.ulb", "new.txt", "/proc/self/mem"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "ulba: cannot read '/proc/self/mem': Input/output error\n");
    EXPECT_TRUE(read_file(path("x.ulb")) == before);
    EXPECT_EQ(directory_names(dir), listing);

    // An archive that cannot be read is not updated at all.
    write("bad.ulb", Bytes(before.begin(), before.end() - 5));
    // The five missing bytes come out of C.TXT's 12-byte trailer, and the length at the front now
    // exceeds the file's size.
    ProgramResult damaged = ulba({"a", "bad.ulb", "new.txt"});
    EXPECT_EQ(damaged.exit_status, 2);
    EXPECT_EQ(damaged.err.rfind("ulba: cannot update 'bad.ulb': ", 0), 0u) << damaged.err;
}

// An update killed between the link of its new archive and the rename leaves that archive under
// the one temporary name of updates of this archive; the next update or deletion, which holds
// the archive's lock, removes it. The temporary names of other archives and the random ones of
// other runs, which may still be at work, are kept.
TEST_F(Update, TheNextUpdateRemovesWhatAKilledOneLeft) {
    source("new.txt", bytes_of("new"));
    const std::vector<std::string> others = {".ulba-abc123", ".ulba-y.ulb.new", ".ulba-x.ulb"};
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"a", {"a", "-q", "x.ulb", "new.txt"}},
        {"d", {"d", "-q", "x.ulb", "B.BIN"}},
        {"a through a symbolic link", {"a", "-q", "link.ulb", "new.txt"}},
        {"a replacing an entry", {"a", "-q", "x.ulb", "B.BIN"}},
    };
    source("B.BIN", bytes_of("B again"));
    ASSERT_EQ(symlink("x.ulb", path("link.ulb").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_archive("x.ulb", old_archive());
        // What a killed update leaves: a whole archive under the reserved name.
        ASSERT_TRUE(write_file(path(".ulba-x.ulb.new"), build_archive(old_archive())));
        for (const std::string& other : others) ASSERT_TRUE(write_file(path(other), bytes_of("another run's")));
        std::vector<std::string> expected = directory_names(dir);
        expected.erase(std::find(expected.begin(), expected.end(), ".ulba-x.ulb.new"));
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(directory_names(dir), expected);
        for (const std::string& other : others) EXPECT_TRUE(read_file(path(other)) == bytes_of("another run's")) << other;
    }
    // A new archive takes no lock, and so removes nothing.
    ASSERT_TRUE(write_file(path(".ulba-fresh.ulb.new"), bytes_of("kept")));
    ASSERT_EQ(ulba({"a", "-q", "fresh.ulb", "new.txt"}).exit_status, 0);
    EXPECT_TRUE(exists(".ulba-fresh.ulb.new"));
}

// SIGKILL at any moment of an update, again and again for a few seconds: the archive is always
// the old one or the new one, whole, nothing is left but under the reserved name, and the next
// update that runs to its end leaves nothing at all.
TEST_F(Update, AKilledUpdateLeavesTheOldArchiveOrTheNew) {
    TestArchive archive = old_archive();
    archive.entries.insert(archive.entries.begin() + 1, stored_entry("BIG", pattern_bytes(8000000, 4), STAMP));
    const Bytes old = build_archive(archive);
    source("new.txt", word_text(300000, 5));
    write("x.ulb", old);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ulba({"a", "-q", "-j", "2", "x.ulb", "new.txt"}).exit_status, 0);
    auto run_time = std::chrono::steady_clock::now() - started;
    const Bytes updated = *read_file(path("x.ulb"));

    std::string binary = ULBA_BINARY;
    std::vector<std::string> args = {binary, "a", "-q", "-j", "2", "x.ulb", "new.txt"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::mt19937 random(11);
    int killed = 0;
    auto loop_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < loop_end) {
        write("x.ulb", old);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(run_time * (random() % 1000) / 900);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        killed += WIFSIGNALED(status) ? 1 : 0;
        std::optional<Bytes> now = read_file(path("x.ulb"));
        ASSERT_TRUE(now == old || now == updated) << "after " << killed << " kills";
        std::vector<std::string> names = directory_names(dir);
        auto leftover = std::find(names.begin(), names.end(), ".ulba-x.ulb.new");
        if (leftover != names.end()) names.erase(leftover);
        ASSERT_EQ(names, (std::vector<std::string>{"new.txt", "x.ulb"})) << "after " << killed << " kills";
    }
    EXPECT_GT(killed, 0);
    write("x.ulb", old);
    ASSERT_EQ(ulba({"a", "-q", "-j", "2", "x.ulb", "new.txt"}).exit_status, 0);
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"new.txt", "x.ulb"}));
}

// The new name reaches the device only with its directory: a run that could not sync the
// directory is not reported done, though the new archive stands under the name already.
TEST_F(Update, ADirectoryThatCannotBeSyncedFailsTheRun) {
    source("new.txt", bytes_of("new"));
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> names;  // in the archive after the run
    } cases[] = {
        {"an update", {"a", "-q", "x.ulb", "new.txt"}, {"A.TXT", "B.BIN", "C.TXT", "new.txt"}},
        {"a deletion", {"d", "-q", "x.ulb", "B.BIN"}, {"A.TXT", "C.TXT"}},
        {"a new archive", {"a", "-q", "fresh.ulb", "new.txt"}, {"new.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_archive("x.ulb", old_archive());
        std::remove(path("fresh.ulb").c_str());
        const std::string archive = c.args[2];
        ProgramResult r = ulba(c.args, {"LD_PRELOAD=" FAIL_DIRECTORY_SYNC_LIBRARY,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.err, "ulba: written, but cannot sync the directory of '" + archive +
                             "': Input/output error\n");
        EXPECT_EQ(names_in(archive), c.names);
        std::vector<std::string> listing = {"new.txt", "x.ulb"};
        if (archive != "x.ulb") listing.insert(listing.begin(), archive);
        EXPECT_EQ(directory_names(dir), listing);
    }
}

}  // namespace
