// An archivist's and an examiner's day: statuses that tell corruption from a typo, content
// hashes that sha256sum and zlib agree with, JSON documents (each checked against the schema by
// the fixture), and a pattern of archives read one after another.
#include <gtest/gtest.h>

#include "json_value.h"
#include "ulba_fixture.h"

namespace {

using Everyday = WriterTest;

const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);

// TEXT.TXT decodes to 20000 + 9000 = 29000 bytes and DATA.BIN to 25000, so one archive holds
// 54000. Tests below depend on these sums: 29000 is an expected decoded_size, and two glued copies
// must total 108000. Changing a size here means changing those numbers too.
TestArchive two_entries() {
    TestArchive archive;
    // One entry spans two blocks packed in different ways, so its size, checksum and hash have to
    // carry on from one block to the next.
    archive.entries = {entry_of("TEXT.TXT", {lzw_block(word_text(20000, 1)), pairs_block(word_text(9000, 2))}, STAMP),
                       stored_entry("DATA.BIN", pattern_bytes(25000, 3), STAMP)};
    return archive;
}

struct StatusCase {
    const char* label;
    std::vector<std::string> args;
    // 0 is all well, 1 a warning, 2 an error in the data or a fatal one, and 7 a command line that
    // was refused. Only 7 speaks of what the user typed, which is how a script tells a typo from a
    // damaged archive.
    int status;
};

TEST_F(Everyday, StatusesTellCorruptionFromATypo) {
    write_archive("good.ulb", two_entries());
    TestArchive invalid = two_entries();
    // Only the sum in the trailer changes. The blocks still decode, so the entry can be written
    // out and yet be invalid.
    invalid.entries[1].trailer->entry_checksum += 1;
    write_archive("invalid.ulb", invalid);
    Bytes whole = build_archive(two_entries());
    // The 40 extra bytes go in exactly where the second entry starts. The first entry stays whole,
    // and the reader meets the damage where it expects the next header.
    write("damaged.ulb", with_inserted(whole, entry_offsets(two_entries())[1], pattern_bytes(40, 4)));
    TestArchive long_field = two_entries();
    // The entries alone take more than 99 bytes, so the field cannot be right, while everything
    // after it is intact.
    long_field.archive_length = 99;
    write_archive("field.ulb", long_field);
    const StatusCase cases[] = {
        {"all well", {"t", "-q", "good.ulb"}, 0},
        {"a pattern that selects nothing is a warning", {"t", "-q", "good.ulb", "none"}, 1},
        {"an invalid entry is a data error", {"t", "-q", "invalid.ulb"}, 2},
        {"x writes an invalid entry and says so", {"x", "-q", "-C", "out", "invalid.ulb"}, 2},
        {"damage found by salvage is a data error", {"t", "-q", "--salvage", "damaged.ulb"}, 2},
        {"a length field that is only a hint is a warning", {"l", "-q", "--salvage", "field.ulb"}, 1},
        {"without salvage, the damage is fatal", {"t", "-q", "damaged.ulb"}, 2},
        {"a typo in an option", {"t", "--hush", "good.ulb"}, 7},
    };
    // This has to succeed before the x row runs: a missing -C directory also ends with status 2,
    // and the row would then pass without an entry being written.
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    for (const StatusCase& c : cases) EXPECT_EQ(ulba(c.args).exit_status, c.status) << c.label;
}

TEST_F(Everyday, HashesAgreeWithTheToolsArchivistsUse) {
    TestArchive archive = two_entries();
    write_archive("h.ulb", archive);
    ASSERT_EQ(mkdir(path("files").c_str(), 0777), 0);
    // The decoded contents are written under the entries' own names, because the checksum tools
    // print the name beside each hash and the outputs are compared whole.
    for (const TestEntry& entry : archive.entries) ASSERT_TRUE(write_file(path("files/" + entry.name), concatenated(entry.blocks)));
    // A bare --hash has to mean SHA-256, so the first row compares it with sha256sum.
    const struct {
        const char* option;
        const char* tool;
    } cases[] = {{"--hash", "sha256sum"}, {"--hash=sha1", "sha1sum"}, {"--hash=md5", "md5sum"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ProgramResult ours = ulba({"t", c.option, "h.ulb"});
        EXPECT_EQ(ours.exit_status, 0) << ours.err;
        // The tool runs inside files/ so that it prints bare names without a directory, and its
        // arguments follow the archive's order, since the order of lines counts as well.
        ProgramResult theirs = run_program({"/bin/sh", {"-c", std::string(c.tool) + " TEXT.TXT DATA.BIN"}, path("files"), {}, false});
        EXPECT_EQ(ours.out, theirs.out);
    }
    // The lines check the files back where they are, and a word after --hash names the digest.
    ASSERT_TRUE(write_file(path("files/SUMS"), bytes_of(ulba({"t", "--hash", "sha256", "h.ulb"}).out)));
    EXPECT_EQ(run_program({"/bin/sh", {"-c", "sha256sum -c --quiet SUMS"}, path("files"), {}, false}).exit_status, 0);
    // CRC-32 as zip and zlib have it.
    ProgramResult crc = ulba({"t", "--hash=crc32", "--json", "h.ulb"});
    // %08x keeps leading zeros, and print ends each value with a newline. The string built from
    // the document below adds the same newline after each crc32.
    ProgramResult zlib = run_program({"/usr/bin/python3",
                                      {"-c", "import zlib,sys\nfor f in sys.argv[1:]: print('%08x' % zlib.crc32(open(f,'rb').read()))",
                                       "TEXT.TXT", "DATA.BIN"},
                                      path("files"), {}, false});
    std::string error;
    std::optional<JsonValue> doc = parse_json(crc.out, &error);
    ASSERT_TRUE(doc.has_value()) << error;
    EXPECT_EQ((*doc)["entries"].items[0]["crc32"].text + "\n" + (*doc)["entries"].items[1]["crc32"].text + "\n", zlib.out);
    // A digest the program does not know is refused like a mistyped option, with 7 and not 2.
    EXPECT_EQ(ulba({"t", "--hash=sha512", "h.ulb"}).exit_status, 7);
}

TEST_F(Everyday, JsonSaysWhyAnEntryIsInvalidAndWhatEndedTheRun) {
    TestArchive invalid = two_entries();
    // The trailer now claims 29001 bytes while the blocks still give 29000. The reason must be the
    // size, and decoded_size must report what was decoded, not what was claimed.
    invalid.entries[0].trailer->entry_size += 1;
    invalid.entries[1].trailer->entry_checksum += 1;
    write_archive("invalid.ulb", invalid);
    ProgramResult r = ulba({"t", "--json", "invalid.ulb"});
    std::string error;
    std::optional<JsonValue> doc = parse_json(r.out, &error);
    ASSERT_TRUE(doc.has_value()) << error;
    EXPECT_EQ((*doc)["entries"].items[0]["reason"].text, "size");
    EXPECT_EQ((*doc)["entries"].items[1]["reason"].text, "checksum");
    EXPECT_EQ((*doc)["entries"].items[0]["decoded_size"].number(), 29000);
    // Not an archive: the error is the document, and nothing else is on standard output.
    write("junk.ulb", bytes_of("not an archive at all"));
    for (const char* command : {"l", "t"}) {
        ProgramResult junk = ulba({command, "--json", "junk.ulb"});
        EXPECT_EQ(junk.exit_status, 2);
        std::optional<JsonValue> only = parse_json(junk.out, &error);
        ASSERT_TRUE(only.has_value()) << error;
        EXPECT_EQ((*only)["error"]["status"].number(), 2);
        EXPECT_NE((*only)["error"]["message"].text.find("not a ULB archive"), std::string::npos);
    }
}

TEST_F(Everyday, APatternOfArchivesIsReadOneAfterAnother) {
    write_archive("a1.ulb", two_entries());
    write_archive("a2.ulb", two_entries());
    write("a3.ulb", bytes_of("junk"));
    // The program expands the pattern itself, as its own message for z*.ulb at the end shows. The
    // brackets leave out a3.ulb, so the junk there cannot spoil the status.
    ProgramResult r = ulba({"t", "-q", "a[12].ulb"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    ProgramResult all = ulba({"t", "a*.ulb"});
    EXPECT_EQ(all.exit_status, 2);
    // A position of 0 means the output starts with this text, with no blank line before the first
    // heading. The second heading is looked for with a newline in front, so it has to start a
    // line.
    EXPECT_EQ(all.out.find("archive 'a1.ulb'\nOK       TEXT.TXT\n"), 0u) << all.out;
    EXPECT_NE(all.out.find("\narchive 'a2.ulb'\n"), std::string::npos);
    EXPECT_TRUE(all.out.ends_with("\n3 archives: 2 OK, 1 with errors\n")) << all.out;
    // One JSON document an archive, one a line.
    ProgramResult json = ulba({"l", "--json", "a*.ulb"});
    std::vector<std::string> lines;
    // Each document must end in a newline: end + 1 is then the start of the next line, and after
    // the last one it equals the size and ends the loop.
    for (size_t start = 0; start < json.out.size();) {
        size_t end = json.out.find('\n', start);
        lines.push_back(json.out.substr(start, end - start));
        start = end + 1;
    }
    // The indexing below needs three lines. The junk archive counts too: its document still names
    // a3.ulb.
    ASSERT_EQ(lines.size(), 3u) << json.out;
    std::string error;
    EXPECT_EQ((*parse_json(lines[1], &error))["archive"].text, "a2.ulb");
    EXPECT_EQ((*parse_json(lines[2], &error))["archive"].text, "a3.ulb");
    EXPECT_EQ(ulba({"t", "z*.ulb"}).err, "ulba: no archive matches 'z*.ulb'\n");
}

TEST_F(Everyday, GluedArchivesAreDamageUnlessExpected) {
    Bytes one = build_archive(two_entries());
    Bytes glued = one;
    // The second copy is inserted from a separate buffer, since inserting a vector's own range
    // into itself is not allowed. It starts at one.size(), the offset the message must give.
    glued.insert(glued.end(), one.begin(), one.end());
    write("glued.ulb", glued);
    ProgramResult damaged = ulba({"t", "--salvage", "glued.ulb"});
    EXPECT_EQ(damaged.exit_status, 2);
    EXPECT_NE(damaged.out.find("skipped (the header of another archive)"), std::string::npos) << damaged.out;
    ProgramResult expected = ulba({"t", "--salvage", "--glued", "glued.ulb"});
    EXPECT_EQ(expected.exit_status, 0) << expected.err;
    EXPECT_EQ(expected.err, "");
    EXPECT_NE(expected.out.find("archive glued on at offset " + std::to_string(one.size()) + "\n"), std::string::npos)
        << expected.out;
    // Two archives of two entries make 4, and 2 x 54000 bytes make 108000.
    EXPECT_TRUE(expected.out.ends_with("tested 4 entries, 108000 bytes: all OK\n")) << expected.out;
}

// The progress line goes to a terminal only, and only when nothing says otherwise; `script`
// gives the run a pseudo-terminal for both its outputs.
TEST_F(Everyday, ProgressIsShownOnlyWhereItHelps) {
    if (run_program({"/bin/sh", {"-c", "command -v script"}, dir, {}, false}).exit_status != 0)
        GTEST_SKIP() << "no script(1) here to give the run a terminal";
    write_archive("p.ulb", two_entries());
    // The program's path comes in as $0. The outer shell expands it within the double quotes, and
    // the single quotes that remain protect it from the second shell, which script starts. With
    // -e, script returns the command's own exit status, so the check on it below is about ulba.
    auto on_terminal = [&](const std::string& environment, const std::string& options) {
        return run_program({"/bin/sh",
                            {"-c", environment + " script -qfec \"'$0' t " + options + " p.ulb\" /dev/null", ULBA_BINARY},
                            dir, {}, false});
    };
    const struct {
        const char* label;
        std::string environment;
        std::string options;
        bool shown;
    } cases[] = {
        {"forced", "TERM=xterm", "--progress", true},
        {"a short run shows none", "TERM=xterm", "", false},
        {"-q", "TERM=xterm", "-q", false},
        {"TERM=dumb", "TERM=dumb", "", false},
        {"turned off", "TERM=xterm", "--progress --no-progress", false},
    };
    for (const auto& c : cases) {
        ProgramResult r = on_terminal(c.environment, c.options);
        EXPECT_EQ(r.exit_status, 0) << c.label << r.out;
        // A carriage return and the escape that erases to the end of the line mark a progress line
        // being redrawn; finding them anywhere in the output counts as shown.
        bool shown = r.out.find("\r\x1b[K") != std::string::npos;
        EXPECT_EQ(shown, c.shown) << c.label << "\n" << r.out;
        if (shown) {
            EXPECT_NE(r.out.find(" of "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("/s"), std::string::npos) << r.out;
        }
    }
    // --progress goes to standard error whatever it is; standard output stays the results'.
    ProgramResult piped = ulba({"t", "--progress", "p.ulb"});
    EXPECT_EQ(piped.out.find("\x1b"), std::string::npos);
    EXPECT_NE(piped.err.find("\r\x1b[K"), std::string::npos);
}

}  // namespace
