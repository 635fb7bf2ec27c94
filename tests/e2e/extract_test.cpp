// Extraction of stored entries: the listing byte for byte, the files, their times, selection.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace {

using Extract = ExtractorTest;

// DOS times store seconds in steps of two, so the stamps in these tests use even seconds. The
// listing stops at the minute; the 30 seconds can only be checked through the file's time.
const uint32_t MARCH_1990 = dos_date_time(1990, 3, 5, 14, 7, 30);
// The listing prints the year as years since 1900, so 2000 appears as 100 and 2107, the last year
// a DOS date can hold, as 207.
const uint32_t NEW_YEAR_2000 = dos_date_time(2000, 1, 1, 0, 0, 0);

TEST_F(Extract, WritesVerifiesStampsAndListsEveryEntry) {
    Bytes text = bytes_of("hello, archive\n");
    Bytes big = pattern_bytes(45000, 1);  // three blocks: 20000, 20000, 5000
    TestArchive archive;
    archive.entries = {stored_entry("README.TXT", text, MARCH_1990),
                       stored_entry("BIG.BIN", big, NEW_YEAR_2000),
                       stored_entry("EMPTY", {}, dos_date_time(2107, 12, 31, 23, 59, 58))};
    write_archive("data.ulb", archive);

    // The archive is named without its extension; data has to find data.ulb.
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, listing({"  README.TXT       3-05-90   14:07        15 /     15     0%   OK / EXTRACTED\n",
                              "  BIG.BIN          1-01-100    0:00     45000 /  45000     0%   OK / EXTRACTED\n",
                              "  EMPTY           12-31-207   23:59         0 /      0     0%   OK / EXTRACTED\n"},
                             "  00003           000 INVALID          45015 /  45015     0%\n"));
    // The whole listing is expected on both streams, byte for byte, even when nothing went wrong.
    EXPECT_EQ(r.err, r.out);
    EXPECT_EQ(read_file(path("README.TXT")), text);
    EXPECT_EQ(read_file(path("BIG.BIN")), big);
    EXPECT_EQ(read_file(path("EMPTY")), Bytes{});
    EXPECT_EQ(local_mtime("README.TXT"), "1990-03-05 14:07:30");
    EXPECT_EQ(local_mtime("BIG.BIN"), "2000-01-01 00:00:00");
    EXPECT_EQ(local_mtime("EMPTY"), "2107-12-31 23:59:58");
}

TEST_F(Extract, AnEmptyArchiveListsZeroTotals) {
    write_archive("empty.ulb", {});
    ProgramResult r = ulbe({"empty"});
    EXPECT_EQ(r.exit_status, 0);
    // With no entries both totals are 0, and the ratio has to come out as 0% rather than divide by
    // zero.
    EXPECT_EQ(r.out, listing({}, "  00000           000 INVALID              0 /      0     0%\n"));
}

TEST_F(Extract, ThePatternSelectsWhatIsListedAndWritten) {
    TestArchive archive;
    // The pattern *.TXT must also select c.txt, so matching ignores case, while the name is listed
    // and written as it was stored.
    archive.entries = {stored_entry("A.TXT", bytes_of("a"), MARCH_1990),
                       stored_entry("B.DOC", bytes_of("bb"), MARCH_1990),
                       stored_entry("c.txt", bytes_of("ccc"), MARCH_1990)};
    // An unselected entry is skipped unread: a payload that no decoder would accept is no error.
    TestEntry junk;
    junk.name = "JUNK.BIN";
    junk.blocks = {TestBlock{1, Bytes(7, 0xEE), std::nullopt, {}}};
    archive.entries.push_back(junk);
    write_archive("data.ulb", archive);

    ProgramResult r = ulbe({"data", "*.TXT"});
    EXPECT_EQ(r.exit_status, 0);
    // The totals cover selected entries only: 2 entries and 1 + 3 = 4 bytes, with nothing from
    // B.DOC or JUNK.BIN.
    EXPECT_EQ(r.out, listing({"  A.TXT            3-05-90   14:07         1 /      1     0%   OK / EXTRACTED\n",
                              "  c.txt            3-05-90   14:07         3 /      3     0%   OK / EXTRACTED\n"},
                             "  00002           000 INVALID              4 /      4     0%\n"));
    EXPECT_TRUE(exists("A.TXT"));
    EXPECT_TRUE(exists("c.txt"));
    EXPECT_FALSE(exists("B.DOC"));
    EXPECT_FALSE(exists("JUNK.BIN"));

    // A pattern that selects nothing is no error here: the status stays 0 and the totals are those
    // of an empty archive.
    ProgramResult none = ulbe({"data", "*.NONE"});
    EXPECT_EQ(none.exit_status, 0);
    EXPECT_EQ(none.out, listing({}, "  00000           000 INVALID              0 /      0     0%\n"));
}

TEST_F(Extract, AMismatchIsReportedAndTheWalkGoesOn) {
    TestArchive archive;
    TestEntry bad_sum = stored_entry("SUM.BAD", bytes_of("abc"), MARCH_1990);
    // Flipping one bit guarantees a different sum, whatever the right one is.
    bad_sum.trailer->entry_checksum ^= 1;
    TestEntry bad_size = stored_entry("SIZE.BAD", bytes_of("abcd"), MARCH_1990);
    // The trailer claims 300 bytes where the block gives 4, so this entry fails on its size while
    // its checksum is left alone.
    bad_size.trailer->entry_size = 300;
    archive.entries = {bad_sum, bad_size, stored_entry("GOOD", bytes_of("ok"), MARCH_1990)};
    write_archive("data.ulb", archive);

    ProgramResult r = ulbe({"data"});
    // Invalid entries do not change the exit status; only the listing tells of them.
    EXPECT_EQ(r.exit_status, 0);
    // The left size is the trailer's claim and the right one the stored size. The totals add these
    // up as listed, 3 + 300 + 2 = 305 against 3 + 4 + 2 = 9, wrong claim included.
    EXPECT_EQ(r.out, listing({"  SUM.BAD          3-05-90   14:07         3 /      3     0%   INVALID\n",
                              "  SIZE.BAD         3-05-90   14:07       300 /      4    99%   INVALID\n",
                              "  GOOD             3-05-90   14:07         2 /      2     0%   OK / EXTRACTED\n"},
                             "  00003           002 INVALID            305 /      9    98%\n"));
    // An invalid entry's file is still written and stamped.
    EXPECT_EQ(read_file(path("SUM.BAD")), bytes_of("abc"));
    EXPECT_EQ(local_mtime("SUM.BAD"), "1990-03-05 14:07:30");
    EXPECT_EQ(read_file(path("GOOD")), bytes_of("ok"));
}

TEST_F(Extract, NamesAreListedAsStoredAndWrittenAsTheirLastComponent) {
    TestArchive archive;
    // Backslash, colon and slash all end a directory part, so these three become X.TXT, Y.TXT and
    // Z. The explicit length 10 in the last name keeps the bytes after the NUL in the archive;
    // without it the string would stop at NUL and the case would test nothing.
    archive.entries = {stored_entry("SUB\\X.TXT", bytes_of("x"), MARCH_1990),
                       stored_entry("C:Y.TXT", bytes_of("y"), MARCH_1990),
                       stored_entry("a/b/Z", bytes_of("z"), MARCH_1990),
                       stored_entry("FOURTEEN.CHARS", bytes_of("14"), MARCH_1990),
                       stored_entry("CTL\x01\x1b\x7f\xe9", bytes_of("c"), MARCH_1990),
                       stored_entry(std::string("NUL\0HIDDEN", 10), bytes_of("n"), MARCH_1990)};
    write_archive("data.ulb", archive);

    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0);
    // The 14-character name overruns its column and pushes the rest of its line one place right.
    // Bytes 01, 1b and 7f each show as a question mark, while e9 passes through unchanged.
    EXPECT_EQ(r.out, listing({"  SUB\\X.TXT        3-05-90   14:07         1 /      1     0%   OK / EXTRACTED\n",
                              "  C:Y.TXT          3-05-90   14:07         1 /      1     0%   OK / EXTRACTED\n",
                              "  a/b/Z            3-05-90   14:07         1 /      1     0%   OK / EXTRACTED\n",
                              "  FOURTEEN.CHARS    3-05-90   14:07         2 /      2     0%   OK / EXTRACTED\n",
                              "  CTL???\xe9          3-05-90   14:07         1 /      1     0%   OK / EXTRACTED\n",
                              "  NUL              3-05-90   14:07         1 /      1     0%   OK / EXTRACTED\n"},
                             "  00006           000 INVALID              7 /      7     0%\n"));
    EXPECT_EQ(read_file(path("X.TXT")), bytes_of("x"));
    EXPECT_EQ(local_mtime("X.TXT"), "1990-03-05 14:07:30");
    EXPECT_EQ(read_file(path("Y.TXT")), bytes_of("y"));
    EXPECT_EQ(read_file(path("Z")), bytes_of("z"));
    EXPECT_EQ(read_file(path("FOURTEEN.CHARS")), bytes_of("14"));
    EXPECT_EQ(read_file(path("CTL\x01\x1b\x7f\xe9")), bytes_of("c"));  // the file keeps its bytes
    EXPECT_EQ(read_file(path("NUL")), bytes_of("n"));
    // The directory part is dropped, not created.
    EXPECT_FALSE(exists("SUB"));
}

TEST_F(Extract, TheRatioIsTheSavingInPercent) {
    // Stored sizes are what the blocks take; a trailer that claims more makes a saving.
    TestArchive archive;
    // The false size makes both entries INVALID, hence 002 in the totals.
    TestEntry third = stored_entry("THIRD", Bytes(200, 'x'), MARCH_1990);
    third.trailer->entry_size = 300;
    TestEntry grown = stored_entry("GROWN", Bytes(110, 'y'), MARCH_1990);
    grown.trailer->entry_size = 100;
    archive.entries = {third, grown};
    write_archive("data.ulb", archive);
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 0);
    // The figures fit 100 minus stored x 100 / size with the quotient cut to a whole number: 20000
    // / 300 gives 66, so 34%; 11000 / 100 gives 110, so -10%; and for the totals 31000 / 400 gives
    // 77, so 23%. Rounding the saving itself to the nearest would give 33% for the first.
    EXPECT_EQ(r.out, listing({"  THIRD            3-05-90   14:07       300 /    200    34%   INVALID\n",
                              "  GROWN            3-05-90   14:07       100 /    110   -10%   INVALID\n"},
                             "  00002           002 INVALID            400 /    310    23%\n"));
}

TEST_F(Extract, StampsLocalTimeInAZoneWithDaylightSaving) {
    const char* berlin = "Europe/Berlin";
    struct Case {
        const char* name;
        // The high half packs year since 1980, month and day, the low half hour, minute and
        // seconds halved. NO.MOMENT has month 0, day 0, hour 31, minute 63 and second 62, and each
        // field is pulled to its nearest limit: 1, 1, 23, 59 and 58. Carrying the excess over into
        // the next field would give another date.
        uint32_t date_time;
        const char* shown;
    } cases[] = {
        {"SUMMER", dos_date_time(2021, 7, 14, 12, 30, 44), "2021-07-14 12:30:44"},
        {"WINTER", dos_date_time(1999, 1, 2, 3, 4, 6), "1999-01-02 03:04:06"},
        // No such moment: the fields are brought into range, then the library decides.
        {"NO.MOMENT", (uint32_t{(1999 - 1980) << 9 | 0 << 5 | 0} << 16) | (31u << 11 | 63u << 5 | 31),
         "1999-01-01 23:59:58"},
    };
    TestArchive archive;
    for (const auto& c : cases) archive.entries.push_back(stored_entry(c.name, bytes_of("t"), c.date_time));
    write_archive("zone.ulb", archive);
    // The stamp holds no zone, so its fields are local time in the zone the program runs in.
    // Berlin is two hours ahead of UTC in July and one in January; a fixed offset would put SUMMER
    // or WINTER an hour out.
    ProgramResult r = ulbe({"zone"}, {"TZ=" + std::string(berlin)});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    // The times are read back in the same zone, so the result does not depend on the zone of the
    // machine running the tests.
    for (const auto& c : cases) EXPECT_EQ(local_mtime(c.name, berlin), c.shown) << c.name;
}

}  // namespace
