// ulba --salvage on damaged archives made by the test-side builder: which entries come back
// (their bytes and times, through x), which ranges are said, and the status, for l, t, x and p.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "json_value.h"
#include "ulba_fixture.h"

namespace {

const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);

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
    std::vector<std::string> recovered;  // entries x writes whole, in order
    std::vector<std::string> invalid;    // entries x writes but reports INVALID
    std::string damage_lines;            // what t prints of the damaged ranges
    int exit_status;
};

class SalvageCommand : public WriterTest {};

TEST_F(SalvageCommand, RecoversEveryIntactEntry) {
    TestArchive base = sample_archive();
    Bytes whole = build_archive(base);
    std::vector<size_t> at = entry_offsets(base);
    Bytes glued = whole;
    glued.insert(glued.end(), whole.begin(), whole.end());
    TestArchive wrong_length = base;
    wrong_length.archive_length = 1234;
    const size_t two_payload = at[1] + 1 + 7 + 3;  // TWO.BIN's first block's bytes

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
        remove_tree(path("out"));

        // The JSON document lists the same ranges.
        ProgramResult json = ulba({"l", "--json", "--salvage", "case.ulb"});
        std::string error;
        std::optional<JsonValue> doc = parse_json(json.out, &error);
        ASSERT_TRUE(doc.has_value()) << error;
        EXPECT_EQ((*doc)["damage"].items.size(), static_cast<size_t>(std::count(
                                                      c.damage_lines.begin(), c.damage_lines.end(), '\n')));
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
        EXPECT_TRUE(r.err.ends_with("\nulba: 'junk.ulb': no entry found\n")) << r.err;
        EXPECT_NE(r.out.find("0 entries\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("damaged: bytes 4\u2013515 skipped"), std::string::npos) << r.out;
    }
}

TEST_F(SalvageCommand, PrintsDamageOnStandardError) {
    Bytes whole = build_archive(sample_archive());
    std::vector<size_t> at = entry_offsets(sample_archive());
    write("case.ulb", with_inserted(whole, at[3], pattern_bytes(10, 1)));
    ProgramResult printed = ulba({"p", "--salvage", "case.ulb", "four*"});
    EXPECT_EQ(printed.exit_status, 2);
    EXPECT_EQ(printed.out, "four\n");
    // The builder leaves the length field as it was before the insertion.
    EXPECT_EQ(printed.err, "ulba: 'case.ulb': its length field says " + std::to_string(whole.size()) +
                               " bytes, the file has " + std::to_string(whole.size() + 10) +
                               "; read to the end of the file\n"
                               "ulba: 'case.ulb': damaged: bytes " + std::to_string(at[3]) + "\u2013" +
                               std::to_string(at[3] + 9) + " skipped (no entry found)\n");
}

// A damaged archive as it comes off a disk, a pipe or a device: whatever the source, salvage must
// find what it finds in the file, with the name it was given. Its size is a whole number of
// 512-byte sectors so that a loop device holds it exactly.
class SalvageFromAnySource : public SalvageCommand {
protected:
    void SetUp() override {
        SalvageCommand::SetUp();
        // Larger than a pipe holds, so that a FIFO's writer is still there when ulba opens it.
        TestArchive archive = sample_archive();
        archive.entries.push_back(stored_entry("BIG.BIN", pattern_bytes(150000, 9), STAMP));
        Bytes whole = build_archive(archive);
        size_t garbage = 10;
        while ((whole.size() + garbage) % 512 != 0) ++garbage;
        write("case.ulb", with_inserted(whole, entry_offsets(archive)[2], pattern_bytes(garbage, 7)));
    }

    // Every reading command through `prefix` ("exec ULBA" and the arguments follow) and
    // `source` (what is named instead of the archive), beside the same command on the file.
    void expect_as_from_the_file(const std::string& prefix, const std::string& source,
                                 const std::string& shown, const std::string& json_shown) {
        const std::vector<std::vector<std::string>> commands = {
            {"l", "--salvage"}, {"t", "--salvage"}, {"t", "--json", "--salvage"},
            {"p", "--salvage"}, {"scan"},           {"scan", "--json"}};
        for (const std::vector<std::string>& args : commands) {
            std::string line = prefix + " exec \"$0\"";
            for (const std::string& arg : args) line += " " + arg;
            SCOPED_TRACE(line + " " + source);
            ProgramResult theirs =
                run_program({"/bin/sh", {"-c", line + " " + source, ULBA_BINARY}, dir, {}, false});
            std::vector<std::string> on_file_args = args;
            on_file_args.push_back("case.ulb");
            ProgramResult ours = ulba(on_file_args);
            bool json = std::find(args.begin(), args.end(), "--json") != args.end();
            if (json) expect_valid_json(theirs.out);
            auto renamed = [&](std::string text, const std::string& from, const std::string& to) {
                for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
                    text.replace(at, from.size(), to);
                return text;
            };
            EXPECT_EQ(theirs.exit_status, ours.exit_status);
            EXPECT_EQ(theirs.out, json ? renamed(ours.out, "\"case.ulb\"", "\"" + json_shown + "\"")
                                       : renamed(ours.out, "'case.ulb'", shown));
            EXPECT_EQ(theirs.err, renamed(ours.err, "'case.ulb'", shown));
        }
        // The files extracted are the file's, byte for byte.
        mkdir(path("from-source").c_str(), 0755);
        mkdir(path("from-file").c_str(), 0755);
        std::string line = prefix + " exec \"$0\" x --salvage -C from-source " + source;
        ProgramResult theirs = run_program({"/bin/sh", {"-c", line, ULBA_BINARY}, dir, {}, false});
        ProgramResult ours = ulba({"x", "--salvage", "-C", "from-file", "case.ulb"});
        EXPECT_EQ(theirs.exit_status, ours.exit_status) << theirs.err;
        std::vector<std::string> names = directory_names(path("from-file"));
        EXPECT_EQ(names, (std::vector<std::string>{"BIG.BIN", "FOUR.TXT", "ONE.TXT", "THREE.TXT", "TWO.BIN"}));
        EXPECT_EQ(directory_names(path("from-source")), names);
        for (const std::string& name : names)
            EXPECT_EQ(read_file(path("from-source/" + name)), read_file(path("from-file/" + name))) << name;
    }
};

TEST_F(SalvageFromAnySource, PipesStandardInputAndFifosGiveWhatTheFileGives) {
    {
        SCOPED_TRACE("a pipe");
        expect_as_from_the_file("cat case.ulb |", "-", "standard input", "-");
    }
    remove_tree(path("from-source"));
    remove_tree(path("from-file"));
    {
        SCOPED_TRACE("standard input on the file");
        expect_as_from_the_file("", "- < case.ulb", "standard input", "-");
    }
    remove_tree(path("from-source"));
    remove_tree(path("from-file"));
    {
        // The FIFO is opened read-write before the writer starts, so that a writer exists before
        // ulba opens it (which does not wait for one), and the writer holds none of the test's
        // pipes.
        SCOPED_TRACE("a FIFO");
        expect_as_from_the_file("rm -f ff; mkfifo ff; exec 3<>ff; cat case.ulb >&3 2>/dev/null &", "ff 3>&-",
                                "'ff'", "ff");
    }
    // Without a place for the scratch copy the run stops, and says why.
    ProgramResult nowhere = run_program(
        {"/bin/sh", {"-c", "cat case.ulb | exec \"$0\" t --salvage -", ULBA_BINARY}, dir, {"TMPDIR=" + path("none")}, false});
    EXPECT_EQ(nowhere.exit_status, 2);
    EXPECT_EQ(nowhere.out, "");
    EXPECT_EQ(nowhere.err, "ulba: standard input: cannot write: no scratch file for the stream (TMPDIR): "
                           "No such file or directory\n");
}

// A block device is read by its size. Loop devices need root and a kernel that has them.
TEST_F(SalvageFromAnySource, ABlockDeviceGivesWhatTheFileGives) {
    ProgramResult attached = run_program({"/bin/sh", {"-c", "losetup -f --show -r case.ulb 2>&1"}, dir, {}, false});
    if (attached.exit_status != 0) GTEST_SKIP() << "no loop device here: " << attached.out;
    std::string device = attached.out.substr(0, attached.out.find('\n'));
    struct Detach {
        std::string device;
        ~Detach() { run_program({"/bin/sh", {"-c", "losetup -d \"$0\"", device}, "/", {}, false}); }
    } detach{device};
    expect_as_from_the_file("", device, "'" + device + "'", device);
}

}  // namespace
