// ulba a: usage and version, the listing on standard output only, the archive's name, paths
// with spaces, options anywhere and "--", starting anew with --new, the bundled sample; and
// --hash's algorithm glued or as the next word.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "ulb/format/format.h"
#include "ulba_fixture.h"

namespace {

using WriterCli = WriterTest;

// Spells a checksum the way ulba prints it: 0x and eight lowercase digits, padded with zeros, so
// 255 becomes 0x000000ff. That is ten characters, which fit the 16-byte buffer with their
// terminator. The cast makes the argument match %x whatever type uint32_t stands for.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

TEST_F(WriterCli, UsageVersionAndAnEmptyCommandLine) {
    // Nothing on the command line: a few lines, not the whole help.
    ProgramResult none = ulba({});
    // Status 7 marks a command line that cannot be run, as in the refused --hash cases at the end.
    // The short usage goes to standard error, so a pipe reading the output gets nothing.
    EXPECT_EQ(none.exit_status, 7);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "usage: ulba COMMAND [OPTIONS] ARCHIVE [NAME...]\n"
              "       ulba scan [OPTIONS] IMAGE...\n"
              "commands: a (add), l (list), t (test), x (extract), p (print), d (delete), scan\n"
              "'ulba --help' tells the options and gives examples.\n");
    ProgramResult help = ulba({"--help"});
    // rfind from position 0 can match only at the very start, so this asks whether the help begins
    // with the usage line.
    EXPECT_EQ(help.out.rfind("usage: ulba COMMAND [OPTIONS] ARCHIVE [NAME...]\n", 0), 0u) << help.out;
    // The newline before the heading makes it start a line; the same words inside a sentence would
    // not do.
    EXPECT_NE(help.out.find("\noptions:\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\nexit status: "), std::string::npos) << help.out;
    // The long form, the short form and --help after a command must give identical text. That text
    // is the output of the run above, so new wording in the help needs no change here.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"a", "--help"}}) {
        ProgramResult r = ulba(args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, help.out);
        EXPECT_EQ(r.err, "");
    }
    ProgramResult version = ulba({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "ulba 2.0.0\n");
    // None of these runs may create a file, not even "a --help", which names the command that
    // writes archives.
    EXPECT_TRUE(directory_names(dir).empty());
}

TEST_F(WriterCli, ListsEachEntryOnStandardOutputOnly) {
    // DOS times count in steps of two seconds, so the 31 seconds given here are listed as 30.
    source("ONE.TXT", bytes_of("one\n"), local_epoch("UTC", 1994, 3, 5, 14, 7, 31));
    source("fourteen-chars", Bytes(1000, 'x'), local_epoch("UTC", 2001, 12, 24, 9, 41, 0));
    source("EMPTY", {}, local_epoch("UTC", 1980, 1, 1, 0, 0, 0));
    // The widest value or heading sets each column: 1000 and the total 1004 take four places, just
    // as "Size" does. EMPTY has no block, so its method is a dash and its checksum zero. The
    // totals are 4 + 1000 + 0 = 1004.
    const std::string expected =
        "Size  Stored  Saved  Methods  Modified             Checksum    Name\n"
        "----  ------  -----  -------  -------------------  ----------  ----\n"
        "   4       4     0%  stored   1994-03-05 14:07:30  " + hex32(test_block_checksum(bytes_of("one\n"))) + "  ONE.TXT\n"
        "1000    1000     0%  stored   2001-12-24 09:41:00  " + hex32(test_block_checksum(Bytes(1000, 'x'))) + "  fourteen-chars\n"
        "   0       0     0%  -        1980-01-01 00:00:00  0x00000000  EMPTY\n"
        "----  ------  -----                                            ----\n"
        "1004    1004     0%                                            3 entries\n";
    // Both values of terminal must give the same listing and a silent standard error. The second
    // round finds the data.ulb of the first; without --new it would not be starting from nothing.
    for (bool terminal : {false, true}) {
        ProgramResult r = run_program({ULBA_BINARY,
                                       {"a", "--new", "-m", "stored", "data", "ONE.TXT", "fourteen-chars", "EMPTY"},
                                       dir, {}, terminal});
        EXPECT_EQ(r.exit_status, 0) << terminal;
        EXPECT_EQ(r.out, expected) << terminal;
        EXPECT_EQ(r.err, "") << terminal;
    }
    // -q drops the listing altogether. This run also replaces the archive of the loop, which
    // matters to the parse below.
    ProgramResult quiet = ulba({"a", "-q", "--new", "data", "ONE.TXT"});
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");

    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(path("data.ulb")), &entries, &error)) << error;
    // One entry, not four: --new dropped the three that the loop had written.
    ASSERT_EQ(entries.size(), 1u);
    // The time in the file itself is the rounded one, so the 30 in the listing is not just a
    // matter of display.
    EXPECT_EQ(entries[0].date_time, dos_date_time(1994, 3, 5, 14, 7, 30));
    EXPECT_EQ(entries[0].entry_checksum, test_block_checksum(bytes_of("one\n")));
}

TEST_F(WriterCli, TheEntryChecksumSumsTheBlocks) {
    // Two blocks: the entry checksum is the sum of each block's, not the checksum of the whole.
    Bytes data = pattern_bytes(MAX_BLOCK_LENGTH + 300, 8);
    // 300 bytes more than one block can take, so the entry needs a full block and a short one.
    source("two", data);
    ASSERT_EQ(ulba({"a", "-m", "stored", "data", "two"}).exit_status, 0);
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(path("data.ulb")), &entries, &error)) << error;
    // Cuts the data where ulba is expected to cut it: MAX_BLOCK_LENGTH bytes, then the remaining
    // 300. If the writer divided files elsewhere, the sum below would have to follow.
    Bytes first(data.begin(), data.begin() + MAX_BLOCK_LENGTH);
    Bytes second(data.begin() + MAX_BLOCK_LENGTH, data.end());
    EXPECT_EQ(entries.at(0).entry_checksum, test_block_checksum(first) + test_block_checksum(second));
}

TEST_F(WriterCli, AddsTheExtensionWhenTheLastComponentHoldsNoDot) {
    source("a.txt", bytes_of("a"));
    ASSERT_EQ(mkdir(path("v1.0").c_str(), 0777), 0);
    // Only a dot in the last component counts: v1.0/data still gets .ulb, although its directory
    // has a dot. A dot at the very end is enough, so "data." is used as it is.
    struct Case {
        const char* given;
        const char* written;
    } cases[] = {{"data", "data.ulb"}, {"data.old", "data.old"}, {"v1.0/data", "v1.0/data.ulb"},
                 {"data.", "data."}};
    // The four cases write four different files, so no run meets the archive of an earlier one.
    for (const auto& c : cases) {
        ProgramResult r = ulba({"a", c.given, "a.txt"});
        EXPECT_EQ(r.exit_status, 0) << c.given << r.err;
        EXPECT_TRUE(exists(c.written)) << c.given;
    }
    // Comparing the whole directory also catches a plain "data" or a leftover working file beside
    // the archives. The archive inside v1.0 does not appear, as only the top level is listed.
    EXPECT_EQ(directory_names(dir),
              (std::vector<std::string>{"a.txt", "data.", "data.old", "data.ulb", "v1.0"}));
}

TEST_F(WriterCli, TakesAbsolutePathsWithSpacesAndNamesEntriesByTheirLastComponent) {
    ASSERT_EQ(mkdir(path("my files").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("my files/deep").c_str(), 0777), 0);
    source("my files/a note.txt", bytes_of("with spaces\n"));
    source("my files/deep/-dash", bytes_of("a name that looks like an option\n"));
    std::string archive = path("my archive");
    // "--" stands before the archive, so all that follows are operands. One file is given by its
    // absolute path and the other relative to the test directory; both must lose their directories
    // in the entry name.
    ProgramResult r = ulba({"a", "--", archive, path("my files/a note.txt"), "my files/deep/-dash"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<ParsedEntry> entries;
    std::string error;
    // "my archive" has no dot in its last component, so the file to read back carries the added
    // extension.
    ASSERT_TRUE(parse_archive(*read_file(archive + ".ulb"), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a note.txt");
    EXPECT_EQ(entries[1].name, "-dash");

    // ulbe reads a command line of its own making, so the archive is handed over without spaces.
    ASSERT_EQ(rename((archive + ".ulb").c_str(), path("plain.ulb").c_str()), 0);
    // ulbe works in the directory out, hence the "../" before the archive.
    ProgramResult x = ulbe_in("out", {"../plain.ulb"});
    ASSERT_EQ(x.exit_status, 0) << x.out;
    EXPECT_TRUE(read_file(path("out/a note.txt")) == bytes_of("with spaces\n"));
    EXPECT_TRUE(read_file(path("out/-dash")) == bytes_of("a name that looks like an option\n"));
}

TEST_F(WriterCli, OptionsGoAnywhereUntilTwoDashes) {
    source("a.txt", bytes_of("a"));
    // Three bytes that are no archive. They serve as a marker: the failing run must leave them,
    // and the run after it must replace them.
    source("data.ulb", bytes_of("old"));
    // After "--" a dash starts a file name.
    ProgramResult r = ulba({"a", "--new", "-qj2", "data", "--", "a.txt", "-f"});
    EXPECT_EQ(r.exit_status, 2);
    // -qj2 is two options in one word, -q and -j with the value 2. The -f after "--" is looked up
    // as a file, and its absence makes the run fail.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ulba: cannot open '-f': No such file or directory\n");
    // Although --new was given, a run that fails over an input leaves the earlier file byte for
    // byte as it was.
    EXPECT_TRUE(read_file(path("data.ulb")) == bytes_of("old"));

    // Options after the operands, clustered, with glued values.
    ProgramResult replaced = ulba({"a", "data", "a.txt", "--new", "-qj2", "-mstored"});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(path("data.ulb")), &entries, &error)) << error;
    EXPECT_EQ(entries.size(), 1u);
    // Nothing but the source and the archive is left, neither from the failed run nor from the one
    // that succeeded.
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"a.txt", "data.ulb"}));
}

// Through a link the archive it points to is written, in its own directory, and the link stays
// a link: an archive reached by a link is the one the user means.
TEST_F(WriterCli, WritesThroughALinkAndKeepsTheLink) {
    source("a.txt", bytes_of("a"));
    // The link below is relative and so resolves within the same directory. Its target holds text,
    // not an archive, which makes plain adding fail and lets --new show that it never needs the
    // old content.
    source("target", bytes_of("not an archive"));
    ASSERT_EQ(symlink("target", path("data.ulb").c_str()), 0);
    // Without --new the existing file has to be read as an archive first; it is refused and stays
    // unchanged.
    ProgramResult refused = ulba({"a", "data", "a.txt"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_TRUE(read_file(path("target")) == bytes_of("not an archive"));
    ProgramResult r = ulba({"a", "--new", "data", "a.txt"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    struct stat info;
    // lstat looks at the link itself. stat would follow it and report a regular file even if the
    // link were still there.
    ASSERT_EQ(lstat(path("data.ulb").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    std::vector<ParsedEntry> entries;
    std::string error;
    // Reading "target" by its own name shows that the new archive landed there and not in a file
    // put in the link's place.
    ASSERT_TRUE(parse_archive(*read_file(path("target")), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
}

TEST_F(WriterCli, AnArchiveWithoutFilesHoldsNoEntries) {
    ProgramResult r = ulba({"a", "empty"});
    EXPECT_EQ(r.exit_status, 0);
    // With no entry to widen them, Modified and Checksum shrink to their headings, 8 characters
    // each instead of 19 and 10.
    EXPECT_EQ(r.out,
              "Size  Stored  Saved  Methods  Modified  Checksum  Name\n"
              "----  ------  -----  -------  --------  --------  ----\n"
              "----  ------  -----                               ----\n"
              "   0       0     0%                               0 entries\n");
    // An empty archive is just its length field, lowest byte first; the length counts these four
    // bytes themselves, hence 4 and not 0.
    EXPECT_TRUE(read_file(path("empty.ulb")) == (Bytes{4, 0, 0, 0}));
}

TEST_F(WriterCli, NewArchivesTakeTheUmaskLikeExtractedFiles) {
    source("a.txt", bytes_of("a"));
    // The word after the script becomes $0, so the shell runs ulba through it. exec puts ulba in
    // the shell's place, with the umask set just before and with its own exit status.
    ProgramResult r = run_program({"/bin/sh", {"-c", "umask 027; exec \"$0\" a data a.txt", ULBA_BINARY},
                                   dir, {}, false});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    struct stat info;
    ASSERT_EQ(stat(path("data.ulb").c_str(), &info), 0);
    // 0666 less the umask 027 is 0640: the group loses writing and others lose everything. Tighter
    // rights, such as the 0600 of a typical temporary file, would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The bundled sample, made by ulba from the files beside it, extracts to those files.
TEST_F(WriterCli, TheBundledSampleHoldsItsSourceFiles) {
    const std::string examples = std::string(ULBE_SOURCE_DIR) + "/examples";
    // ulbe takes a word that starts with '/' for a switch, so the archive comes in by a
    // relative path.
    std::optional<Bytes> sample = read_file(examples + "/sample.ulb");
    ASSERT_TRUE(sample.has_value());
    write("sample.ulb", *sample);
    ProgramResult x = ulbe_in("out", {"../sample.ulb"});
    ASSERT_EQ(x.exit_status, 0) << x.out;
    std::vector<std::string> names = directory_names(path("out"));
    // The names are compared as a whole first, so a file missing from the extraction is noticed
    // too; the loop visits only those that came out.
    EXPECT_EQ(names, directory_names(examples + "/sample"));
    for (const auto& name : names) {
        EXPECT_TRUE(read_file(path("out/" + name)) == read_file(examples + "/sample/" + name))
            << name;
    }
}

// --hash takes its algorithm glued (--hash=md5) or as the next word (--hash md5), but the next
// word only when it names one: a bare --hash is SHA-256, and what follows it stays an operand.
TEST_F(WriterCli, HashTakesItsAlgorithmEitherWay) {
    source("A.TXT", bytes_of("alpha\n"));
    source("B.TXT", bytes_of("beta\n"));
    ASSERT_EQ(ulba({"a", "-q", "h.ulb", "A.TXT", "B.TXT"}).exit_status, 0);
    // A copy under an algorithm's name. The cases below use it to tell "md5" the algorithm from
    // "md5" the archive, which is completed to md5.ulb.
    ASSERT_TRUE(write_file(path("md5.ulb"), *read_file(path("h.ulb"))));
    // Takes the reference output from the glued form, where the algorithm cannot be mistaken for
    // an operand. The cases then hold the other spellings to it.
    auto lines = [&](const std::string& algorithm) {
        ProgramResult r = ulba({"t", "--hash=" + algorithm, "h.ulb"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return r.out;
    };
    const std::string md5 = lines("md5"), sha256 = lines("sha256"), crc32 = lines("crc32");
    // Two lines, each with 32 digits, 2 characters between, the 5 of a name such as A.TXT and a
    // newline: 80 in all. SHA-256 has 64 digits and so comes to 144.
    EXPECT_EQ(md5.size(), 2 * (32 + 2 + 5 + 1));
    EXPECT_EQ(sha256.size(), 2 * (64 + 2 + 5 + 1));
    // Both lines of an output are equally long, so half of sha256 is the 72 characters for A.TXT
    // alone. A lone "md5" after --hash is taken as the algorithm, which leaves no archive and
    // gives status 7.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"t", "--hash", "md5", "h.ulb"}, 0, md5, ""},
        {{"t", "h.ulb", "--hash", "md5"}, 0, md5, ""},
        // -q silences what the run says, never the lines asked for.
        {{"t", "--hash", "md5", "-q", "h.ulb"}, 0, md5, ""},
        {{"x", "-q", "--hash", "crc32", "-C", "quiet", "h.ulb"}, 0, crc32, ""},
        {{"t", "--hash", "h.ulb"}, 0, sha256, ""},
        {{"t", "--hash", "h.ulb", "A.TXT"}, 0, sha256.substr(0, sha256.size() / 2), ""},
        {{"t", "--hash", "--", "h.ulb"}, 0, sha256, ""},
        {{"x", "--hash", "crc32", "-C", "out", "h.ulb"}, 0, crc32, ""},
        // An archive named like an algorithm is reached with the glued form or a path.
        {{"t", "--hash", "md5"}, 7, "", "ulba: 't' needs an archive\n"},
        {{"t", "--hash=sha256", "md5"}, 0, sha256, ""},
        {{"t", "--hash", "./md5"}, 0, sha256, ""},
        {{"t", "--hash=sha512", "h.ulb"}, 7, "", "ulba: 'sha512' is not a hash (sha256, sha1, md5 or crc32)\n"},
        {{"t", "--hash=", "h.ulb"}, 7, "", "ulba: '' is not a hash (sha256, sha1, md5 or crc32)\n"},
        {{"l", "--hash", "md5", "h.ulb"}, 7, "", "ulba: option --hash does not apply to 'l'\n"},
    };
    // Only out is made beforehand; quiet, the target of the other x case, is not, and x has to
    // manage there as well. Separate directories keep one extraction from meeting the files of the
    // other.
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    for (const auto& c : cases) {
        std::string label;
        for (const std::string& arg : c.args) label += arg + " ";
        // Puts the command line into the message of a failure, since the cases have no names.
        SCOPED_TRACE(label);
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Printing hashes does not take the place of extracting: x has written the file as well.
    EXPECT_EQ(read_file(path("out/A.TXT")), bytes_of("alpha\n"));
}

}  // namespace
