// Damaged archives: each violation of the container ends the run with its code, after what was
// already listed, and leaves on disk exactly what the walk had done so far.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace {

using ContainerErrors = ExtractorTest;

// The seconds are even because a DOS time counts them in steps of two, so 8:09:10 is held exactly.
// The listing rows below show it as 6-07-95 8:09.
const uint32_t STAMP = dos_date_time(1995, 6, 7, 8, 9, 10);
// READ_ERROR goes with status 54 and FORMAT_ERROR with 56 in the table below. The leading newline
// belongs to the message, which follows straight on what was already listed.
const std::string READ_ERROR = "\n  ERROR: Can Not Read From Archive File\n";
const std::string FORMAT_ERROR = "\n  ERROR: Can Not Determine Archive or Compression Format\n";

Bytes good_archive() {
    TestArchive a;
    a.entries = {stored_entry("ONE", bytes_of("one"), STAMP)};
    return build_archive(a);
}

TestArchive one_entry(TestEntry entry) {
    TestArchive a;
    a.entries = {entry};
    return a;
}

// The trailer is worked out from e.blocks, since blocks has been moved from by then. It fits the
// entry as given, so a test damages just the fields it changes afterwards.
TestEntry entry_with(const std::string& name, std::vector<TestBlock> blocks) {
    TestEntry e;
    e.name = name;
    e.blocks = std::move(blocks);
    e.trailer = right_trailer(e.blocks, STAMP);
    return e;
}

TEST_F(ContainerErrors, EachViolationHasItsCode) {
    const std::string listed_nothing = std::string(BANNER) + HEADER_AND_DASHES;
    TestBlock too_long = stored_block(Bytes(5, 1));
    // Five bytes follow a declared length of 20001, yet the status is 56 and not 54: the length
    // has to be judged before the payload is read.
    too_long.stored_length = 20001;
    TestEntry long_name = entry_with("FIFTEEN.CHARSXX", {});
    TestEntry unterminated = entry_with("OPEN", {stored_block(bytes_of("x"))});
    unterminated.terminated = false;
    unterminated.trailer_bytes = 0;
    TestEntry short_trailer = entry_with("SHORT", {stored_block(bytes_of("x"))});
    short_trailer.trailer_bytes = 11;
    TestEntry cut_name = entry_with("ABCDEF", {});
    // The length claims nine bytes where six are present. Terminator and trailer are left out,
    // because their bytes would otherwise be read as the rest of the name.
    cut_name.name_length = 9;
    cut_name.terminated = false;
    cut_name.trailer_bytes = 0;
    // The block declares ten payload bytes and holds three; again nothing may follow that could
    // fill the gap.
    TestEntry cut_payload = entry_with("CUT", {TestBlock{0, bytes_of("abc"), 10, {}}});
    cut_payload.terminated = false;
    cut_payload.trailer_bytes = 0;

    Bytes appended = good_archive();
    appended.push_back(0);
    Bytes trailing_header = good_archive();  // a stray byte counted in archive_length
    trailing_header.push_back(3);
    // Raising the low byte of the length makes the walk list ONE and then look for another entry
    // in the stray byte, which ends in 54. In appended the length stays as it was, and the
    // mismatch gives 56 before the header is printed.
    trailing_header[0] += 1;

    // A status of -1 marks the row whose archive is never written; the loop expects 50 for it.
    // Violations of the length field or the file size print no table header, those inside an entry
    // come after it.
    struct Case {
        const char* label;
        Bytes archive;
        int status;
        std::string out;
    } cases[] = {
        {"no file", {}, -1, std::string(BANNER) + "\n  ERROR: Can Not Open Archive File\n"},
        {"0 bytes", {}, 54, std::string(BANNER) + READ_ERROR},
        {"3 bytes", {4, 0, 0}, 54, std::string(BANNER) + READ_ERROR},
        {"one byte appended", appended, 56, std::string(BANNER) + FORMAT_ERROR},
        {"length 0 in a 4-byte file", {0, 0, 0, 0}, 56, std::string(BANNER) + FORMAT_ERROR},
        {"name length 15", build_archive(one_entry(long_name)), 56, listed_nothing + FORMAT_ERROR},
        {"name cut short", build_archive(one_entry(cut_name)), 54, listed_nothing + READ_ERROR},
        {"stored length 20001", build_archive(one_entry(entry_with("X", {too_long}))), 56,
         listed_nothing + FORMAT_ERROR},
        {"method 3", build_archive(one_entry(entry_with("X", {TestBlock{3, {1}, {}, {1}}}))), 56,
         listed_nothing + FORMAT_ERROR},
        {"payload cut short", build_archive(one_entry(cut_payload)), 54, listed_nothing + READ_ERROR},
        {"no terminator or trailer", build_archive(one_entry(unterminated)), 54,
         listed_nothing + READ_ERROR},
        {"trailer one byte short", build_archive(one_entry(short_trailer)), 54,
         listed_nothing + READ_ERROR},
        {"a lone byte where an entry should start", trailing_header, 54,
         std::string(BANNER) + HEADER_AND_DASHES +
             "  ONE              6-07-95    8:09         3 /      3     0%   OK / EXTRACTED\n" +
             READ_ERROR},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "case" + std::to_string(n++) + ".ulb";
        if (c.status != -1) write(name, c.archive);
        ProgramResult r = ulbe({name});
        EXPECT_EQ(r.exit_status, c.status == -1 ? 50 : c.status) << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, r.out) << c.label;
        remove_tree(path("ONE"));
    }
}

TEST_F(ContainerErrors, LimitsThemselvesAreValid) {
    // 20000 is the longest stored length, one below the 20001 refused above, and FOURTEEN.CHARS
    // has the full 14 characters. The other two entries show that an entry without blocks is
    // valid.
    TestBlock longest = stored_block(pattern_bytes(20000, 3));
    TestArchive a;
    a.entries = {entry_with("FOURTEEN.CHARS", {longest}), entry_with("", {}),
                 entry_with("Z", {})};
    a.entries[1].name_length = 0;
    write_archive("limits.ulb", a);
    // The empty name is valid in the container; only writing it is refused, so select around it.
    ProgramResult r = ulbe({"limits", "?*"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_file(path("FOURTEEN.CHARS")), longest.decoded);
}

TEST_F(ContainerErrors, AnUnselectedEntryIsStillValidated) {
    TestArchive a;
    a.entries = {stored_entry("KEEP.TXT", bytes_of("k"), STAMP),
                 entry_with("OTHER", {TestBlock{7, bytes_of("zz"), {}, {}}})};
    write_archive("data.ulb", a);
    ProgramResult r = ulbe({"data", "KEEP.TXT"});
    // Method 7 sits in OTHER, which the pattern leaves out, and it still ends the run, after
    // KEEP.TXT was extracted.
    EXPECT_EQ(r.exit_status, 56);
    EXPECT_EQ(r.out, std::string(BANNER) + HEADER_AND_DASHES +
                         "  KEEP.TXT         6-07-95    8:09         1 /      1     0%   OK / EXTRACTED\n" +
                         FORMAT_ERROR);
}

TEST_F(ContainerErrors, AFailureLeavesThePartialFileUnstamped) {
    Bytes first(300, 'f');
    // The first block is sound, so its 300 bytes are on disk by the time method 9 is met.
    TestEntry broken = entry_with("PART.BIN", {stored_block(first), TestBlock{9, {1, 2}, {}, {}}});
    write_archive("data.ulb", one_entry(broken));
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 56);
    EXPECT_EQ(read_file(path("PART.BIN")), first);
    // The file keeps the time of the test run, since the walk never got as far as stamping it with
    // the 1995 date.
    EXPECT_NE(local_mtime("PART.BIN"), calendar_text(STAMP));
}

TEST_F(ContainerErrors, TheFileIsCreatedBeforeTheFirstBlockIsRead) {
    TestEntry no_blocks = entry_with("FIRST", {});
    // Without terminator and trailer the archive ends right behind the name, where the first block
    // should start. An empty FIRST must exist all the same.
    no_blocks.terminated = false;
    no_blocks.trailer_bytes = 0;
    write_archive("data.ulb", one_entry(no_blocks));
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 54);
    EXPECT_EQ(read_file(path("FIRST")), Bytes{});
}

TEST_F(ContainerErrors, ACutTrailerLeavesTheFileWholeButUnstamped) {
    TestEntry cut = entry_with("WHOLE", {stored_block(bytes_of("all of it"))});
    // Six trailer bytes of twelve: the blocks and the terminator are read in full, so the contents
    // are complete, but the time cannot be applied.
    cut.trailer_bytes = 6;
    write_archive("data.ulb", one_entry(cut));
    ProgramResult r = ulbe({"data"});
    EXPECT_EQ(r.exit_status, 54);
    EXPECT_EQ(read_file(path("WHOLE")), bytes_of("all of it"));
    EXPECT_NE(local_mtime("WHOLE"), calendar_text(STAMP));
}

TEST_F(ContainerErrors, OutputNamesThatNameADirectoryAreRefused) {
    // Behind the last \, / or : of each name stands nothing, a single dot or two dots, so there is
    // no file name left to create.
    for (const char* name : {"", ".", "..", "SUB\\", "C:..", "a/."}) {
        TestArchive a;
        a.entries = {stored_entry(name, bytes_of("x"), STAMP)};
        a.entries[0].name_length = static_cast<uint8_t>(std::string(name).size());
        write_archive("data.ulb", a);
        ProgramResult r = ulbe({"data"});
        EXPECT_EQ(r.exit_status, 59) << name;
        EXPECT_EQ(r.out, std::string(BANNER) + HEADER_AND_DASHES +
                             "\n  ERROR: Can Not Open Output File\n") << name;
    }
}

}  // namespace
