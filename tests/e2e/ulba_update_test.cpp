// ulba a on an archive that exists (new names appended, given names replaced where they stood,
// every other entry copied byte for byte), --new, d, -r, --dos-names, -k and -T; and a failure
// in the middle of an update leaving the old archive as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ulba_fixture.h"

namespace {

const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);

class Update : public WriterTest {
protected:
    // An archive of another writer's making: one LZW, one stored and one pair-coded entry.
    TestArchive old_archive() {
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
        size_t end = i + 1 < at.size() ? at[i + 1] : all.size();
        return Bytes(all.begin() + static_cast<long>(at[i]), all.begin() + static_cast<long>(end));
    }
    static bool contains(const Bytes& haystack, const Bytes& needle) {
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
    }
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

    // --new (and -f, as before) starts from nothing.
    for (const char* fresh : {"--new", "-f"}) {
        ProgramResult again = ulba({"a", "-q", fresh, "x.ulb", "D.TXT"});
        EXPECT_EQ(again.exit_status, 0) << fresh;
        EXPECT_EQ(names_in("x.ulb"), std::vector<std::string>{"D.TXT"}) << fresh;
    }
}

TEST_F(Update, DeleteTakesOutWhatThePatternsSelect) {
    TestArchive old = old_archive();
    write_archive("x.ulb", old);
    ProgramResult r = ulba({"d", "x.ulb", "b.*", "nothing"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "deleted  B.BIN\ndeleted 1 entry, 2 remain\n");
    EXPECT_EQ(r.err, "ulba: 'nothing' selected no entry\n");
    Bytes expected = entry_bytes(old, 0);
    Bytes c = entry_bytes(old, 2);
    expected.insert(expected.end(), c.begin(), c.end());
    uint32_t length = static_cast<uint32_t>(expected.size() + 4);
    expected.insert(expected.begin(), {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
    EXPECT_TRUE(read_file(path("x.ulb")) == expected);

    ProgramResult none = ulba({"d", "x.ulb", "zzz"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_TRUE(read_file(path("x.ulb")) == expected);
    EXPECT_EQ(ulba({"d", "x.ulb"}).exit_status, 7);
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

    // Without -r a directory is refused as before.
    EXPECT_EQ(ulba({"a", "-q", "none.ulb", "tree"}).err, "ulba: 'tree': Source Is A Directory\n");
}

TEST_F(Update, DosNamesAreUniqueEightDotThreeNames) {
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
    EXPECT_NE(r.out.find("  'caf\xc3\xa9.txt' -> CAF\xc3\x89.TXT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  X\n"), std::string::npos) << "an unchanged name is shown alone";
    // Given again, a file replaces the entry its DOS name made.
    source("readme.txt", bytes_of("again"));
    ASSERT_EQ(ulba({"a", "-q", "--dos-names", "dos.ulb", "readme.txt"}).exit_status, 0);
    EXPECT_EQ(names_in("dos.ulb"), expected);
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
        "ulba: 'fifteen-chars.x': Entry Name Longer Than 14 Characters; skipped\n"
        "ulba: 'sub': Source Is A Directory; skipped\n"
        "ulba: 'sub/good.txt': Entry Name Repeats An Earlier One; skipped\n"
        "ulba: 'pipe': Source Is Not A Regular File; skipped\n"
        "ulba: 'missing': No such file or directory; skipped\n";
    std::vector<std::string> args = {"a", "-q", "-k", "k.ulb"};
    args.insert(args.end(), sources.begin(), sources.end());
    ProgramResult r = ulba(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(names_in("k.ulb"), std::vector<std::string>{"good.txt"});

    // Without -k the first refusal ends the run before anything is written.
    args.erase(args.begin() + 2);
    args[2] = "no.ulb";
    ProgramResult refused = ulba(args);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, "ulba: 'fifteen-chars.x': Entry Name Longer Than 14 Characters\n");
    EXPECT_FALSE(exists("no.ulb"));
}

TEST_F(Update, FilesFromStandardInput) {
    source("one.txt", bytes_of("1"));
    source("two.txt", bytes_of("2"));
    source("three.txt", bytes_of("3"));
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
    ProgramResult damaged = ulba({"a", "bad.ulb", "new.txt"});
    EXPECT_EQ(damaged.exit_status, 2);
    EXPECT_EQ(damaged.err.rfind("ulba: cannot update 'bad.ulb': ", 0), 0u) << damaged.err;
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
