// ulba's dialogue: banner and usage, console streams, the listing, the archive's name, paths
// with spaces, options and "--", replacing with -f, and the bundled sample.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ulb/format.h"
#include "ulba_fixture.h"

namespace {

using WriterCli = WriterTest;

const std::string USAGE =
    "usage: ulba [-f] [-m method] [-j threads] [--] archive file...\n"
    "   archive  Archive File to Create (\".ulb\" added when it holds no \".\")\n"
    "   file     Files to Store, Each Under Its Last Path Component\n"
    "   -f  Force (replace an existing archive)\n"
    "   -m  Method of Every Block: auto (the smallest), stored, pairs or lzw\n"
    "   -j  Coding Threads (default: one per processor)\n";

TEST_F(WriterCli, PrintsUsageWithoutAnArchiveOrWhenAskedFor) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--help"}, {"-h"}, {"-f", "-m", "lzw"}, {"--"}, {"--help", "data", "a.txt"}}) {
        ProgramResult r = ulba(args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, WRITER_BANNER + USAGE);
        EXPECT_EQ(r.err, r.out);  // standard output is a pipe here
    }
    EXPECT_TRUE(directory_names(dir).empty());
}

TEST_F(WriterCli, OnATerminalNothingGoesToStandardError) {
    source("a.txt", bytes_of("hello\n"));
    ProgramResult r = run_program({ULBA_BINARY, {"data", "a.txt"}, dir, {}, true});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, writer_listing({"  a.txt            2-03-101    4:05         6 /      6     0%   STORED\n"},
                                    "  00001           000 INVALID              6 /      6     0%\n"));
    EXPECT_EQ(r.err, "");
}

TEST_F(WriterCli, ListsEachEntryWithItsMethodsAndTheTotals) {
    source("ONE.TXT", bytes_of("one\n"), local_epoch("UTC", 1994, 3, 5, 14, 7, 31));
    source("fourteen-chars", Bytes(1000, 'x'), local_epoch("UTC", 2001, 12, 24, 9, 41, 0));
    source("EMPTY", {}, local_epoch("UTC", 1980, 1, 1, 0, 0, 0));
    ProgramResult r = ulba({"-m", "stored", "data", "ONE.TXT", "fourteen-chars", "EMPTY"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out,
              writer_listing({"  ONE.TXT          3-05-94   14:07         4 /      4     0%   STORED\n",
                              "  fourteen-chars   12-24-101    9:41      1000 /   1000     0%   STORED\n",
                              "  EMPTY            1-01-80    0:00         0 /      0     0%   EMPTY\n"},
                             "  00003           000 INVALID           1004 /   1004     0%\n"));
    // A 14-character name fills its column and moves the rest of its line one column right.
    // The archive: header, then each entry's name, blocks, terminator and trailer.
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(path("data.ulb")), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].date_time, dos_date_time(1994, 3, 5, 14, 7, 30));
    EXPECT_EQ(entries[0].entry_checksum, test_block_checksum(bytes_of("one\n")));
    EXPECT_EQ(entries[1].entry_size, 1000u);
    EXPECT_TRUE(entries[2].blocks.empty());
    EXPECT_EQ(entries[2].entry_checksum, 0u);
}

TEST_F(WriterCli, TheEntryChecksumSumsTheBlocks) {
    // Two blocks: the entry checksum is the sum of each block's, not the checksum of the whole.
    Bytes data = pattern_bytes(MAX_BLOCK_LENGTH + 300, 8);
    source("two", data);
    ASSERT_EQ(ulba({"-m", "stored", "data", "two"}).exit_status, 0);
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(path("data.ulb")), &entries, &error)) << error;
    Bytes first(data.begin(), data.begin() + MAX_BLOCK_LENGTH);
    Bytes second(data.begin() + MAX_BLOCK_LENGTH, data.end());
    EXPECT_EQ(entries.at(0).entry_checksum, test_block_checksum(first) + test_block_checksum(second));
}

TEST_F(WriterCli, NamesTheArchiveAsTheExtractorDoes) {
    source("a.txt", bytes_of("a"));
    ASSERT_EQ(mkdir(path("v1.0").c_str(), 0777), 0);
    struct Case {
        const char* given;
        const char* written;
    } cases[] = {{"data", "data.ulb"}, {"data.old", "data.old"}, {"v1.0/data", "v1.0/data"},
                 {"data.", "data."}};
    for (const auto& c : cases) {
        ProgramResult r = ulba({c.given, "a.txt"});
        EXPECT_EQ(r.exit_status, 0) << c.given << r.out;
        EXPECT_TRUE(exists(c.written)) << c.given;
    }
    EXPECT_EQ(directory_names(dir),
              (std::vector<std::string>{"a.txt", "data.", "data.old", "data.ulb", "v1.0"}));
}

TEST_F(WriterCli, TakesAbsolutePathsWithSpacesAndNamesEntriesByTheirLastComponent) {
    ASSERT_EQ(mkdir(path("my files").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("my files/deep").c_str(), 0777), 0);
    source("my files/a note.txt", bytes_of("with spaces\n"));
    source("my files/deep/-dash", bytes_of("a name that looks like an option\n"));
    std::string archive = path("my archive");
    ProgramResult r = ulba({"--", archive, path("my files/a note.txt"), "my files/deep/-dash"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(archive + ".ulb"), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a note.txt");
    EXPECT_EQ(entries[1].name, "-dash");

    // ulbe reads a command line of its own making, so the archive is handed over without spaces.
    ASSERT_EQ(rename((archive + ".ulb").c_str(), path("plain.ulb").c_str()), 0);
    ProgramResult x = ulbe_in("out", {"../plain.ulb"});
    ASSERT_EQ(x.exit_status, 0) << x.out;
    EXPECT_TRUE(read_file(path("out/a note.txt")) == bytes_of("with spaces\n"));
    EXPECT_TRUE(read_file(path("out/-dash")) == bytes_of("a name that looks like an option\n"));
}

TEST_F(WriterCli, OptionsComeFirstAndMayBeClustered) {
    source("a.txt", bytes_of("a"));
    source("data.ulb", bytes_of("old"));
    // -f and -j clustered, the value of -m glued; after the archive a dash starts a file name.
    ProgramResult r = ulba({"-fj2", "-mstored", "data", "a.txt", "-f"});
    EXPECT_EQ(r.exit_status, 51);
    EXPECT_EQ(r.out, std::string(WRITER_BANNER) + "  File: -f\n\n  ERROR: Can Not Open Source File\n");
    EXPECT_TRUE(read_file(path("data.ulb")) == bytes_of("old"));

    ProgramResult replaced = ulba({"-fj2", "-mstored", "data", "a.txt"});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.out;
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(*read_file(path("data.ulb")), &entries, &error)) << error;
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"a.txt", "data.ulb"}));
}

TEST_F(WriterCli, ReplacesALinkNotWhatItPointsTo) {
    source("a.txt", bytes_of("a"));
    source("target", bytes_of("must stay"));
    ASSERT_EQ(symlink("target", path("data.ulb").c_str()), 0);
    ProgramResult refused = ulba({"data", "a.txt"});
    EXPECT_EQ(refused.exit_status, 71);
    ProgramResult r = ulba({"-f", "data", "a.txt"});
    EXPECT_EQ(r.exit_status, 0);
    struct stat info;
    ASSERT_EQ(lstat(path("data.ulb").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_TRUE(read_file(path("target")) == bytes_of("must stay"));
}

TEST_F(WriterCli, AnArchiveWithoutFilesHoldsNoEntries) {
    ProgramResult r = ulba({"empty"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, writer_listing({}, "  00000           000 INVALID              0 /      0     0%\n"));
    EXPECT_TRUE(read_file(path("empty.ulb")) == (Bytes{4, 0, 0, 0}));
}

TEST_F(WriterCli, NewArchivesTakeTheUmaskLikeExtractedFiles) {
    source("a.txt", bytes_of("a"));
    ProgramResult r = run_program({"/bin/sh", {"-c", "umask 027; exec \"$0\" data a.txt", ULBA_BINARY},
                                   dir, {}, false});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    struct stat info;
    ASSERT_EQ(stat(path("data.ulb").c_str(), &info), 0);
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
    EXPECT_EQ(names, directory_names(examples + "/sample"));
    for (const auto& name : names) {
        EXPECT_TRUE(read_file(path("out/" + name)) == read_file(examples + "/sample/" + name))
            << name;
    }
}

}  // namespace
