// scan on disk images put together from archives the builder writes: at odd offsets among
// random bytes and zeros, glued, damaged, cut short by the image's end, and with their header
// lost. The JSON document says what was found (checked against the schema by the fixture);
// -x writes each archive's exact bytes.
#include <gtest/gtest.h>

#include "json_value.h"
#include "ulba_fixture.h"

namespace {

using Scan = WriterTest;

// One fixed time for the entries built here, so that a seed gives the same archive each time it is
// built. DOS times count seconds in twos, so the 8 is kept as it is.
const uint32_t STAMP = dos_date_time(1991, 8, 25, 20, 57, 8);

// Three entries, one per block kind used here: LZW, stored and pairs. The contents come from seed,
// seed + 1 and seed + 2, so the seeds 1, 7 and 11 used below share none of them. Tests build the
// same seed again to ask entry_offsets where the entries of an archive they already hold begin,
// which holds only while this depends on nothing but the seed.
TestArchive small_archive(uint32_t seed) {
    TestArchive archive;
    archive.entries = {entry_of("README.TXT", {lzw_block(word_text(6000, seed))}, STAMP),
                       stored_entry("DATA.BIN", pattern_bytes(3000, seed + 1), STAMP),
                       entry_of("NOTES.TXT", {pairs_block(word_text(4000, seed + 2))}, STAMP)};
    return archive;
}

// The parts follow each other without padding, so a part's offset in the image is the sum of the
// sizes before it: after 1001 random bytes, a and 333 more, b begins at 1001 + al + 333.
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes zeros(size_t count) { return Bytes(count, 0); }

// What one row of the document must say. Offset and length are in bytes of the image; when header
// is false the offset is that of the first entry, as there is no header left to point at.
struct Found {
    uint64_t offset;
    uint64_t length;
    uint64_t entries;
    bool whole;
    bool header;
};

// The found archives are listed in image order, since they are compared index by index. The status
// is 0 when what is found is whole, 2 when something found is damaged and 1 when nothing is found.
struct ImageCase {
    const char* label;
    Bytes image;
    std::vector<Found> found;
    int status;
};

TEST_F(Scan, FindsEveryArchiveAndSaysWhetherItIsWhole) {
    const Bytes a = build_archive(small_archive(1));
    const Bytes b = build_archive(small_archive(7));
    const uint64_t al = a.size(), bl = b.size();
    // a with its second entry's checksum wrong, and a with its header zeroed.
    TestArchive invalid_archive = small_archive(1);
    // Flipping one bit makes the checksum differ from the right one whatever its value, and moves
    // nothing: the archive is still al bytes long with 3 entries counted, and only whole turns
    // false.
    invalid_archive.entries[1].trailer->entry_checksum ^= 1;
    const Bytes invalid = build_archive(invalid_archive);
    // Only the header goes. The entries stay where they were, so they are expected from 512 +
    // entries[0] on, with a length of al - entries[0].
    const Bytes headless = with_overwritten(a, 0, zeros(4));
    const Bytes noise = pattern_bytes(5001, 3);
    const std::vector<size_t> entries = entry_offsets(small_archive(1));
    // The two lengths of a damaged archive differ in meaning from its entries: the one cut short
    // lacks its last 100 bytes, so it is bl - 100 long, but its third entry is incomplete and only
    // 2 are counted. The glued pair has no byte between its archives, so the search must take up
    // again exactly where a ends, at 5001 + al.
    const ImageCase cases[] = {
        {"an archive is an image of itself", a, {{0, al, 3, true, true}}, 0},
        {"at odd offsets in random bytes",
         joined({pattern_bytes(1001, 4), a, pattern_bytes(333, 5), b, pattern_bytes(17, 6)}),
         {{1001, al, 3, true, true}, {1001 + al + 333, bl, 3, true, true}}, 0},
        {"in zeros", joined({zeros(4099), b, zeros(65536)}), {{4099, bl, 3, true, true}}, 0},
        {"glued one after the other", joined({noise, a, b}),
         {{5001, al, 3, true, true}, {5001 + al, bl, 3, true, true}}, 0},
        {"one cut short by the image's end",
         joined({noise, a, zeros(3), Bytes(b.begin(), b.begin() + static_cast<long>(bl) - 100)}),
         {{5001, al, 3, true, true}, {5001 + al + 3, bl - 100, 2, false, true}}, 2},
        {"one with an entry that fails its checksum", joined({noise, invalid, noise}),
         {{5001, al, 3, false, true}}, 2},
        {"entries whose header is lost", joined({zeros(512), headless, zeros(512)}),
         {{512 + entries[0], al - entries[0], 3, false, false}}, 2},
        {"nothing but random bytes", pattern_bytes(100000, 8), {}, 1},
        {"nothing but zeros", zeros(100000), {}, 1},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(write_file(path("disk.img"), c.image));
        ProgramResult r = ulba({"scan", "--json", "disk.img"});
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        std::string error;
        std::optional<JsonValue> doc = parse_json(r.out, &error);
        // Fatal, because the document is dereferenced right after; the count further down is fatal
        // too, as a surplus archive would index past the end of c.found.
        ASSERT_TRUE(doc.has_value()) << error << r.out;
        EXPECT_EQ((*doc)["image"].text, "disk.img");
        const std::vector<JsonValue>& archives = (*doc)["archives"].items;
        ASSERT_EQ(archives.size(), c.found.size()) << r.out;
        for (size_t i = 0; i < archives.size(); ++i) {
            const JsonValue& got = archives[i];
            const Found& want = c.found[i];
            EXPECT_EQ(static_cast<uint64_t>(got["offset"].number()), want.offset) << i;
            EXPECT_EQ(static_cast<uint64_t>(got["length"].number()), want.length) << i;
            EXPECT_EQ(static_cast<uint64_t>(got["entries"].number()), want.entries) << i;
            EXPECT_EQ(got["whole"].boolean, want.whole) << i;
            EXPECT_EQ(got["header"].boolean, want.header) << i;
        }
        // The decoding threads change nothing in what is found.
        EXPECT_EQ(ulba({"scan", "--json", "-j", "4", "disk.img"}).out, r.out);
    }
}

TEST_F(Scan, SaysEachArchiveOnALineAndTheTotal) {
    const Bytes a = build_archive(small_archive(1));
    const uint64_t al = a.size();
    // The second copy begins at 700 + al + 9 and has only its first 5000 bytes, which hold two
    // entries and part of the third. Its length field still gives the full al, which is how the
    // row can say how much is lacking.
    write("disk.img", joined({pattern_bytes(700, 2), a, zeros(9), Bytes(a.begin(), a.begin() + 5000)}));
    ProgramResult r = ulba({"scan", "disk.img"});
    EXPECT_EQ(r.exit_status, 2);
    // Damage is told in the table and by the status; standard error stays empty.
    EXPECT_EQ(r.err, "");
    char expected[512];
    // Numbers are set right in columns 12 wide, so the literal 700 carries nine spaces. The casts
    // are there because the type behind uint64_t varies between platforms while %llu takes just
    // one.
    std::snprintf(expected, sizeof expected,
                  "      Offset       Length  Entries  State\n"
                  "         700 %12llu        3  whole\n"
                  "%12llu         5000        2  damaged (the image ends 5000 bytes into its %llu)\n"
                  "2 archives in 'disk.img': 1 whole, 1 damaged\n",
                  static_cast<unsigned long long>(al), static_cast<unsigned long long>(700 + al + 9),
                  static_cast<unsigned long long>(al));
    EXPECT_EQ(r.out, expected);
    // Short of its length field with the image going on: its last entry is lost, not cut off.
    const size_t last = entry_offsets(small_archive(1))[2];
    // Three 0xff over the start of the third entry keep it from being found, and the 3000 zeros
    // carry the image past the archive's stated end. The row therefore ends at last, with 2
    // entries, and calls the remaining a.size() - last bytes lost.
    write("lost.img", joined({with_overwritten(a, last, {0xff, 0xff, 0xff}), zeros(3000)}));
    ProgramResult lost = ulba({"scan", "lost.img"});
    EXPECT_EQ(lost.exit_status, 2);
    std::snprintf(expected, sizeof expected,
                  "           0 %12zu        2  damaged (no entry found in its last %zu of %zu bytes)\n", last,
                  a.size() - last, a.size());
    EXPECT_NE(lost.out.find(expected), std::string::npos) << lost.out;
    // Several images, each under a line naming it; an image with none is a warning.
    write("blank.img", zeros(4096));
    // The damaged archive in one image gives 2 and the blank image alone gives 1, as the run below
    // shows; together the 2 wins. With -q the table is dropped but the warning stays.
    ProgramResult two = ulba({"scan", "-q", "disk.img", "blank.img"});
    EXPECT_EQ(two.exit_status, 2);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(two.err, "ulba: no archive found in 'blank.img'\n");
    ProgramResult blank = ulba({"scan", "blank.img"});
    EXPECT_EQ(blank.exit_status, 1);
}

TEST_F(Scan, WritesEachArchiveFoundExactly) {
    const Bytes a = build_archive(small_archive(1));
    const Bytes b = build_archive(small_archive(7));
    const Bytes cut(b.begin(), b.begin() + 3000);
    // The cut archive comes last, so the image's end is what cuts it: 3000 bytes of b are all
    // there is to write out.
    write("disk.img", joined({pattern_bytes(123, 2), a, zeros(4000), cut}));
    ASSERT_EQ(mkdir(path("found").c_str(), 0777), 0);
    ProgramResult r = ulba({"scan", "-q", "-x", "found", "disk.img"});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // A file is named after its image, a dash and the archive's offset in decimal, here 123 bytes
    // of noise, a and 4000 zeros.
    const std::string second = "disk.img-" + std::to_string(123 + a.size() + 4000) + ".ulb";
    // Comparing the whole listing also shows that no other file is left in the directory.
    EXPECT_EQ(directory_names(path("found")), (std::vector<std::string>{"disk.img-123.ulb", second}));
    EXPECT_EQ(read_file(path("found/disk.img-123.ulb")), a);
    // A damaged archive is written as well, with the bytes the image has and nothing filled in.
    EXPECT_EQ(read_file(path("found/" + second)), cut);
    EXPECT_EQ(ulba({"t", "-q", "found/disk.img-123.ulb"}).exit_status, 0);
    // What salvage recovers of the one cut short is what the image holds of it.
    EXPECT_EQ(ulba({"t", "-q", "--salvage", "found/" + second}).exit_status, 2);

    // A second run keeps what the first wrote, -f replaces it; the document names the files.
    write("found/disk.img-123.ulb", bytes_of("mine"));
    ProgramResult again = ulba({"scan", "-q", "-x", "found", "disk.img"});
    EXPECT_EQ(again.err, "ulba: 'found/disk.img-123.ulb' exists; kept (-f replaces it)\n"
                         "ulba: 'found/" + second + "' exists; kept (-f replaces it)\n");
    EXPECT_EQ(read_file(path("found/disk.img-123.ulb")), bytes_of("mine"));
    ProgramResult forced = ulba({"scan", "--json", "-f", "-x", "found", "disk.img"});
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(read_file(path("found/disk.img-123.ulb")), a);
    std::string error;
    std::optional<JsonValue> doc = parse_json(forced.out, &error);
    ASSERT_TRUE(doc.has_value()) << error;
    EXPECT_EQ((*doc)["archives"].items[0]["file"].text, "found/disk.img-123.ulb");
    EXPECT_EQ(directory_names(path("found")).size(), 2u);
}

// Images of one run that share a name each write files of their own: the name qualified by the
// image's place in the run, with -f or without, and whatever else the run holds. An image
// whose name no other image of the run has keeps the plain name.
TEST_F(Scan, ImagesOfOneRunThatShareANameNeverShareAFile) {
    // Three different contents, so that a file holding the wrong image's archive is noticed and
    // not just a missing name.
    const Bytes a = build_archive(small_archive(1));
    const Bytes b = build_archive(small_archive(7));
    const Bytes c = build_archive(small_archive(11));
    ASSERT_EQ(mkdir(path("a").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("c").c_str(), 0777), 0);
    // Both archives lie at offset 40, so by their plain names both would go to disk.img-40.ulb.
    write("a/disk.img", joined({zeros(40), a}));
    write("c/disk.img", joined({zeros(40), b}));
    // Its plain name would give disk.img#2-40.ulb, the very file that the second of two disk.img
    // takes. It is therefore qualified as well, by its own place: disk.img#2#3-40.ulb.
    write("disk.img#2", joined({zeros(40), c}));
    write("other.img", joined({zeros(7), c}));
    // The number counts the images of the run, not those sharing the name: after other.img the two
    // disk.img are #2 and #3. Files are listed as directory_names returns them, which puts '#'
    // before '-', so disk.img#2#3-40.ulb precedes disk.img#2-40.ulb.
    const struct {
        const char* label;
        std::vector<std::string> images;
        std::vector<std::pair<std::string, Bytes>> files;  // in the directory's order
    } cases[] = {
        {"one image keeps its name", {"a/disk.img"}, {{"disk.img-40.ulb", a}}},
        {"two images of one name",
         {"a/disk.img", "c/disk.img"},
         {{"disk.img#1-40.ulb", a}, {"disk.img#2-40.ulb", b}}},
        {"only those that share a name are qualified",
         {"other.img", "a/disk.img", "c/disk.img"},
         {{"disk.img#2-40.ulb", a}, {"disk.img#3-40.ulb", b}, {"other.img-7.ulb", c}}},
        {"an image named as another's qualified name",
         {"a/disk.img", "c/disk.img", "disk.img#2"},
         {{"disk.img#1-40.ulb", a}, {"disk.img#2#3-40.ulb", c}, {"disk.img#2-40.ulb", b}}},
        {"one image named twice", {"a/disk.img", "a/disk.img"},
         {{"disk.img#1-40.ulb", a}, {"disk.img#2-40.ulb", a}}},
    };
    for (const auto& row : cases) {
        // A clash shows differently in each mode: without -f the second archive is reported as
        // kept out by the first, with -f it replaces the first silently and only the listing and
        // the bytes tell.
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(row.label) + (force ? ", -f" : ""));
            // Each run starts from an empty directory; files of the run before would otherwise
            // cause "exists; kept" messages or extra names.
            remove_tree(path("found"));
            ASSERT_EQ(mkdir(path("found").c_str(), 0777), 0);
            std::vector<std::string> args = {"scan", "-q", "-x", "found"};
            if (force) args.push_back("-f");
            args.insert(args.end(), row.images.begin(), row.images.end());
            ProgramResult r = ulba(args);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.err, "");
            std::vector<std::string> names;
            for (const auto& file : row.files) names.push_back(file.first);
            EXPECT_EQ(directory_names(path("found")), names);
            for (const auto& file : row.files)
                EXPECT_EQ(read_file(path("found/" + file.first)), file.second) << file.first;
        }
    }
    // The rows name the file each archive went to.
    remove_tree(path("found"));
    ASSERT_EQ(mkdir(path("found").c_str(), 0777), 0);
    // Without -q, to see the table: with several images each gets a heading line and a total of
    // its own, a blank line parts them, and the row ends in the qualified file name.
    ProgramResult r = ulba({"scan", "-x", "found", "a/disk.img", "c/disk.img"});
    EXPECT_EQ(r.exit_status, 0);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "image 'a/disk.img'\n"
                  "      Offset       Length  Entries  State\n"
                  "          40 %12llu        3  whole  -> 'found/disk.img#1-40.ulb'\n"
                  "1 archive in 'a/disk.img': 1 whole\n"
                  "\n"
                  "image 'c/disk.img'\n"
                  "      Offset       Length  Entries  State\n"
                  "          40 %12llu        3  whole  -> 'found/disk.img#2-40.ulb'\n"
                  "1 archive in 'c/disk.img': 1 whole\n",
                  static_cast<unsigned long long>(a.size()),
                  static_cast<unsigned long long>(b.size()));
    EXPECT_EQ(r.out, expected);
}

TEST_F(Scan, Refusals) {
    // A good image is in place, so the refusals that name it come from the arguments and not from
    // the image.
    write("disk.img", build_archive(small_archive(1)));
    // Status 2 is for files that cannot be used as asked, 7 for a command line that is wrong in
    // itself.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"no image", {"scan", "missing.img"}, 2, "ulba: cannot open 'missing.img': No such file or directory\n"},
        {"a file where the directory to write into would be", {"scan", "-x", "disk.img", "disk.img"}, 2,
         "ulba: 'disk.img' exists and is not a directory\n"},
        {"no image named", {"scan"}, 7, "ulba: 'scan' needs an image\n"},
        {"an option of another command", {"scan", "--salvage", "disk.img"}, 7,
         "ulba: option --salvage does not apply to 'scan'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // With --json a failure still yields a document on standard output, whose error carries the
    // same status as the process.
    ProgramResult json = ulba({"scan", "--json", "missing.img"});
    EXPECT_EQ(json.exit_status, 2);
    std::string error;
    std::optional<JsonValue> doc = parse_json(json.out, &error);
    ASSERT_TRUE(doc.has_value()) << error;
    EXPECT_EQ((*doc)["error"]["status"].number(), 2);
}

}  // namespace
