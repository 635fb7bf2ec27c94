// ulba l, t, x and p on archives made by the test-side builder: the exact text on standard
// output and standard error, the exit status, the JSON documents field by field, the files x
// writes (bytes and times, the same as ulbe's), standard input, hostile names and patterns.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "json_value.h"
#include "pair_chain.h"
#include "ulb/format/format.h"
#include "ulba_fixture.h"

namespace {

// Eight digits with leading zeros, the form shared by the Checksum column, the JSON strings and
// the messages about invalid entries; 1 becomes 0x00000001.
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

// DOS times hold even seconds only, so 30 comes back unchanged in listings and file times.
const uint32_t README_TIME = dos_date_time(1994, 3, 5, 14, 7, 30);
const uint32_t BIG_TIME = dos_date_time(2001, 12, 24, 9, 41, 0);
// The earliest moment a DOS time can name. It differs from the value 0, whose month and day are
// both zero.
const uint32_t EPOCH = dos_date_time(1980, 1, 1, 0, 0, 0);

// Without archive_length the header gets the true length. A value given here is written instead,
// as the 999 in the last test.
TestArchive of(std::vector<TestEntry> entries, std::optional<uint32_t> archive_length = {}) {
    TestArchive archive;
    archive.entries = std::move(entries);
    archive.archive_length = archive_length;
    return archive;
}

// Fixture shared by the tests below: two ready archives, plus helpers to work out a checksum and
// to run ulba behind a redirection or a pipe.
class Commands : public WriterTest {
protected:
    // Four stored entries: one block, three blocks, none, and one whose time names no moment.
    TestArchive plain_archive() {
        // BIG.DAT needs three blocks because 45000 bytes fill two of 20000 and leave 5000.
        // Expected offsets and totals further down rest on these names and sizes, so a change here
        // moves them.
        return of({stored_entry("README.TXT", word_text(370, 1), README_TIME),
                 stored_entry("BIG.DAT", pattern_bytes(45000, 2), BIG_TIME),
                 entry_of("EMPTY", {}, EPOCH), stored_entry("ODD", bytes_of("hi"), 0)});
    }
    // Every method: an LZW block, a pair block followed by a stored one.
    TestArchive coded_archive() {
        // LZW.TXT has a single method and MIXED.TXT two, which lets the listing be checked for
        // entries with more than one.
        return of({entry_of("LZW.TXT", {lzw_block(word_text(3000, 3))}, README_TIME),
                 entry_of("MIXED.TXT", {pairs_block(word_text(20000, 4)), stored_block(bytes_of("tail\n"))},
                          BIG_TIME)});
    }
    // Works the checksum out from the blocks instead of reading the trailer, so it stays right for
    // an entry whose trailer was altered or is absent. The time is passed only because
    // right_trailer asks for one.
    static uint32_t checksum_of(const TestEntry& entry) {
        return right_trailer(entry.blocks, entry.trailer ? entry.trailer->date_time : 0).entry_checksum;
    }
    // The script reaches ulba as "$0". In a pipeline the shell returns the status of the last
    // command, so ulba has to come last for exit_status to be its own.
    ProgramResult shell(const std::string& script) {
        return run_program({"/bin/sh", {"-c", script, ULBA_BINARY}, dir, {}, false});
    }
};

TEST_F(Commands, ListShowsEveryColumnAsWideAsItsValues) {
    TestArchive archive = plain_archive();
    write_archive("plain.ulb", archive);
    // Entries 0, 1 and 3 have data. EMPTY, at index 2, has no blocks and is expected with a
    // checksum of zero.
    const std::string c0 = hex32(checksum_of(archive.entries[0]));
    const std::string c1 = hex32(checksum_of(archive.entries[1]));
    const std::string c3 = hex32(checksum_of(archive.entries[3]));
    ProgramResult r = ulba({"l", "plain"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // 45000 makes the size column five wide, and the headings move with it. ODD has the time 0,
    // shown field by field as month 00 and day 00 rather than moved to a real date. Total: 370 +
    // 45000 + 0 + 2 = 45372.
    EXPECT_EQ(r.out,
              " Size  Stored  Saved  Methods  Modified             Checksum    Name\n"
              "-----  ------  -----  -------  -------------------  ----------  ----\n"
              "  370     370     0%  stored   1994-03-05 14:07:30  " + c0 + "  README.TXT\n"
              "45000   45000     0%  stored   2001-12-24 09:41:00  " + c1 + "  BIG.DAT\n"
              "    0       0     0%  -        1980-01-01 00:00:00  0x00000000  EMPTY\n"
              "    2       2     0%  stored   1980-00-00 00:00:00  " + c3 + "  ODD\n"
              "-----  ------  -----                                            ----\n"
              "45372   45372     0%                                            4 entries\n");

    // Lower-case patterns select README.TXT and ODD. Widths and totals now come from those two
    // only, so Size is back to four places. ODD's offset 45453 is 4 for the header, plus 398,
    // 45031 and 20 bytes for the three entries before it, selected or not.
    ProgramResult verbose = ulba({"l", "-v", "plain.ulb", "*.txt", "odd"});
    EXPECT_EQ(verbose.exit_status, 0);
    EXPECT_EQ(verbose.out,
              "Size  Stored  Saved  Methods  Modified             Checksum    Offset  Blocks  Name\n"
              "----  ------  -----  -------  -------------------  ----------  ------  ------  ----\n"
              " 370     370     0%  stored   1994-03-05 14:07:30  " + c0 + "       4       1  README.TXT\n"
              "   2       2     0%  stored   1980-00-00 00:00:00  " + c3 + "   45453       1  ODD\n"
              "----  ------  -----                                                            ----\n"
              " 372     372     0%                                                            2 entries\n");

    // A pattern that selects nothing is reported even with -q, and gives status 1 rather than the
    // 2 of damage or an invalid entry.
    ProgramResult quiet = ulba({"l", "-q", "plain.ulb", "nothing*"});
    EXPECT_EQ(quiet.exit_status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "ulba: 'nothing*' selected no entry\n");
}

TEST_F(Commands, ListAndTestGiveOneJsonDocument) {
    TestArchive archive = coded_archive();
    // A time picked so that its two words differ in each byte; a reader that swapped them would
    // show another date.
    archive.entries.push_back(stored_entry("ODD", bytes_of("hi"), 0x12345678));
    archive.entries.back().trailer->entry_checksum ^= 1;  // t finds it invalid, l cannot
    write_archive("coded.ulb", archive);
    // Both commands give the same document except for "valid" and the count of invalid entries,
    // which only t can know, as it decodes the blocks. l goes by the trailers, so the altered
    // checksum does not trouble it.
    for (const char* command : {"l", "t"}) {
        SCOPED_TRACE(command);
        bool tested = std::string(command) == "t";
        ProgramResult r = ulba({command, "--json", "coded.ulb"});
        EXPECT_EQ(r.exit_status, tested ? 2 : 0);
        std::string error;
        std::optional<JsonValue> doc = parse_json(r.out, &error);
        ASSERT_TRUE(doc.has_value()) << error << "\n" << r.out;
        EXPECT_EQ((*doc)["archive"].text, "coded.ulb");
        const JsonValue& entries = (*doc)["entries"];
        ASSERT_EQ(entries.items.size(), 3u);
        // The first entry follows the 4-byte length field of the archive.
        uint64_t offset = 4;
        uint64_t total_size = 0;
        uint64_t total_stored = 0;
        for (size_t i = 0; i < 3; ++i) {
            const TestEntry& built = archive.entries[i];
            const JsonValue& e = entries[i];
            uint64_t stored = 0;
            for (const TestBlock& b : built.blocks) stored += b.payload.size();
            // Size counts the decoded bytes, while stored, added up above, counts the payloads as
            // they lie in the archive. For coded blocks the two differ.
            uint64_t size = concatenated(built.blocks).size();
            EXPECT_EQ(e["name"].text, built.name);
            EXPECT_EQ(e["offset"].number(), static_cast<long long>(offset));
            EXPECT_EQ(e["size"].number(), static_cast<long long>(size));
            EXPECT_EQ(e["stored"].number(), static_cast<long long>(stored));
            EXPECT_EQ(e["blocks"].number(), static_cast<long long>(built.blocks.size()));
            // The checksum shown is the one in the trailer, even where it is wrong; t does not put
            // the computed one in its place.
            EXPECT_EQ(e["checksum"].text, hex32(built.trailer->entry_checksum));
            EXPECT_EQ(e.has("valid"), tested);
            if (tested) {
                EXPECT_EQ(e["valid"].boolean, i != 2);
            }
            // One byte and the name, 3 bytes ahead of each block's payload, then 2 and 12 after
            // the last block. ODD with its two bytes would take 1 + 3 + 3 + 2 + 2 + 12 = 23.
            offset += 1 + built.name.size() + 3 * built.blocks.size() + stored + 2 + 12;
            total_size += size;
            total_stored += stored;
        }
        // Two digits for each byte of the stored name, 4c for L and 5a for Z, so a name that is
        // not plain text can still be recovered exactly.
        EXPECT_EQ(entries[0]["name_hex"].text, "4c5a572e545854");
        ASSERT_EQ(entries[0]["methods"].items.size(), 1u);
        EXPECT_EQ(entries[0]["methods"][0].text, "lzw");
        // The pair block comes first in MIXED.TXT, yet stored is listed first: the methods are not
        // in block order.
        ASSERT_EQ(entries[1]["methods"].items.size(), 2u);
        EXPECT_EQ(entries[1]["methods"][0].text, "stored");
        EXPECT_EQ(entries[1]["methods"][1].text, "pairs");
        EXPECT_EQ(entries[0]["modified"].text, "1994-03-05T14:07:30");
        // The raw value appears only when the stored time names no moment; its absence tells a
        // reader that "modified" can be used as a date.
        EXPECT_FALSE(entries[0].has("modified_raw"));
        // 0x12345678: the date word 0x1234, the time word 0x5678.
        EXPECT_EQ(entries[2]["modified"].text, "1989-01-20T10:51:48");
        // 0x1234 splits into year 9 after 1980, month 1 and day 20; 0x5678 into hour 10, minute 51
        // and 24 steps of two seconds. That is a real moment, so no raw value is given.
        EXPECT_FALSE(entries[2].has("modified_raw"));
        const JsonValue& totals = (*doc)["totals"];
        EXPECT_EQ(totals["entries"].number(), 3);
        EXPECT_EQ(totals["size"].number(), static_cast<long long>(total_size));
        EXPECT_EQ(totals["stored"].number(), static_cast<long long>(total_stored));
        EXPECT_EQ(totals.has("invalid"), tested);
        if (tested) {
            EXPECT_EQ(totals["invalid"].number(), 1);
        }
        // The complaint goes to standard error, which keeps the document on standard output
        // parsable. The trailer was changed by its lowest bit, hence the ^ 1.
        EXPECT_EQ(r.err, tested ? "ulba: 'ODD' in 'coded.ulb' is invalid: its checksum is " +
                                      hex32(test_block_checksum(bytes_of("hi"))) +
                                      ", its trailer says " +
                                      hex32(test_block_checksum(bytes_of("hi")) ^ 1) + "\n"
                                : "");
    }
    // A time that names no moment is shown as stored, with its value beside it.
    write_archive("odd.ulb", of({stored_entry("ODD", bytes_of("hi"), 0)}));
    std::string error;
    std::optional<JsonValue> doc = parse_json(ulba({"l", "--json", "odd.ulb"}).out, &error);
    ASSERT_TRUE(doc.has_value()) << error;
    EXPECT_EQ((*doc)["entries"][0]["modified"].text, "1980-00-00T00:00:00");
    // has() is not needed for the zero to mean something here: the text above shows the same time
    // field by field, and this is the number it was taken from.
    EXPECT_EQ((*doc)["entries"][0]["modified_raw"].number(), 0);
}

// One run of t on an archive written for it alone. The label names the case when an expectation
// fails.
struct TestCase {
    const char* label;
    TestArchive archive;
    std::vector<std::string> args;  // after "t", "case.ulb"
    std::string out;
    std::string err;
    int exit_status;
};

TEST_F(Commands, TestSaysOkOrInvalidAndWhy) {
    TestEntry good = stored_entry("GOOD", bytes_of("good\n"), EPOCH);
    TestEntry bad_sum = stored_entry("BADSUM", bytes_of("sum\n"), EPOCH);
    // The blocks stay whole and only the trailer is wrong, so the entry decodes fully before it is
    // called invalid.
    bad_sum.trailer->entry_checksum += 1;
    TestEntry bad_size = stored_entry("BADSIZE", bytes_of("size\n"), EPOCH);
    // The data is 5 bytes long and the checksum still right, so size is the only reason to be
    // given.
    bad_size.trailer->entry_size = 9;
    TestEntry cut = stored_entry("CUT", bytes_of("cut short"), EPOCH);
    // The block claims 400 bytes where 9 follow, so the archive ends inside it. That is damage to
    // the archive, not an invalid entry, and t stops there.
    cut.blocks[0].stored_length = 400;
    const std::string sum = hex32(test_block_checksum(bytes_of("sum\n")));
    const std::string sum_plus = hex32(test_block_checksum(bytes_of("sum\n")) + 1);
    // The damage is placed at the start of the block: GOOD takes 27 bytes from offset 4, CUT
    // begins at 31, and its length byte and name bring that to 35. No summary line follows, as the
    // run did not reach the end. The 14 bytes of the mixed case are decoded ones, 4 + 5 + 5, not
    // the 9 that a trailer claims. GOOD matches two patterns but is tested once.
    TestCase cases[] = {
        {"a good archive", of({good}), {}, "OK       GOOD\ntested 1 entry, 5 bytes: all OK\n", "", 0},
        {"-v adds size, blocks and offset", of({good}), {"-v"},
         "OK       GOOD  5 bytes, 1 block at offset 4\ntested 1 entry, 5 bytes: all OK\n", "", 0},
        {"-q says only what is wrong", of({good, bad_sum}), {"-q"}, "",
         "ulba: 'BADSUM' in 'case.ulb' is invalid: its checksum is " + sum + ", its trailer says " +
             sum_plus + "\n",
         2},
        {"a checksum and a size that differ", of({bad_sum, bad_size, good}), {},
         "INVALID  BADSUM (checksum)\nINVALID  BADSIZE (size)\nOK       GOOD\n"
         "tested 3 entries, 14 bytes: 2 INVALID\n",
         "ulba: 'BADSUM' in 'case.ulb' is invalid: its checksum is " + sum + ", its trailer says " +
             sum_plus + "\n"
             "ulba: 'BADSIZE' in 'case.ulb' is invalid: it decodes to 5 bytes, its trailer says 9\n",
         2},
        {"patterns select without regard to case", of({good, bad_sum}), {"g*", "[!b]*", "none"},
         "OK       GOOD\ntested 1 entry, 5 bytes: all OK\n", "ulba: 'none' selected no entry\n", 1},
        {"an archive cut inside an entry", of({good, cut}), {},
         "OK       GOOD\n",
         "ulba: 'case.ulb': damaged at offset 35: the archive ends inside a block (--salvage recovers what is intact)\n", 2},
    };
    for (const TestCase& c : cases) {
        write_archive("case.ulb", c.archive);
        std::vector<std::string> args = {"t", "case.ulb"};
        // Options and patterns come after the archive, so the cases with -v and -q also show that
        // options may follow it.
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult r = ulba(args);
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(r.exit_status, c.exit_status) << c.label;
    }
}

// A pair block of 20000 stored bytes that decodes to 20257, all that a block buffer holds, with
// the trailer that matches it. No writer cuts a block past 20000 bytes, and no caller of the
// library is handed more than that: ulba says the archive is damaged there, on any number of
// threads, as for a block that does not decode (an entry not selected is only walked, so p of
// another still works), and salvage leaves the block out. ulbe, whose buffers hold the block,
// writes and verifies it as it always has.
TEST_F(Commands, ABlockThatDecodesPast20000BytesIsDamageToUlbaNotToUlbe) {
    // One byte pattern as long as a block buffer. It serves both as the block's decoded data and
    // as what ulbe must write.
    const Bytes long_data = long_pair_data(BLOCK_BUFFER_SIZE);
    const TestBlock long_block{METHOD_PAIRS, one_pass_block(long_data, 0x80, 'a', 'b'), std::nullopt,
                               long_data};
    // Makes sure that the stored length is within the limit. Otherwise the block could be refused
    // for that, and the test would say nothing about the decoded length.
    ASSERT_EQ(long_block.payload.size(), MAX_BLOCK_LENGTH);
    // A good entry on each side: GOOD shows what is done before the damage, AFTER what can still
    // be reached beyond it.
    const TestArchive archive = of({stored_entry("GOOD", bytes_of("good\n"), EPOCH),
                                    entry_of("LONG.TXT", {long_block}, README_TIME),
                                    stored_entry("AFTER", bytes_of("after\n"), EPOCH)});
    write_archive("long.ulb", archive);
    // The block starts after the entry's length byte and the 8 characters of LONG.TXT. GOOD fills
    // 4 to 30, so the entry is at 31 and the block at 40.
    const std::string block_at = std::to_string(entry_offsets(archive)[1] + 1 + 8);
    const std::string damaged = "ulba: 'long.ulb': damaged at offset " + block_at +
                                ": a pair-substitution block decodes to 20257 bytes, over 20000"
                                " (--salvage recovers what is intact)\n";
    // Salvage drops the block, the only one of its entry, so nothing is decoded: 0 bytes and a
    // zero checksum against a trailer that describes the full data. Both differences go into one
    // message.
    const std::string salvaged_invalid =
        "ulba: 'LONG.TXT' in 'long.ulb' is invalid: it decodes to 0 bytes, its trailer says 20257; "
        "its checksum is 0x00000000, its trailer says " + hex32(test_block_checksum(long_data)) +
        "\n";
    // Plain t, x and p deal with GOOD and then stop at the damage. With the pattern AFTER, p only
    // walks over the long block and ends with status 0. Salvage counts 5 + 0 + 6 = 11 bytes.
    const struct {
        std::vector<std::string> options;  // before the archive
        std::vector<std::string> patterns;
        std::string out;
        std::string err;
        std::vector<std::string> files;  // that x makes
    } cases[] = {
        {{"t"}, {}, "OK       GOOD\n", damaged, {}},
        {{"x"}, {}, "OK       GOOD\n", damaged, {"GOOD"}},
        {{"p"}, {}, "good\n", damaged, {}},
        {{"p"}, {"AFTER"}, "after\n", "", {}},
        {{"t", "--salvage"}, {},
         "OK       GOOD\nINVALID  LONG.TXT (size, checksum)\nOK       AFTER\n"
         "tested 3 entries, 11 bytes: 1 INVALID\n",
         salvaged_invalid, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        std::vector<std::string> files;  // those x -C out made
        // Runs the command with one thread and with four and insists on the same result, so the
        // expectations below need checking only once.
        const ProgramResult r = expect_same_on_any_threads(c.options, "long.ulb", c.patterns,
                                                           {"1", "4"}, &files);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // In this table a message always goes with status 2, and no message with 0, so the status
        // needs no column of its own.
        EXPECT_EQ(r.exit_status, c.err.empty() ? 0 : 2);
        EXPECT_EQ(files, c.files);
    }

    // ulbe gets the very same file and must accept it, which shows that the refusal is ulba's own
    // limit and not a flaw in the archive built here.
    const ProgramResult classic = ulbe_in("classic", {"../long.ulb"});
    EXPECT_EQ(classic.exit_status, 0) << classic.out;
    EXPECT_TRUE(ends_with(entry_line(classic.out, "LONG.TXT"), "   OK / EXTRACTED")) << classic.out;
    EXPECT_TRUE(read_file(path("classic/LONG.TXT")) == long_data);
    EXPECT_EQ(local_mtime("classic/LONG.TXT"), "1994-03-05 14:07:30");
}

// The same archive extracted by ulbe and by ulba x -C: the same names, bytes and times.
TEST_F(Commands, ExtractGivesTheFilesThatUlbeGives) {
    write_archive("plain.ulb", plain_archive());
    write_archive("coded.ulb", coded_archive());
    std::optional<Bytes> sample = read_file(std::string(ULBE_SOURCE_DIR) + "/examples/sample.ulb");
    ASSERT_TRUE(sample.has_value());
    write("sample.ulb", *sample);
    // The three archives cover stored entries and odd times, the coded methods, and an archive
    // made by ulba itself.
    for (const char* name : {"plain", "coded", "sample"}) {
        SCOPED_TRACE(name);
        std::string archive = std::string(name) + ".ulb";
        ASSERT_EQ(ulbe_in(std::string("classic-") + name, {"../" + archive}).exit_status, 0);
        ASSERT_EQ(mkdir(path(std::string("new-") + name).c_str(), 0777), 0);
        ProgramResult r = ulba({"x", "-q", "-C", std::string("new-") + name, archive});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        // The list comes from what ulbe wrote, so a file that only one program makes shows up in
        // the comparison below.
        std::vector<std::string> files = directory_names(path(std::string("classic-") + name));
        EXPECT_EQ(directory_names(path(std::string("new-") + name)), files);
        for (const std::string& file : files) {
            std::string classic = std::string("classic-") + name + "/" + file;
            std::string made = std::string("new-") + name + "/" + file;
            EXPECT_TRUE(read_file(path(made)) == read_file(path(classic))) << file;
            // Neither time is written down here, the two files are only compared. That also covers
            // ODD in the plain archive, whose time names no moment: both programs must settle on
            // the same one.
            EXPECT_EQ(local_mtime(made), local_mtime(classic)) << file;
        }
    }
}

TEST_F(Commands, ExtractKeepsReplacesAndRefusesAsItShould) {
    // Claims 400 bytes and has 11, so extraction breaks off after the entry has begun.
    TestEntry cut = stored_entry("CUT.TXT", bytes_of("never whole"), EPOCH);
    cut.blocks[0].stored_length = 400;
    TestEntry invalid = stored_entry("BAD.TXT", bytes_of("bad bytes\n"), BIG_TIME);
    invalid.trailer->entry_checksum += 1;
    // Two names that give no file, then paths with backslashes and slashes, an escape sequence, a
    // byte of code page 437, and an entry with a wrong checksum. All but the first two must end up
    // as plain files in the current directory.
    write_archive("names.ulb",
                  of({stored_entry("..", bytes_of("dots"), EPOCH), stored_entry("", bytes_of("none"), EPOCH),
                    stored_entry("C:\\DOS\\A.TXT", bytes_of("dos path\n"), README_TIME),
                    stored_entry("../../ESC.TXT", bytes_of("up and out\n"), README_TIME),
                    stored_entry("\x1b[31mRED", bytes_of("red\n"), README_TIME),
                    stored_entry("CAF\x82.TXT", bytes_of("cp437\n"), README_TIME), invalid}));
    write_archive("cut.ulb", of({stored_entry("FIRST.TXT", bytes_of("first\n"), EPOCH), cut}));

    ProgramResult r = ulba({"x", "names.ulb"});
    EXPECT_EQ(r.exit_status, 2);
    // The messages show the whole stored name, with the control written as \x1b and 0x82 as the
    // accented e in UTF-8, while the files get only the last component. The bytes are 9 + 11 + 4 +
    // 6 + 10 = 40: the invalid entry counts as extracted, the two skipped ones do not.
    EXPECT_EQ(r.out,
              "OK       C:\\DOS\\A.TXT\n"
              "OK       ../../ESC.TXT\n"
              "OK       \\x1b[31mRED\n"
              "OK       CAF\xc3\xa9.TXT\n"
              "INVALID  BAD.TXT (checksum)\n"
              "extracted 5 entries, 40 bytes: 1 INVALID; 2 skipped\n");
    EXPECT_EQ(r.err,
              "ulba: '..' names no file of its own; skipped\n"
              "ulba: '' names no file of its own; skipped\n"
              "ulba: 'BAD.TXT' in 'names.ulb' is invalid: its checksum is " +
                  hex32(test_block_checksum(bytes_of("bad bytes\n"))) + ", its trailer says " +
                  hex32(test_block_checksum(bytes_of("bad bytes\n")) + 1) + "\n");
    // A control in a name becomes '_' in its file's name, so that listing the directory sends
    // no escape sequence to a terminal.
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"A.TXT", "BAD.TXT", "CAF\xc3\xa9.TXT", "ESC.TXT",
                                                              "_[31mRED", "cut.ulb", "names.ulb"}));
    // An entry that fails its checksum is still written with the bytes it decoded to. The status
    // and the message tell the user; the file is not withheld.
    EXPECT_TRUE(read_file(path("BAD.TXT")) == bytes_of("bad bytes\n"));
    EXPECT_EQ(local_mtime("A.TXT"), "1994-03-05 14:07:30");

    // Kept without -f; with -f a link at the name is replaced, not followed.
    write("A.TXT", bytes_of("mine"));
    // The extracted file makes way for a link with the same name. If x wrote through it, the
    // content of "target" would change.
    ASSERT_EQ(unlink(path("ESC.TXT").c_str()), 0);
    write("target", bytes_of("must stay"));
    ASSERT_EQ(symlink("target", path("ESC.TXT").c_str()), 0);
    ProgramResult kept = ulba({"x", "-q", "names.ulb", "*a.txt", "*esc*"});
    // Keeping existing files is status 1, less than damage, and it is reported in spite of -q. The
    // link counts as an existing file too.
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_EQ(kept.err, "ulba: 'A.TXT' exists; kept (-f replaces it)\n"
                        "ulba: 'ESC.TXT' exists; kept (-f replaces it)\n");
    EXPECT_TRUE(read_file(path("A.TXT")) == bytes_of("mine"));
    ProgramResult replaced = ulba({"x", "-q", "-f", "names.ulb", "*a.txt", "*esc*"});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
    EXPECT_TRUE(read_file(path("A.TXT")) == bytes_of("dos path\n"));
    struct stat info;
    // lstat again, to see what now stands at the name itself: a regular file means that the link
    // was replaced.
    ASSERT_EQ(lstat(path("ESC.TXT").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_TRUE(read_file(path("target")) == bytes_of("must stay"));

    // An entry cut short leaves nothing under its name; the one before it stays.
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    ProgramResult broken = ulba({"x", "-C", "out", "cut.ulb"});
    EXPECT_EQ(broken.exit_status, 2);
    EXPECT_EQ(broken.out, "OK       FIRST.TXT\n");
    // FIRST.TXT takes 33 bytes from offset 4, so CUT.TXT begins at 37; its length byte and 7
    // characters put the block at 45.
    EXPECT_EQ(broken.err,
              "ulba: 'cut.ulb': damaged at offset 45: the archive ends inside a block (--salvage recovers what is intact)\n");
    EXPECT_EQ(directory_names(path("out")), (std::vector<std::string>{"FIRST.TXT"}));

    // A file that cannot be written stops the run there, on one thread or several: the files
    // before it stay, nothing stands under its name, and nothing after it is made.
    std::vector<TestBlock> big_blocks;
    // Ten blocks make 200000 bytes, far over the limit set below, so the write fails with several
    // blocks still to come. With four threads, later blocks may then already be under way.
    for (int i = 0; i < 10; ++i) big_blocks.push_back(stored_block(pattern_bytes(20000, i)));
    write_archive("big.ulb", of({stored_entry("SMALL.TXT", bytes_of("small\n"), EPOCH),
                                 entry_of("BIG.BIN", big_blocks, EPOCH),
                                 stored_entry("AFTER.TXT", bytes_of("after\n"), EPOCH)}));
    for (const char* threads : {"-j1", "-j4"}) {
        SCOPED_TRACE(threads);
        const std::string into = std::string("limited") + threads;
        ASSERT_EQ(mkdir(path(into).c_str(), 0777), 0);
        // Shells count this limit in units of 512 or 1024 bytes, so 64 means at most 65536: enough
        // for SMALL.TXT and too little for BIG.BIN. Passing the limit raises SIGXFSZ, which ends a
        // process by default; the status and message expected here need the write to return an
        // error instead.
        ProgramResult limited = run_program(
            {"/bin/sh", {"-c", "ulimit -f 64; exec \"$0\" x -q \"$1\" -C \"$2\" big.ulb", ULBA_BINARY, threads, into},
             dir, {}, false});
        EXPECT_EQ(limited.exit_status, 2);
        EXPECT_EQ(limited.out, "");
        EXPECT_EQ(limited.err, "ulba: cannot write '" + into + "/BIG.BIN': File too large\n");
        // The part of BIG.BIN already written must be gone, and AFTER.TXT must not exist even if
        // another thread had its data ready.
        EXPECT_EQ(directory_names(path(into)), (std::vector<std::string>{"SMALL.TXT"}));
    }

    // The archive itself is never written over, even with -f.
    write_archive("SELF", of({stored_entry("SELF", bytes_of("not me"), EPOCH)}));
    // The archive holds an entry of its own name and lies in the directory extracted to. -f would
    // allow the replacement, so only the check against the open archive can prevent it.
    ProgramResult self = ulba({"x", "-f", "SELF"});
    EXPECT_EQ(self.exit_status, 1);
    EXPECT_EQ(self.err, "ulba: 'SELF' is the archive being read; kept\n");
    // Builds the archive once more from the same entry and compares all its bytes.
    EXPECT_EQ(read_file(path("SELF")), build_archive(of({stored_entry("SELF", bytes_of("not me"), EPOCH)})));

    write("nowhere", bytes_of("a file"));
    // The target of -C is a file. It is refused before anything is extracted, and the damage in
    // cut.ulb is not mentioned.
    ProgramResult nowhere = ulba({"x", "-C", "nowhere", "cut.ulb"});
    EXPECT_EQ(nowhere.exit_status, 2);
    EXPECT_EQ(nowhere.err, "ulba: 'nowhere' exists and is not a directory\n");
    EXPECT_EQ(read_file(path("nowhere")), bytes_of("a file"));
}

TEST_F(Commands, PrintWritesTheSelectedBytesInArchiveOrder) {
    TestArchive archive = coded_archive();
    archive.entries.push_back(stored_entry("LAST", bytes_of("last\n"), EPOCH));
    write_archive("coded.ulb", archive);
    ProgramResult all = ulba({"p", "coded.ulb"});
    EXPECT_EQ(all.exit_status, 0);
    // Decoded data of all entries end to end. p puts no names or separators between them, so its
    // output can be piped on as it is.
    Bytes expected;
    for (const TestEntry& e : archive.entries) {
        Bytes data = concatenated(e.blocks);
        expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(all.out, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(all.err, "");
    // Archive order, whatever the patterns' order.
    ProgramResult some = ulba({"p", "coded.ulb", "last", "lzw.*"});
    // "last" is given first but LAST is the final entry, so the LZW text has to come before it.
    // MIXED.TXT matches neither pattern and is left out.
    Bytes lzw = concatenated(archive.entries[0].blocks);
    EXPECT_EQ(some.out, std::string(lzw.begin(), lzw.end()) + "last\n");
}

TEST_F(Commands, ReadStandardInput) {
    write_archive("plain.ulb", plain_archive());
    // Here standard input is a file, which can be sought; the runs with cat give a pipe, which
    // cannot. Both have to work.
    ProgramResult listed = shell("exec \"$0\" l - < plain.ulb");
    EXPECT_EQ(listed.exit_status, 0);
    // The table does not name its archive, so reading from "-" must give exactly the text of the
    // named file.
    EXPECT_EQ(listed.out, ulba({"l", "plain.ulb"}).out);
    ProgramResult tested = shell("cat plain.ulb | \"$0\" t -q -");
    EXPECT_EQ(tested.exit_status, 0) << tested.err;
    EXPECT_EQ(tested.out + tested.err, "");
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    // The inner quotes stop the shell from expanding big* against the directory, so the pattern
    // reaches ulba as written.
    ProgramResult extracted = shell("cat plain.ulb | \"$0\" x -q -C out - 'big*'");
    EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
    EXPECT_TRUE(read_file(path("out/BIG.DAT")) == pattern_bytes(45000, 2));
    EXPECT_EQ(local_mtime("out/BIG.DAT"), "2001-12-24 09:41:00");
    // 100 bytes end within README.TXT, whose block begins at 4 + 1 + 10 = 15 and needs 370. Unlike
    // the message for a named file, this one gives no hint about --salvage.
    ProgramResult damaged = shell("head -c 100 plain.ulb | \"$0\" t -q -");
    EXPECT_EQ(damaged.exit_status, 2);
    EXPECT_EQ(damaged.err, "ulba: standard input: damaged at offset 15: the archive ends inside a block\n");
}

TEST_F(Commands, ArchivesThatCannotBeRead) {
    // Two bytes, less than the length field that opens an archive, so the damage is at offset 0.
    write("short.ulb", bytes_of("UL"));
    // The real length is 4 + 1 + 1 + 3 + 1 + 2 + 12 = 24, and the header claims 999. The entry
    // itself is sound, so only the disagreement can be the reason for refusal.
    write_archive("long.ulb", of({stored_entry("A", bytes_of("a"), EPOCH)}, 999));
    ASSERT_EQ(mkdir(path("dir.ulb").c_str(), 0777), 0);
    // "missing" has no dot and is looked for as missing.ulb, which is the name the message gives.
    const struct {
        const char* archive;
        std::string err;
    } cases[] = {
        {"missing", "ulba: cannot open 'missing.ulb': No such file or directory\n"},
        {"dir.ulb", "ulba: cannot open 'dir.ulb': it is a directory\n"},
        {"short.ulb", "ulba: 'short.ulb': damaged at offset 0: the archive ends inside its 4-byte header (--salvage recovers what is intact)\n"},
        {"long.ulb", "ulba: 'long.ulb': not a ULB archive, or a damaged one: its length field says 999 bytes, the file has 24 (--salvage recovers what is intact)\n"},
    };
    for (const auto& c : cases) {
        // The four commands must fail alike, before any output: no table heading from l and no
        // summary from t or x.
        for (const char* command : {"l", "t", "x", "p"}) {
            ProgramResult r = ulba({command, c.archive});
            EXPECT_EQ(r.exit_status, 2) << command << " " << c.archive;
            EXPECT_EQ(r.out, "") << command << " " << c.archive;
            EXPECT_EQ(r.err, c.err) << command << " " << c.archive;
        }
    }
}

}  // namespace
