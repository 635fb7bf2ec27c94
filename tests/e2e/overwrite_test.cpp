// What stands at an output name already: kept without -f, replaced with -f, and in no case is a
// link followed or the archive itself written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace {

using Overwrite = ExtractorTest;

// Runs the extractor against an output name that is already taken by a file, a link, a directory
// or the archive itself, and compares the exit status, the whole listing and what is left on disk.
// Most tests share a fixture that writes data.ulb with one stored entry, OLD.TXT; a test puts
// something at that name, runs the extractor, then looks at the name again. The constants below
// spell out the listing for that entry, so they hold only for this stamp and a three-byte body.
const uint32_t STAMP = dos_date_time(2003, 4, 5, 6, 7, 8);
// The year column counts from 1900, so 2003 prints as 103. Both sizes are the 3 bytes of "new",
// and a stored entry saves 0%.
const std::string EXISTS_LINE =
    "  OLD.TXT          4-05-103    6:07         3 /      3     0%   OK / EXISTS!!\n";
const std::string EXTRACTED_LINE =
    "  OLD.TXT          4-05-103    6:07         3 /      3     0%   OK / EXTRACTED\n";
// With a single entry the totals repeat its sizes. A file kept because it exists is not counted as
// INVALID.
const std::string ONE_ENTRY_TOTALS = "  00001           000 INVALID              3 /      3     0%\n";

class OverwriteWithArchive : public ExtractorTest {
protected:
    void SetUp() override {
        ExtractorTest::SetUp();
        TestArchive a;
        a.entries = {stored_entry("OLD.TXT", bytes_of("new"), STAMP)};
        write_archive("data.ulb", a);
    }
    std::string outside;  // a directory outside the extraction directory
};

TEST_F(OverwriteWithArchive, AnExistingFileIsLeftAloneWithoutForce) {
    write("OLD.TXT", bytes_of("old contents"));
    // Taken before the run, so that a rewrite with the same bytes would still show in the time.
    std::string before = local_mtime("OLD.TXT");
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, listing({EXISTS_LINE}, ONE_ENTRY_TOTALS));
    EXPECT_EQ(read_file(path("OLD.TXT")), bytes_of("old contents"));
    EXPECT_EQ(local_mtime("OLD.TXT"), before);
}

TEST_F(OverwriteWithArchive, AFileThatCannotBeReadIsStillNeverTruncated) {
    write("OLD.TXT", bytes_of("secret"));
    // An existence test that opens the file for reading would fail here and take the name as free.
    // Root may read it whatever the mode says, so for root this is the plain case of an existing
    // file.
    chmod(path("OLD.TXT").c_str(), 0200);  // write-only: not readable, yet it exists
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, listing({EXISTS_LINE}, ONE_ENTRY_TOTALS));
    // The test has to read the file itself, so the read permission comes back first.
    chmod(path("OLD.TXT").c_str(), 0600);
    EXPECT_EQ(read_file(path("OLD.TXT")), bytes_of("secret"));
}

TEST_F(OverwriteWithArchive, ForceReplacesALongerFileWhole) {
    // These 22 bytes are longer than the new 3, so writing over them without truncating would
    // leave an old tail behind.
    write("OLD.TXT", bytes_of("a much longer old file"));
    ProgramResult r = ulbe({"-f", "data"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, listing({EXTRACTED_LINE}, ONE_ENTRY_TOTALS));
    EXPECT_EQ(read_file(path("OLD.TXT")), bytes_of("new"));
    // DOS times count in steps of two seconds; the even 8 in the stamp comes back exactly.
    EXPECT_EQ(local_mtime("OLD.TXT"), "2003-04-05 06:07:08");
}

TEST_F(OverwriteWithArchive, AnInvalidEntryOverAnExistingFileSaysOnlyInvalid) {
    TestArchive a;
    a.entries = {stored_entry("OLD.TXT", bytes_of("new"), STAMP)};
    // Only the trailer's checksum is off by one; the data still decodes. The entry is therefore
    // judged INVALID after decoding, and the run still ends with status 0.
    a.entries[0].trailer->entry_checksum += 1;
    write_archive("data.ulb", a);
    write("OLD.TXT", bytes_of("old"));
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, listing({"  OLD.TXT          4-05-103    6:07         3 /      3     0%   INVALID\n"},
                             "  00001           001 INVALID              3 /      3     0%\n"));
    EXPECT_EQ(read_file(path("OLD.TXT")), bytes_of("old"));
}

TEST_F(OverwriteWithArchive, ALinkIsNeverFollowed) {
    std::string target_dir = make_temp_dir();
    std::string target = target_dir + "/victim";
    ASSERT_TRUE(write_file(target, bytes_of("outside")));
    const std::string dangling = target_dir + "/not-there";
    // The dangling link matters as much as the live one: a check that follows links finds nothing
    // there, and creating the file through it would make a new one outside.
    for (const std::string& link_target : {target, dangling}) {
        // On the second pass this removes the regular file that the forced run left, since symlink
        // fails on a name in use. On the first pass there is nothing to remove, so the result is
        // not checked.
        unlink(path("OLD.TXT").c_str());
        ASSERT_EQ(symlink(link_target.c_str(), path("OLD.TXT").c_str()), 0);

        ProgramResult kept = ulbe({"data"});
        EXPECT_EQ(kept.exit_status, 0);
        EXPECT_EQ(kept.out, listing({EXISTS_LINE}, ONE_ENTRY_TOTALS)) << link_target;
        struct stat info;
        // lstat describes the link itself, where stat would follow it and fail on the dangling
        // one.
        ASSERT_EQ(lstat(path("OLD.TXT").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));

        ProgramResult forced = ulbe({"data", "-f"});
        EXPECT_EQ(forced.exit_status, 0);
        EXPECT_EQ(forced.out, listing({EXTRACTED_LINE}, ONE_ENTRY_TOTALS)) << link_target;
        ASSERT_EQ(lstat(path("OLD.TXT").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));  // the link was replaced by the file
        EXPECT_EQ(read_file(path("OLD.TXT")), bytes_of("new"));
    }
    EXPECT_EQ(read_file(target), bytes_of("outside"));
    EXPECT_FALSE(read_file(dangling).has_value());
    remove_tree(target_dir);
}

TEST_F(OverwriteWithArchive, ADirectoryAtTheNameCannotBeOpened) {
    ASSERT_EQ(mkdir(path("OLD.TXT").c_str(), 0755), 0);
    for (const char* force : {"", "-f"}) {
        ProgramResult r = ulbe({"data", force});
        EXPECT_EQ(r.exit_status, 59) << force;
        // The run stops at the error: no entry line and no totals follow the header, with or
        // without -f.
        EXPECT_EQ(r.out, std::string(BANNER) + HEADER_AND_DASHES +
                             "\n  ERROR: Can Not Open Output File\n");
    }
}

TEST_F(Overwrite, TheArchiveItselfIsNeverWritten) {
    // The archive holds an entry of its own name, and one whose name is a hard link to it.
    TestArchive a;
    a.entries = {stored_entry("SELF.ULB", bytes_of("would destroy the archive"), STAMP),
                 stored_entry("ALIAS", bytes_of("so would this"), STAMP)};
    write_archive("SELF.ULB", a);
    // ALIAS is the same file under another name, so comparing names alone would not notice it.
    ASSERT_EQ(link(path("SELF.ULB").c_str(), path("ALIAS").c_str()), 0);
    Bytes before = *read_file(path("SELF.ULB"));
    for (const char* force : {"", "-f"}) {
        ProgramResult r = ulbe({"SELF.ULB", force});
        EXPECT_EQ(r.exit_status, 0) << force;
        // The sizes add up as 25 + 13 = 38. Both entries report EXISTS even with -f, which does
        // not reach the archive being read.
        EXPECT_EQ(r.out, listing({"  SELF.ULB         4-05-103    6:07        25 /     25     0%   OK / EXISTS!!\n",
                                  "  ALIAS            4-05-103    6:07        13 /     13     0%   OK / EXISTS!!\n"},
                                 "  00002           000 INVALID             38 /     38     0%\n"));
        EXPECT_EQ(read_file(path("SELF.ULB")), before);
    }
}

}  // namespace
