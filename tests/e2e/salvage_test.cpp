// ulba --salvage on damaged archives made by the test-side builder: which entries come back
// (their bytes and times, through x), which ranges are said, and the status, for l, t, x and p.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "json_value.h"
#include "ulba_fixture.h"

namespace {

// A DOS time counts seconds in steps of two, so an even second such as 30 comes back unchanged and
// the extracted files' times can be compared exactly.
const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);

// Mixes the ways of storing an entry: two LZW blocks, raw bytes, a pairs block and a last entry of
// five bytes. The arguments are fixed because callers rely on equal layouts from separate calls:
// one test below takes the bytes from one call and the offsets from another.
TestArchive sample_archive() {
    TestArchive archive;
    archive.entries = {entry_of("ONE.TXT", {lzw_block(word_text(20000, 1)), lzw_block(word_text(5000, 2))}, STAMP),
                       stored_entry("TWO.BIN", pattern_bytes(30000, 3), STAMP),
                       entry_of("THREE.TXT", {pairs_block(word_text(12000, 4))}, STAMP),
                       stored_entry("FOUR.TXT", bytes_of("four\n"), STAMP)};
    return archive;
}

struct SalvageCase {
    const char* label;
    Bytes archive;
    // A name stands here once for each copy found, so the glued archive lists all four names
    // twice.
    std::vector<std::string> recovered;  // entries x writes whole, in order
    // Only their content is wrong, so x still writes them; the test checks that the files exist,
    // not what they hold.
    std::vector<std::string> invalid;    // entries x writes but reports INVALID
    // Complete lines with their newlines, in file order; the number of newlines is also the number
    // of ranges expected in the JSON document.
    std::string damage_lines;            // what t prints of the damaged ranges
    int exit_status;
};

class SalvageCommand : public WriterTest {};

// Each archive goes through t, x and l --json, which must all end with the same status. The ranges
// are computed from the offsets in the undamaged archive, so they follow when sample_archive
// changes.
TEST_F(SalvageCommand, RecoversEveryIntactEntry) {
    TestArchive base = sample_archive();
    Bytes whole = build_archive(base);
    std::vector<size_t> at = entry_offsets(base);
    // The second copy brings its own 4-byte length field, which belongs to no entry: it is the
    // skipped range from whole.size() to whole.size() + 3.
    Bytes glued = whole;
    glued.insert(glued.end(), whole.begin(), whole.end());
    TestArchive wrong_length = base;
    wrong_length.archive_length = 1234;
    // Counted from the entry's start: 1 byte for the name's length, 7 for the name, 3 for the
    // block's header. Zeros written 1000 bytes further on hit data alone, so the blocks can still
    // be followed and only the checksum fails.
    const size_t two_payload = at[1] + 1 + 7 + 3;  // TWO.BIN's first block's bytes

    // Printed ranges include their last byte: a file cut 40 bytes into THREE.TXT ends at at[2] +
    // 39, and FOUR.TXT, lying beyond the cut, is not mentioned at all. Random bytes over TWO.BIN's
    // first block header leave no intact block to keep, so the whole entry becomes a range instead
    // of an INVALID line.
    const SalvageCase cases[] = {
        {"a whole archive", whole, {"ONE.TXT", "TWO.BIN", "THREE.TXT", "FOUR.TXT"}, {}, "", 0},
        {"a wrong length field", build_archive(wrong_length),
         {"ONE.TXT", "TWO.BIN", "THREE.TXT", "FOUR.TXT"}, {}, "", 1},
        {"cut inside the last entry but one", Bytes(whole.begin(), whole.begin() + at[2] + 40),
         {"ONE.TXT", "TWO.BIN"}, {},
         "damaged: bytes " + std::to_string(at[2]) + "\u2013" + std::to_string(at[2] + 39) +
             " skipped (an entry that runs past the end of the file)\n",
         2},
        {"a sector of zeros inside a stored payload", with_overwritten(whole, two_payload + 1000, Bytes(512, 0)),
         {"ONE.TXT", "THREE.TXT", "FOUR.TXT"}, {"TWO.BIN"}, "", 2},
        {"a sector of random bytes over a block header", with_overwritten(whole, at[1] + 1 + 7, pattern_bytes(512, 9)),
         {"ONE.TXT", "THREE.TXT", "FOUR.TXT"}, {},
         "damaged: bytes " + std::to_string(at[1]) + "\u2013" + std::to_string(at[2] - 1) +
             " skipped (no entry found)\n",
         2},
        {"bytes inserted between entries", with_inserted(whole, at[2], pattern_bytes(100, 5)),
         {"ONE.TXT", "TWO.BIN", "THREE.TXT", "FOUR.TXT"}, {},
         "damaged: bytes " + std::to_string(at[2]) + "\u2013" + std::to_string(at[2] + 99) +
             " skipped (no entry found)\n",
         2},
        {"two archives glued together", glued,
         {"ONE.TXT", "TWO.BIN", "THREE.TXT", "FOUR.TXT", "ONE.TXT", "TWO.BIN", "THREE.TXT", "FOUR.TXT"}, {},
         "damaged: bytes " + std::to_string(whole.size()) + "\u2013" + std::to_string(whole.size() + 3) +
             " skipped (the header of another archive)\n",
         2},
    };
    for (const SalvageCase& c : cases) {
        SCOPED_TRACE(c.label);
        write("case.ulb", c.archive);
        ProgramResult tested = ulba({"t", "--salvage", "case.ulb"});
        EXPECT_EQ(tested.exit_status, c.exit_status);
        std::string expected_ok;
        for (const std::string& name : c.recovered) {
            EXPECT_NE(tested.out.find("OK       " + name + "\n"), std::string::npos) << name << "\n" << tested.out;
        }
        for (const std::string& name : c.invalid) {
            EXPECT_NE(tested.out.find("INVALID  " + name), std::string::npos) << name;
        }
        std::string lines;
        for (size_t start = 0; start < tested.out.size();) {
            size_t end = tested.out.find('\n', start);
            // The + 1 keeps the newline, so the collected lines compare directly with
            // damage_lines, and an unexpected extra range fails as well as a missing one.
            std::string line = tested.out.substr(start, end - start + 1);
            if (line.rfind("damaged: ", 0) == 0) lines += line;
            start = end + 1;
        }
        EXPECT_EQ(lines, c.damage_lines);

        // x writes what t finds, and nothing else; the glued archive's second copies are kept
        // as files that exist.
        ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
        ProgramResult extracted = ulba({"x", "-q", "--salvage", "-C", "out", "case.ulb"});
        EXPECT_EQ(extracted.exit_status, c.exit_status);
        std::vector<std::string> expected_files = c.recovered;
        expected_files.insert(expected_files.end(), c.invalid.begin(), c.invalid.end());
        // unique drops only neighbouring duplicates, hence the sort first: the glued archive's
        // eight names become the four files that can exist.
        std::sort(expected_files.begin(), expected_files.end());
        expected_files.erase(std::unique(expected_files.begin(), expected_files.end()), expected_files.end());
        EXPECT_EQ(directory_names(path("out")), expected_files);
        for (const std::string& name : c.recovered) {
            for (const TestEntry& entry : base.entries) {
                if (entry.name != name) continue;
                EXPECT_TRUE(read_file(path("out/" + name)) == concatenated(entry.blocks)) << name;
                EXPECT_EQ(local_mtime("out/" + name), "1994-03-05 14:07:30") << name;
            }
        }
        // The next case needs this: its mkdir must succeed, and files left over would be kept
        // instead of written anew.
        remove_tree(path("out"));

        // The JSON document lists the same ranges.
        ProgramResult json = ulba({"l", "--json", "--salvage", "case.ulb"});
        std::string error;
        std::optional<JsonValue> doc = parse_json(json.out, &error);
        ASSERT_TRUE(doc.has_value()) << error;
        EXPECT_EQ((*doc)["damage"].items.size(), static_cast<size_t>(std::count(
                                                      c.damage_lines.begin(), c.damage_lines.end(), '\n')));
        // For the zeros inside a payload this is 2 although the damage list is empty, so a listing
        // has to notice the failed checksum too.
        EXPECT_EQ(json.exit_status, c.exit_status);
    }
}

TEST_F(SalvageCommand, GarbageAloneYieldsNoEntries) {
    Bytes zeros(4 + 512, 0);
    Bytes random = pattern_bytes(4 + 512, 77);
    for (const Bytes& bytes : {zeros, random}) {
        write("junk.ulb", bytes);
        ProgramResult r = ulba({"l", "--salvage", "junk.ulb"});
        // Nothing of an archive is no success.
        EXPECT_EQ(r.exit_status, 2);
        // The leading newline demands that another message comes before this one, and ends_with
        // that this one is the last.
        EXPECT_TRUE(r.err.ends_with("\nulba: 'junk.ulb': no entry found\n")) << r.err;
        EXPECT_NE(r.out.find("0 entries\n"), std::string::npos) << r.out;
        // With 4 + 512 bytes the range runs from 4 to 515: the length field is not counted as
        // damage. The reason is left open.
        EXPECT_NE(r.out.find("damaged: bytes 4\u2013515 skipped"), std::string::npos) << r.out;
    }
}

TEST_F(SalvageCommand, PrintsDamageOnStandardErrorAndRefusesStandardInput) {
    Bytes whole = build_archive(sample_archive());
    std::vector<size_t> at = entry_offsets(sample_archive());
    write("case.ulb", with_inserted(whole, at[3], pattern_bytes(10, 1)));
    // The lower-case pattern has to match FOUR.TXT. Choosing one entry does not hide the damage:
    // the status stays 2, while standard output carries the entry's bytes alone.
    ProgramResult printed = ulba({"p", "--salvage", "case.ulb", "four*"});
    EXPECT_EQ(printed.exit_status, 2);
    EXPECT_EQ(printed.out, "four\n");
    // The builder leaves the length field as it was before the insertion.
    EXPECT_EQ(printed.err, "ulba: 'case.ulb': its length field says " + std::to_string(whole.size()) +
                               " bytes, the file has " + std::to_string(whole.size() + 10) +
                               "; read to the end of the file\n"
                               "ulba: 'case.ulb': damaged: bytes " + std::to_string(at[3]) + "\u2013" +
                               std::to_string(at[3] + 9) + " skipped (no entry found)\n");
    // The shell is there for the redirection; $0 is the program's path, and exec makes the status
    // seen here the program's own.
    ProgramResult piped = run_program({"/bin/sh", {"-c", "exec \"$0\" t --salvage - < case.ulb", ULBA_BINARY}, dir, {}, false});
    EXPECT_EQ(piped.exit_status, 7);
    EXPECT_EQ(piped.err, "ulba: --salvage reads an archive file, not standard input\n");
}

}  // namespace
