// x as a user meets it with files in the way: content hashes of what it writes, the JSON
// document of what became of each entry (checked against the schema by the fixture), and a run
// that goes on past a file it cannot write, the same on any thread count, but stops at a full
// disk.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json_value.h"
#include "ulba_fixture.h"

namespace {

using ExtractKeepGoing = WriterTest;

const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);

TestArchive three_entries() {
    TestArchive archive;
    archive.entries = {stored_entry("A.TXT", word_text(3000, 1), STAMP),
                       entry_of("B.TXT", {lzw_block(word_text(20000, 2)), pairs_block(word_text(9000, 3))}, STAMP),
                       stored_entry("C.BIN", pattern_bytes(70000, 4), STAMP)};
    return archive;
}

ProgramResult in_dir(const std::string& directory, const std::string& command) {
    return run_program({"/bin/sh", {"-c", command}, directory, {}, false});
}

JsonValue parsed(const std::string& text) {
    std::string error;
    std::optional<JsonValue> doc = parse_json(text, &error);
    EXPECT_TRUE(doc.has_value()) << error << "\n" << text;
    return doc ? *doc : JsonValue{};
}

TEST_F(ExtractKeepGoing, HashesOfTheFilesWrittenAgreeWithTheToolsThatCheckThem) {
    write_archive("h.ulb", three_entries());
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    // sha256sum -c, run where the files are, reads the lines back.
    ProgramResult sums = ulba({"x", "--hash", "-C", "out", "h.ulb"});
    ASSERT_EQ(sums.exit_status, 0) << sums.err;
    ASSERT_TRUE(write_file(path("out/SUMS"), bytes_of(sums.out)));
    ProgramResult check = in_dir(path("out"), "sha256sum -c SUMS");
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "A.TXT: OK\nB.TXT: OK\nC.BIN: OK\n");
    // md5sum of the files gives the very lines.
    ProgramResult md5 = ulba({"x", "-f", "--hash=md5", "-C", "out", "h.ulb"});
    EXPECT_EQ(md5.exit_status, 0) << md5.err;
    EXPECT_EQ(md5.out, in_dir(path("out"), "md5sum A.TXT B.TXT C.BIN").out);
    // CRC-32 as zlib has it, in the document.
    JsonValue doc = parsed(ulba({"x", "-f", "--hash=crc32", "--json", "-C", "out", "h.ulb"}).out);
    ProgramResult zlib = in_dir(path("out"),
                                "python3 -c 'import zlib,sys\nfor f in sys.argv[1:]: print(\"%08x\" % "
                                "zlib.crc32(open(f,\"rb\").read()))' A.TXT B.TXT C.BIN");
    std::string ours;
    for (const JsonValue& file : doc["entries"].items) ours += file["crc32"].text + "\n";
    EXPECT_EQ(ours, zlib.out);
    // The conversion names the members as they stand in the other archive, with the same sums.
    ProgramResult to = ulba({"x", "--to", "h.tar", "--hash", "h.ulb"});
    EXPECT_EQ(to.exit_status, 0) << to.err;
    EXPECT_EQ(to.out, sums.out);
    // The lines come in archive order whatever the threads.
    remove_tree(path("out"));
    EXPECT_EQ(expect_same_on_any_threads({"x", "--hash"}, "h.ulb", {}).out, sums.out);
}

TEST_F(ExtractKeepGoing, TheDocumentSaysWhatBecameOfEachEntryAndWhere) {
    TestArchive archive = three_entries();
    archive.entries[2].trailer->entry_checksum += 1;  // C.BIN: written all the same, invalid
    archive.entries.push_back(stored_entry("..", bytes_of("no name"), STAMP));
    write_archive("j.ulb", archive);
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    ASSERT_TRUE(write_file(path("out/A.TXT"), bytes_of("mine")));
    ASSERT_EQ(mkdir(path("out/B.TXT").c_str(), 0777), 0);
    struct Row {
        const char* outcome;
        const char* file;
        const char* cause;
        bool valid;
    };
    const struct {
        const char* label;
        std::vector<std::string> options;
        std::vector<Row> rows;
    } cases[] = {
        {"kept without -f",
         {},
         {{"kept", "out/A.TXT", "exists", true},
          {"failed", "out/B.TXT", "cannot create", true},
          {"written", "out/C.BIN", "", false},
          {"skipped", "", "names no file of its own", true}}},
        {"replaced with -f",
         {"-f"},
         {{"replaced", "out/A.TXT", "", true},
          {"failed", "out/B.TXT", "cannot create", true},
          {"replaced", "out/C.BIN", "", false},
          {"skipped", "", "names no file of its own", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"x", "--json", "--hash", "-C", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("j.ulb");
        ProgramResult r = ulba(args);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_NE(r.err.find("ulba: cannot create 'out/B.TXT': Is a directory\n"), std::string::npos) << r.err;
        JsonValue doc = parsed(r.out);
        EXPECT_EQ(doc["directory"].text, "out");
        ASSERT_EQ(doc["entries"].items.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const JsonValue& file = doc["entries"].items[i];
            const Row& row = c.rows[i];
            EXPECT_EQ(file["outcome"].text, row.outcome) << i;
            EXPECT_EQ(file["file"].text, row.file) << i;
            EXPECT_EQ(file["cause"].text, row.cause) << i;
            // A skipped entry is not decoded: it has no verdict and no hash.
            if (std::string(row.outcome) == "skipped") {
                EXPECT_FALSE(file.has("valid")) << i;
                EXPECT_FALSE(file.has("sha256")) << i;
                continue;
            }
            EXPECT_EQ(file["valid"].boolean, row.valid) << i;
            EXPECT_EQ(file["sha256"].text.size(), 64u) << i;
        }
        EXPECT_EQ(doc["entries"].items[1]["message"].text, "Is a directory");
        EXPECT_EQ(doc["entries"].items[2]["reason"].text, "checksum");
        const JsonValue& totals = doc["totals"];
        bool forced = !c.options.empty();
        EXPECT_EQ(totals["entries"].number(), forced ? 2 : 1);
        EXPECT_EQ(totals["replaced"].number(), forced ? 2 : 0);
        EXPECT_EQ(totals["kept"].number(), forced ? 0 : 1);
        EXPECT_EQ(totals["invalid"].number(), 1);
        EXPECT_EQ(totals["skipped"].number(), 1);
        EXPECT_EQ(totals["failed"].number(), 1);
    }
    EXPECT_EQ(read_file(path("out/C.BIN")), pattern_bytes(70000, 4));
    // A run that fails before anything is extracted is the error alone: here -C names a file.
    write("not-a-directory", bytes_of("a file"));
    JsonValue error = parsed(ulba({"x", "--json", "-C", "not-a-directory", "j.ulb"}).out);
    EXPECT_EQ(error["error"]["status"].number(), 2);
    EXPECT_FALSE(error.has("entries"));
}

TEST_F(ExtractKeepGoing, ConversionsSayWhereEachEntryWentAndCameFrom) {
    write_archive("c.ulb", three_entries());
    JsonValue out = parsed(ulba({"x", "--to", "c.zip", "--json", "c.ulb"}).out);
    EXPECT_EQ(out["to"].text, "c.zip");
    ASSERT_EQ(out["entries"].items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out["entries"].items[i]["to"].text, "c.zip");
        EXPECT_EQ(out["entries"].items[i]["member"].text, three_entries().entries[i].name);
        EXPECT_EQ(out["entries"].items[i]["outcome"].text, "written");
    }
    JsonValue in = parsed(ulba({"a", "--json", "back.ulb", "@c.zip"}).out);
    ASSERT_EQ(in["entries"].items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(in["entries"].items[i]["from"].text, "c.zip");
        EXPECT_EQ(in["entries"].items[i]["member"].text, three_entries().entries[i].name);
    }
    // Standard output cannot hold both the archive and the document or the lines; a command
    // line refused prints no document (run directly: the fixture would look for one).
    ProgramResult both = run_program({ULBA_BINARY, {"x", "--to", "-", "--format", "tar", "--json", "c.ulb"}, dir, {}, false});
    EXPECT_EQ(both.exit_status, 7);
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, "ulba: --json and --to - both want standard output\n");
    EXPECT_EQ(ulba({"x", "--to", "-", "--format", "tar", "--hash", "c.ulb"}).exit_status, 7);
}

// Runs ulba as the user nobody, where the suite runs as root; an empty prefix where it does
// not. False when privileges cannot be dropped here.
bool unprivileged_prefix(std::vector<std::string>* prefix) {
    if (geteuid() != 0) return true;
    *prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    ProgramResult probe = run_program({"/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}, "/", {}, false});
    return probe.exit_status == 0;
}

TEST_F(ExtractKeepGoing, AFileThatCannotBeWrittenIsNamedAndTheRestAreWritten) {
    write_archive("k.ulb", three_entries());
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // for nobody to reach the archive
    ASSERT_EQ(chmod(path("k.ulb").c_str(), 0644), 0);
    std::vector<std::string> drop;
    bool can_drop = unprivileged_prefix(&drop);
    const struct {
        const char* label;
        bool unprivileged;
        bool force;
        void (*prepare)(const std::string& out);
        std::vector<std::string> written;
        const char* message;
    } cases[] = {
        {"a directory at the name", false, false,
         [](const std::string& out) { ASSERT_EQ(mkdir((out + "/B.TXT").c_str(), 0777), 0); },
         {"A.TXT", "C.BIN"}, "ulba: cannot create 'out/B.TXT': Is a directory\n"},
        {"a directory at the name, with -f", false, true,
         [](const std::string& out) { ASSERT_EQ(mkdir((out + "/B.TXT").c_str(), 0777), 0); },
         {"A.TXT", "C.BIN"}, "ulba: cannot create 'out/B.TXT': Is a directory\n"},
        // Another user's file in a sticky directory: only its owner may replace it.
        {"another user's file, not to be replaced", true, true,
         [](const std::string& out) {
             ASSERT_EQ(chmod(out.c_str(), 01777), 0);
             ASSERT_TRUE(write_file(out + "/B.TXT", bytes_of("root's")));
         },
         {"A.TXT", "C.BIN"}, "ulba: cannot write 'out/B.TXT': Operation not permitted\n"},
        // No file can be made: each is named, and the run still reaches the end.
        {"a directory the user may not write", true, false,
         [](const std::string& out) { ASSERT_EQ(chmod(out.c_str(), 0755), 0); },
         {}, "ulba: cannot create 'out/A.TXT': Permission denied\n"
             "ulba: cannot create 'out/B.TXT': Permission denied\n"
             "ulba: cannot create 'out/C.BIN': Permission denied\n"},
        // Its names cannot even be looked at: that is no file standing there to be kept.
        {"a directory the user may not search", true, false,
         [](const std::string& out) { ASSERT_EQ(chmod(out.c_str(), 0666), 0); },
         {}, "ulba: cannot create 'out/A.TXT': Permission denied\n"
             "ulba: cannot create 'out/B.TXT': Permission denied\n"
             "ulba: cannot create 'out/C.BIN': Permission denied\n"},
        {"a directory the user may not search, with -f", true, true,
         [](const std::string& out) { ASSERT_EQ(chmod(out.c_str(), 0666), 0); },
         {}, "ulba: cannot create 'out/A.TXT': Permission denied\n"
             "ulba: cannot create 'out/B.TXT': Permission denied\n"
             "ulba: cannot create 'out/C.BIN': Permission denied\n"},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Another user's file can be made only by root; any unprivileged row needs a user to be.
        bool needs_root = c.force && c.unprivileged;
        if (c.unprivileged && (!can_drop || (needs_root && geteuid() != 0))) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.label +
                       ": cannot run ulba as another user here";
            continue;
        }
        ProgramResult first;
        for (const char* threads : {"1", "2", "4", "16"}) {
            SCOPED_TRACE(threads);
            remove_tree(path("out"));
            ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
            c.prepare(path("out"));
            std::vector<std::string> args = {"x", "-j", threads, "-C", "out", "k.ulb"};
            if (c.force) args.insert(args.begin() + 1, "-f");
            ProgramResult r;
            if (c.unprivileged && geteuid() == 0) {
                std::vector<std::string> full = drop;
                full.push_back(ULBA_BINARY);
                full.insert(full.end(), args.begin(), args.end());
                r = run_program({"/usr/bin/setpriv", full, dir, {}, false});
            } else {
                r = ulba(args);
            }
            EXPECT_EQ(r.exit_status, 2) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            for (const std::string& name : c.written) {
                size_t index = name == "A.TXT" ? 0 : 2;
                EXPECT_EQ(read_file(path("out/" + name)), concatenated(three_entries().entries[index].blocks)) << name;
            }
            if (c.written.empty()) {
                EXPECT_EQ(r.out, "extracted 0 entries, 0 bytes: 3 failed\n");
            }
            if (std::string(threads) == "1") {
                first = r;
            } else {
                EXPECT_EQ(r.out, first.out);
                EXPECT_EQ(r.err, first.err);
            }
        }
        chmod(path("out").c_str(), 0777);
    }
    // The document says the same of a directory that cannot be searched: failed, not kept.
    if (can_drop) {
        remove_tree(path("out"));
        ASSERT_EQ(mkdir(path("out").c_str(), 0666), 0);
        ASSERT_EQ(chmod(path("out").c_str(), 0666), 0);
        std::vector<std::string> full = drop;
        full.insert(full.end(), {ULBA_BINARY, "x", "--json", "-C", "out", "k.ulb"});
        ProgramResult r = geteuid() == 0 ? run_program({"/usr/bin/setpriv", full, dir, {}, false})
                                         : ulba({"x", "--json", "-C", "out", "k.ulb"});
        EXPECT_EQ(r.exit_status, 2);
        JsonValue doc = parsed(r.out);
        ASSERT_EQ(doc["entries"].items.size(), 3u);
        for (const JsonValue& file : doc["entries"].items) {
            EXPECT_EQ(file["outcome"].text, "failed");
            EXPECT_EQ(file["cause"].text, "cannot create");
            EXPECT_EQ(file["message"].text, "Permission denied");
        }
        EXPECT_EQ(doc["totals"]["kept"].number(), 0);
        EXPECT_EQ(doc["totals"]["failed"].number(), 3);
        chmod(path("out").c_str(), 0777);
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A small file system of its own, mounted in the test's directory and gone with the test.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& where) : where_(where) {
        mkdir(where.c_str(), 0777);
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string where_;
    bool mounted_ = false;
};

TEST_F(ExtractKeepGoing, AFullDiskStopsTheRun) {
    TestArchive archive;
    archive.entries = {stored_entry("A.TXT", word_text(2000, 1), STAMP),
                       stored_entry("BIG.BIN", pattern_bytes(300000, 2), STAMP),
                       stored_entry("C.TXT", word_text(100, 3), STAMP)};
    write_archive("f.ulb", archive);
    SmallDisk disk(path("small"));
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    for (const char* threads : {"1", "4", "16"}) {
        SCOPED_TRACE(threads);
        remove_tree(path("small/A.TXT"));
        ProgramResult r = ulba({"x", "-j", threads, "-C", "small", "f.ulb"});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.err, "ulba: cannot write 'small/BIG.BIN': No space left on device\n");
        EXPECT_EQ(r.out, "OK       A.TXT\n");
        // Nothing after it is tried, and nothing of it is left.
        EXPECT_EQ(directory_names(path("small")), std::vector<std::string>{"A.TXT"});
    }
}

}  // namespace
