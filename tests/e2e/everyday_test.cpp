// An archivist's and an examiner's day: statuses that tell corruption from a typo, content
// hashes that sha256sum and zlib agree with, JSON documents (each checked against the schema by
// the fixture), and a pattern of archives read one after another.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    invalid.entries[1].trailer->entry_checksum += 1;
    write_archive("invalid.ulb", invalid);
    Bytes whole = build_archive(two_entries());
    write("damaged.ulb", with_inserted(whole, entry_offsets(two_entries())[1], pattern_bytes(40, 4)));
    TestArchive long_field = two_entries();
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
        // A file that stands at the name is kept, in x and in x --to alike: a warning.
        {"x keeps a file that stands at an entry's name", {"x", "-q", "-C", "out", "good.ulb"}, 1},
        {"x --to keeps an OUT that stands there", {"x", "-q", "--to", "taken.zip", "good.ulb"}, 1},
        {"-f replaces them", {"x", "-q", "-f", "--to", "taken.zip", "good.ulb"}, 0},
    };
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    write("taken.zip", bytes_of("not a zip"));
    for (const StatusCase& c : cases) EXPECT_EQ(ulba(c.args).exit_status, c.status) << c.label;
}

// -q silences the progress, the lines of each entry and the totals; never what was asked for.
TEST_F(Everyday, QuietKeepsTheOutputAskedFor) {
    write_archive("q.ulb", two_entries());
    const std::string sums = ulba({"t", "--hash", "q.ulb"}).out;
    ASSERT_EQ(sums.size(), 2 * (64 + 2 + 8 + 1)) << sums;
    const std::string listing = ulba({"l", "q.ulb"}).out;
    // The table's rows, without its header (two lines) and totals (two lines).
    const size_t rows_at = listing.find('\n', listing.find('\n') + 1) + 1;
    const size_t rows_end = listing.rfind('\n', listing.rfind('\n', listing.size() - 2) - 1) + 1;
    const std::string rows = listing.substr(rows_at, rows_end - rows_at);
    ASSERT_NE(rows.find("TEXT.TXT\n"), std::string::npos) << listing;
    ASSERT_EQ(rows.find("entries"), std::string::npos) << listing;
    Bytes bytes = concatenated(two_entries().entries[0].blocks);
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"t: nothing but the status", {"t", "-q", "q.ulb"}, ""},
        {"t --hash: the lines", {"t", "-q", "--hash", "q.ulb"}, sums},
        {"x: nothing", {"x", "-q", "-C", "one", "q.ulb"}, ""},
        {"x --hash: the lines", {"x", "-q", "--hash", "-C", "two", "q.ulb"}, sums},
        {"l: the table's rows", {"l", "-q", "q.ulb"}, rows},
        {"p: the bytes", {"p", "-q", "q.ulb", "TEXT.TXT"}, std::string(bytes.begin(), bytes.end())},
    };
    for (const auto& c : cases) {
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, 0) << c.label << r.err;
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, "") << c.label;
    }
    // --json is the document whatever -q says.
    for (const char* command : {"l", "t"}) {
        ProgramResult json = ulba({command, "-q", "--json", "q.ulb"});
        std::string error;
        std::optional<JsonValue> doc = parse_json(json.out, &error);
        ASSERT_TRUE(doc.has_value()) << command << error;
        EXPECT_EQ((*doc)["entries"].items.size(), 2u) << command;
    }
}

// x -C and scan -x make the directory and its parents, as unzip -d and 7z -o do; -v says so.
// What stands on the path is the user's and is followed; nothing made is reached through a link.
TEST_F(Everyday, OutputDirectoriesAreMadeWithTheirParents) {
    write_archive("m.ulb", two_entries());
    write("disk.img", build_archive(two_entries()));
    write("file", bytes_of("a file"));
    ASSERT_EQ(mkdir(path("real").c_str(), 0777), 0);
    ASSERT_EQ(symlink("real", path("to-real").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere/gone", path("dangling").c_str()), 0);
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;
        const char* made;  // where the files are, or nullptr
    } cases[] = {
        {"x, one level", {"x", "-q", "-C", "out", "m.ulb"}, 0, "", "out/TEXT.TXT"},
        {"x, with its parents", {"x", "-q", "-C", "a/b/c", "m.ulb"}, 0, "", "a/b/c/DATA.BIN"},
        {"-v says so", {"x", "-v", "-C", "d/e", "m.ulb"}, 0, "ulba: made the directory 'd/e'\n", "d/e/TEXT.TXT"},
        {"no word when it stands", {"x", "-q", "-v", "-f", "-C", "d/e", "m.ulb"}, 0, "", "d/e/TEXT.TXT"},
        {"through a link the user named", {"x", "-q", "-C", "to-real/sub", "m.ulb"}, 0, "", "real/sub/TEXT.TXT"},
        {"scan -x", {"scan", "-v", "-x", "found/here", "disk.img"}, 0, "ulba: made the directory 'found/here'\n",
         "found/here/disk.img-0.ulb"},
        {"a file at the name", {"x", "-C", "file", "m.ulb"}, 2, "ulba: 'file' exists and is not a directory\n", nullptr},
        {"a file as a parent", {"x", "-C", "file/sub", "m.ulb"}, 2,
         "ulba: cannot make directory 'file/sub': Not a directory\n", nullptr},
        {"a dangling link is not followed", {"x", "-C", "dangling", "m.ulb"}, 2,
         "ulba: cannot make directory 'dangling': a symbolic link stands where a directory was to be made (not "
         "followed)\n",
         nullptr},
        {"scan -x: a file at the name", {"scan", "-x", "file", "disk.img"}, 2,
         "ulba: 'file' exists and is not a directory\n", nullptr},
        // A mistyped archive or image leaves no directory behind.
        {"x of no archive", {"x", "-C", "typo", "missing.ulb"}, 2,
         "ulba: cannot open 'missing.ulb': No such file or directory\n", nullptr},
        {"scan of no image", {"scan", "-x", "typo", "missing.img"}, 2,
         "ulba: cannot open 'missing.img': No such file or directory\n", nullptr},
    };
    for (const auto& c : cases) {
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.label << r.err;
        EXPECT_EQ(r.err, c.err) << c.label;
        if (c.made != nullptr) {
            EXPECT_TRUE(exists(c.made)) << c.label;
        }
    }
    EXPECT_EQ(read_file(path("file")), bytes_of("a file"));
    EXPECT_FALSE(exists("typo"));
    EXPECT_FALSE(exists("elsewhere"));
    struct stat info;
    ASSERT_EQ(lstat(path("dangling").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// t, x and p of a few entries of a file read only the headers of the others: an entry around
// them whose block no decoder takes, or whose sum is wrong, is never decoded, on any number of
// threads, so it costs nothing and says nothing.
TEST_F(Everyday, SelectedEntriesAreReadWithoutDecodingTheOthers) {
    TestArchive archive = two_entries();
    TestEntry refused = entry_of("REFUSED.BIN", {lzw_block(word_text(20000, 5)), pairs_block(word_text(3000, 6))}, STAMP);
    refused.blocks.insert(refused.blocks.begin() + 1, undecodable_block());
    TestEntry invalid = stored_entry("INVALID.BIN", pattern_bytes(9000, 7), STAMP);
    invalid.trailer->entry_checksum += 1;
    archive.entries.insert(archive.entries.begin(), refused);
    archive.entries.push_back(invalid);
    write_archive("s.ulb", archive);
    // Read whole, the archive stops at the block.
    EXPECT_EQ(ulba({"t", "-q", "s.ulb"}).exit_status, 2);
    Bytes text = concatenated(two_entries().entries[0].blocks);
    for (const char* threads : {"1", "4"}) {
        const struct {
            std::vector<std::string> args;
            std::string out;
        } cases[] = {
            {{"t", "-j", threads, "s.ulb", "text.txt"}, "OK       TEXT.TXT\ntested 1 entry, 29000 bytes: all OK\n"},
            {{"x", "-q", "-j", threads, "-C", std::string("out") + threads, "s.ulb", "TEXT.TXT"}, ""},
            {{"p", "-j", threads, "s.ulb", "TEXT.TXT"}, std::string(text.begin(), text.end())},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args[0] + std::string(" -j ") + threads);
            ProgramResult r = ulba(c.args);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(directory_names(path(std::string("out") + threads)), std::vector<std::string>{"TEXT.TXT"});
        EXPECT_EQ(read_file(path(std::string("out") + threads + "/TEXT.TXT")), text);
    }
}

// Where a directory and an archive of its name stand side by side (tree/ and tree.ulb), the
// refusal of the directory names the archive.
TEST_F(Everyday, ADirectoryBesideItsArchiveNamesIt) {
    write_archive("tree.ulb", two_entries());
    ASSERT_EQ(mkdir(path("tree").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("alone").c_str(), 0777), 0);
    write("tree/NEW.TXT", bytes_of("new"));
    const std::string hint = "cannot open 'tree': it is a directory; 'tree.ulb' is there\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"l", "tree"}, "ulba: " + hint},
        {{"t", "tree"}, "ulba: " + hint},
        {{"x", "-C", "out", "tree"}, "ulba: " + hint},
        {{"p", "tree"}, "ulba: " + hint},
        {{"d", "tree", "TEXT.TXT"}, "ulba: " + hint},
        {{"a", "tree", "tree/NEW.TXT"}, "ulba: 'tree': is a directory; 'tree.ulb' is there\n"},
        // Without an archive beside it, the refusal alone.
        {{"l", "alone"}, "ulba: cannot open 'alone': it is a directory\n"},
    };
    for (const auto& c : cases) {
        ProgramResult r = ulba(c.args);
        EXPECT_EQ(r.exit_status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_EQ(read_file(path("tree.ulb")), build_archive(two_entries()));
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

// Every command's rows are "entries"; the schema holds each command to its own fields, so a
// field of another command's rows is refused.
TEST_F(Everyday, EachCommandsEntriesHaveItsOwnFields) {
    write_archive("j.ulb", two_entries());
    write("A.TXT", bytes_of("a"));
    auto valid = [&](const std::string& document) {
        EXPECT_TRUE(write_file(path("doc.json"), bytes_of(document)));
        return run_program({"/usr/bin/python3",
                            {ULBE_SOURCE_DIR "/tests/support/validate_json.py",
                             ULBE_SOURCE_DIR "/doc/ulba-json.schema.json", "doc.json"},
                            dir, {}, false})
                   .exit_status == 0;
    };
    // The first entry's object with one more field in it.
    auto with_field = [](std::string document, const std::string& field) {
        size_t at = document.find("\"checksum\": ");
        return document.insert(document.find('"', document.find('"', at + 12) + 1) + 1, ", " + field);
    };
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string foreign;  // a field of another command's rows
    } cases[] = {
        {"l", {"l", "--json", "j.ulb"}, "\"outcome\": \"written\""},
        {"t", {"t", "--json", "j.ulb"}, "\"action\": \"copied\""},
        {"x", {"x", "--json", "-C", "out", "j.ulb"}, "\"action\": \"copied\""},
        {"x --to", {"x", "--json", "--to", "j.zip", "j.ulb"}, "\"source\": \"A.TXT\""},
        {"a", {"a", "--json", "new.ulb", "A.TXT"}, "\"valid\": true"},
    };
    for (const auto& c : cases) {
        ProgramResult r = ulba(c.args);  // valid against the schema, as every document is
        EXPECT_EQ(r.exit_status, 0) << c.label << r.err;
        std::string error;
        std::optional<JsonValue> doc = parse_json(r.out, &error);
        ASSERT_TRUE(doc.has_value()) << c.label << error;
        EXPECT_FALSE((*doc)["entries"].items.empty()) << c.label;
        EXPECT_FALSE(doc->has("files")) << c.label;
        std::string changed = with_field(r.out, c.foreign);
        ASSERT_NE(changed, r.out);
        EXPECT_TRUE(parse_json(changed, &error).has_value()) << c.label << changed;
        EXPECT_FALSE(valid(changed)) << c.label << changed;
    }
    // t's verdict is no field of l, and t's entries always carry it.
    std::string listed = ulba({"l", "--json", "j.ulb"}).out;
    EXPECT_FALSE(valid(with_field(listed, "\"valid\": true")));
    std::string tested = ulba({"t", "--json", "j.ulb"}).out;
    size_t verdict = tested.find(", \"valid\": true");
    ASSERT_NE(verdict, std::string::npos) << tested;
    EXPECT_FALSE(valid(tested.erase(verdict, std::string(", \"valid\": true").size())));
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
