// x makes its files on threads and must leave what one thread leaves: the same files with the
// same bytes and times, the same output, messages and status, on whole and damaged archives, when
// a file stops the run part-way (a file size limit, a full file system), and when files stand at
// the entries' names. Each table also says what one thread leaves, so that all thread counts
// agreeing on a wrong result fails too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>

#include "ulb/extract/file_makers.h"
#include "ulba_fixture.h"

namespace {

const uint32_t STAMP = dos_date_time(2004, 5, 6, 7, 8, 10);
const std::vector<std::string> THREADS = {"1", "2", "4", "16"};

std::string numbered(const char* prefix, int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%03d", prefix, i);
    return name;
}

// count stored entries of size bytes each, named prefix000 on.
std::vector<TestEntry> stored_run(const char* prefix, int count, size_t size, uint32_t seed) {
    std::vector<TestEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(stored_entry(numbered(prefix, i), pattern_bytes(size, seed + i), STAMP));
    return entries;
}

std::vector<TestEntry> joined(std::vector<std::vector<TestEntry>> parts) {
    std::vector<TestEntry> entries;
    for (auto& part : parts) entries.insert(entries.end(), part.begin(), part.end());
    return entries;
}

// The names of entries [first, end), sorted as directory_names gives them.
std::vector<std::string> names_of(const std::vector<TestEntry>& entries, size_t first, size_t end) {
    std::vector<std::string> names;
    for (size_t i = first; i < end; ++i) names.push_back(entries[i].name);
    std::sort(names.begin(), names.end());
    return names;
}

// More than the write buffer, so that its file is written as its bytes come, not held whole.
TestEntry over_the_buffer(const std::string& name, uint32_t seed) {
    return stored_entry(name, pattern_bytes(MAX_HELD_BYTES + 70000, seed), STAMP);
}

std::vector<TestEntry> coded_entries() {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 9; ++i) {
        std::string name = numbered("C", i);
        if (i % 2 == 0) {
            entries.push_back(entry_of(name, {lzw_block(word_text(20000, i)), lzw_block(word_text(3000, i + 40))}, STAMP));
        } else {
            entries.push_back(entry_of(name, {pairs_block(word_text(20000, i)), stored_block(bytes_of("end"))}, STAMP));
        }
    }
    return entries;
}

// Files that take a page or less each, more of them than are ever in flight at once.
std::vector<TestEntry> tiny_entries(int count) {
    std::vector<TestEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(stored_entry(numbered("T", i), pattern_bytes(1 + (i * 53) % 300, i), STAMP));
    return entries;
}

// A damaged copy whose length field says its own size, so that the reading gets to the damage.
Bytes length_kept_true(Bytes bytes) {
    auto size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(size >> (8 * i));
    return bytes;
}

class ExtractThreads : public WriterTest {
protected:
    // What a run left in out: each file's bytes and time beside the run itself.
    struct Left {
        ProgramResult run;
        std::vector<std::string> names;
        std::vector<std::optional<Bytes>> bytes;
        std::vector<std::string> times;
    };

    Left left_by(const ProgramResult& run, const std::string& out) {
        Left left{run, directory_names(path(out)), {}, {}};
        for (const std::string& name : left.names) {
            left.bytes.push_back(read_file(path(out + "/" + name)));
            left.times.push_back(local_mtime(out + "/" + name));
        }
        return left;
    }

    static void expect_same(const Left& left, const Left& one, const std::string& threads) {
        SCOPED_TRACE("-j " + threads + " against -j 1");
        EXPECT_EQ(left.run.exit_status, one.run.exit_status);
        EXPECT_EQ(left.run.out, one.run.out);
        EXPECT_EQ(left.run.err, one.run.err);
        EXPECT_EQ(left.names, one.names);
        EXPECT_TRUE(left.bytes == one.bytes);
        EXPECT_EQ(left.times, one.times);
    }

    // Every file left is its entry's, whole and with its time.
    void expect_files_of(const Left& left, const std::vector<TestEntry>& entries) {
        for (size_t i = 0; i < left.names.size(); ++i) {
            auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const TestEntry& e) { return e.name == left.names[i]; });
            ASSERT_NE(entry, entries.end()) << left.names[i];
            EXPECT_TRUE(left.bytes[i] == concatenated(entry->blocks)) << left.names[i];
            EXPECT_EQ(left.times[i], calendar_text(STAMP)) << left.names[i];
        }
    }

    // A run that stops at a file it cannot write.
    struct StopCase {
        const char* label;
        std::vector<TestEntry> entries;
        size_t left;  // entries before the one that stops the run: each leaves its file
        unsigned limit = 0;  // ulimit -f, in the shell's blocks of 512 bytes
        unsigned inodes = 0;  // of the small file system, when not its default
        const char* what = "cannot write";
    };

    // The run on every thread count, into out as run_in_out prepares it, runs it and sees what
    // it left: one thread leaves the files of the entries before the one that stops it, each
    // said, then the failure, and no tally; every other count leaves the same. No file of a
    // later entry and no temporary name may be left.
    void expect_stop_on_any_threads(const StopCase& c, const std::string& reason,
                                    const std::function<Left(const std::string&)>& run_in_out) {
        SCOPED_TRACE(c.label);
        write_archive("case.ulb", TestArchive{c.entries, {}, {}});
        std::string said;
        for (size_t i = 0; i < c.left; ++i) said += "OK       " + c.entries[i].name + "\n";
        Left one;
        for (const std::string& threads : THREADS) {
            ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
            Left left = run_in_out(threads);
            remove_tree(path("out"));
            if (threads != "1") {
                expect_same(left, one, threads);
                continue;
            }
            one = left;
            EXPECT_EQ(one.run.exit_status, 2);
            EXPECT_EQ(one.run.out, said);
            EXPECT_EQ(one.run.err, std::string("ulba: ") + c.what + " 'out/" + c.entries[c.left].name + "': " + reason + "\n");
            EXPECT_EQ(one.names, names_of(c.entries, 0, c.left));
            expect_files_of(one, c.entries);
        }
    }
};

// A small file system mounted on a directory of the test's for as long as it lives.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& at, const std::string& options) : at_(at) {
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_ && umount(at_.c_str()) != 0) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string at_;
    bool mounted_;
    std::string error_;
};

// Stored and coded archives, many tiny entries, entries over the write buffer, damaged archives
// read plainly and with --salvage.
TEST_F(ExtractThreads, EveryArchiveGivesWhatOneThreadGives) {
    struct Case {
        const char* label;
        std::vector<TestEntry> entries;
        Bytes damaged;  // when not empty, the archive instead of the entries'
        std::vector<std::string> options;
        int exit_status;
        std::vector<std::string> files;  // that -j 1 leaves
    };
    std::vector<Case> cases;

    std::vector<TestEntry> stored;
    for (int i = 0; i < 20; ++i) stored.push_back(stored_entry(numbered("S", i), pattern_bytes(i * 3001, i), STAMP));
    cases.push_back({"stored entries, empty to several blocks", stored, {}, {"x", "-v"}, 0, names_of(stored, 0, 20)});

    std::vector<TestEntry> coded = coded_entries();
    cases.push_back({"coded entries", coded, {}, {"x", "-v"}, 0, names_of(coded, 0, coded.size())});

    std::vector<TestEntry> tiny = tiny_entries(700);
    cases.push_back({"many tiny entries", tiny, {}, {"x"}, 0, names_of(tiny, 0, tiny.size())});

    std::vector<TestEntry> big = joined({tiny_entries(40), {over_the_buffer("BIG1", 1)}, coded_entries(),
                                         {over_the_buffer("BIG2", 2), over_the_buffer("BIG3", 3)},
                                         stored_run("A", 40, 700, 9)});
    cases.push_back({"entries over the write buffer among small ones", big, {}, {"x", "-v"}, 0,
                     names_of(big, 0, big.size())});

    // The later of two entries of one name finds the earlier's file: kept, or replacing it.
    std::vector<TestEntry> twice = joined({tiny_entries(150), coded_entries()});
    twice[140].name = twice[20].name;
    twice[152].name = twice[3].name;
    std::vector<std::string> once = names_of(twice, 0, twice.size());
    once.erase(std::unique(once.begin(), once.end()), once.end());
    cases.push_back({"names given twice", twice, {}, {"x"}, 1, once});
    cases.push_back({"names given twice, with -f", twice, {}, {"x", "-f"}, 0, once});

    std::vector<TestEntry> invalid = joined({tiny_entries(150), coded_entries()});
    invalid[30].trailer->entry_checksum += 1;
    invalid[151].trailer->entry_size += 1;
    cases.push_back({"entries failing their trailers", invalid, {}, {"x"}, 2, names_of(invalid, 0, invalid.size())});

    std::vector<TestEntry> refused = joined({tiny_entries(150), coded_entries(), tiny_entries(20)});
    refused[153].blocks.insert(refused[153].blocks.begin() + 1, undecodable_block());
    cases.push_back({"a block its decoder refuses", refused, {}, {"x"}, 2, names_of(refused, 0, 153)});

    // Cut inside the second entry over the buffer: the files before it are named, its is not.
    std::vector<TestEntry> cut_entries = joined({tiny_entries(30), {over_the_buffer("BIG1", 1)},
                                                 stored_run("A", 30, 700, 9), {over_the_buffer("BIG2", 2)}});
    TestArchive cut_archive{cut_entries, {}, {}};
    Bytes cut = build_archive(cut_archive);
    cut.resize(entry_offsets(cut_archive)[61] + MAX_HELD_BYTES / 2);
    cut = length_kept_true(cut);
    cases.push_back({"cut inside an entry over the write buffer", cut_entries, cut, {"x"}, 2,
                     names_of(cut_entries, 0, 61)});
    cases.push_back({"the same with --salvage: its part is a file", cut_entries, cut, {"x", "--salvage"}, 2,
                     names_of(cut_entries, 0, 62)});

    std::vector<TestEntry> swept = joined({tiny_entries(300), coded_entries(), stored_run("A", 30, 900, 4)});
    TestArchive swept_archive{swept, {}, {}};
    std::vector<size_t> at = entry_offsets(swept_archive);
    Bytes overwritten = with_overwritten(build_archive(swept_archive), at[120] + 3, pattern_bytes(600, 8));
    overwritten = length_kept_true(with_inserted(overwritten, at[305], pattern_bytes(300, 5)));
    cases.push_back({"random bytes over tiny entries, bytes between coded ones", swept, overwritten, {"x"}, 2,
                     names_of(swept, 0, 120)});
    // The 600 bytes cover four tiny entries; the inserted ones cost nothing.
    std::vector<TestEntry> recovered = swept;
    recovered.erase(recovered.begin() + 120, recovered.begin() + 124);
    cases.push_back({"the same with --salvage", swept, overwritten, {"x", "--salvage"}, 2,
                     names_of(recovered, 0, recovered.size())});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.damaged.empty()) {
            write_archive("case.ulb", TestArchive{c.entries, {}, {}});
        } else {
            write("case.ulb", c.damaged);
        }
        std::vector<std::string> files;
        ProgramResult one = expect_same_on_any_threads(c.options, "case.ulb", {}, THREADS, &files);
        EXPECT_EQ(one.exit_status, c.exit_status) << one.err;
        EXPECT_EQ(files, c.files);
    }
}

// Each file is held to the limit on its own, so what fails is the same file on any number of
// threads; the files after it that threads made meanwhile must not be named.
TEST_F(ExtractThreads, AFileSizeLimitStopsWhereOneThreadStops) {
    const size_t block = 512;
    const size_t limit = 64 * block;
    std::vector<TestEntry> exact = joined({tiny_entries(20),
                                           {stored_entry("EXACT", pattern_bytes(limit, 1), STAMP),
                                            stored_entry("ONE.MORE", pattern_bytes(limit + 1, 2), STAMP)},
                                           stored_run("A", 20, 500, 3)});
    std::vector<TestBlock> coded_blocks;
    for (int i = 0; i < 3; ++i) coded_blocks.push_back(lzw_block(word_text(20000, i)));
    const size_t big = MAX_HELD_BYTES + 70000;
    std::vector<StopCase> cases = {
        {"a file over the limit among small ones",
         joined({tiny_entries(60), {stored_entry("OVER", pattern_bytes(limit + 5000, 1), STAMP)}, stored_run("A", 60, 700, 5)}),
         60, 64},
        {"the first file over the limit",
         joined({{stored_entry("OVER", pattern_bytes(limit * 3, 1), STAMP)}, tiny_entries(30)}), 0, 64},
        {"a file of the limit exactly is made, one byte more is not", exact, 21, 64},
        {"a coded file over the limit",
         joined({tiny_entries(30), {entry_of("CODED", coded_blocks, STAMP)}, coded_entries()}), 30, 64},
        {"an entry over the write buffer, written as it comes, over the limit",
         joined({tiny_entries(30), {stored_entry("HELD", pattern_bytes(1500000, 4), STAMP), over_the_buffer("BIG", 5)},
                 stored_run("A", 30, 700, 6)}),
         31, 4096},
        {"the second of two entries over the write buffer over the limit",
         joined({tiny_entries(20), {over_the_buffer("BIG1", 1)}, stored_run("A", 20, 700, 2),
                 {stored_entry("BIG2", pattern_bytes(big + 600000, 3), STAMP)}, stored_run("B", 20, 700, 4)}),
         41, static_cast<unsigned>(big / block + 100)},
    };
    // Read ahead, a damage after the file that stops the run is never reached.
    std::vector<TestEntry> damaged_after = joined({tiny_entries(30), {stored_entry("OVER", pattern_bytes(limit + 1, 1), STAMP)},
                                                   stored_run("A", 30, 700, 5)});
    damaged_after[50].blocks[0].method = 7;
    cases.push_back({"a damage after the file over the limit", damaged_after, 30, 64});
    cases.push_back({"the last entry over the limit",
                     joined({tiny_entries(40), {stored_entry("OVER", pattern_bytes(limit + 1, 1), STAMP)}}), 40, 64});
    for (const StopCase& c : cases) {
        expect_stop_on_any_threads(c, "File too large", [&](const std::string& threads) {
            return left_by(run_program({"/bin/sh",
                                        {"-c", "ulimit -f " + std::to_string(c.limit) +
                                                   "; exec \"$0\" x -j \"$1\" -C out case.ulb",
                                         ULBA_BINARY, threads},
                                        dir, {}, false}),
                           "out");
        });
    }
}

// Files in flight take room: one that fits alone may fail while files after it hold the room,
// and one after it may fit where it did not. 256 KiB is 64 pages; tmpfs gives each file whole
// pages and nothing else.
TEST_F(ExtractThreads, AFullFileSystemStopsWhereOneThreadStops) {
    {
        ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
        SmallFileSystem probe(path("out"), "size=256k");
        if (!probe.mounted()) {
            rmdir(path("out").c_str());
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << probe.error();
        }
    }
    rmdir(path("out").c_str());
    const size_t page = 4096;
    std::vector<StopCase> cases = {
        {"equal files, the seventh finds no room", stored_run("E", 12, 10 * page - 960, 1), 6},
        {"files after one that fits alone take its room",
         joined({stored_run("B", 3, 15 * page, 1), {stored_entry("FITS", pattern_bytes(18 * page, 2), STAMP)},
                 stored_run("S", 6, 2 * page, 3)}),
         4},
        {"small files after the one that finds no room, with room for them",
         joined({stored_run("E", 5, 10 * page, 1), {stored_entry("LARGE", pattern_bytes(25 * page, 2), STAMP)},
                 tiny_entries(40)}),
         5},
        {"empty files after the one that finds no room",
         joined({stored_run("E", 5, 10 * page, 1), {stored_entry("LARGE", pattern_bytes(25 * page, 2), STAMP)},
                 stored_run("Z", 20, 0, 3)}),
         5},
        {"the first file finds no room",
         joined({{stored_entry("LARGE", pattern_bytes(80 * page, 2), STAMP)}, tiny_entries(20)}), 0},
        {"many tiny files, a page each", tiny_entries(200), 64},
        {"coded files", joined({stored_run("E", 5, 10 * page, 1), coded_entries()}), 7},
        {"an entry over the write buffer, written as it comes",
         joined({tiny_entries(20), {over_the_buffer("BIG", 5)}, stored_run("A", 20, 700, 6)}), 20},
        // Each file in flight holds an inode from its making on: the root takes one.
        {"no inode left", joined({stored_run("Z", 30, 0, 1), tiny_entries(200)}), 39, 0, 40, "cannot create"},
    };
    for (const StopCase& c : cases) {
        expect_stop_on_any_threads(c, "No space left on device", [&](const std::string& threads) {
            std::string options = "size=256k";
            if (c.inodes != 0) options += ",nr_inodes=" + std::to_string(c.inodes);
            SmallFileSystem small(path("out"), options);
            EXPECT_TRUE(small.mounted()) << small.error();
            return left_by(ulba({"x", "-j", threads, "-C", "out", "case.ulb"}), "out");
        });
    }
}

// Files standing at some of the entries' names, spread among files made on threads and on both
// sides of one written as it comes: kept, each said in archive order, or replaced with -f.
TEST_F(ExtractThreads, ExistingFilesAreKeptOrReplacedAsOnOneThread) {
    const std::vector<TestEntry> entries =
        joined({tiny_entries(300), coded_entries(), {over_the_buffer("BIG", 1)}, stored_run("A", 20, 900, 2)});
    write_archive("case.ulb", TestArchive{entries, {}, {}});
    std::vector<bool> standing(entries.size());
    for (size_t i = 0; i < entries.size(); i += 13) standing[i] = true;
    standing[1] = standing[2] = true;  // the first file that can be made is not the first entry's
    standing[entries.size() - 21] = true;  // BIG
    standing.back() = true;
    const std::string MINE = "2001-02-03 04:05:06";

    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "-f" : "without -f");
        std::string said;
        std::string warned;
        size_t made = 0;
        size_t bytes = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (standing[i] && !force) {
                warned += "ulba: 'out/" + entries[i].name + "' exists; kept (-f replaces it)\n";
            } else {
                said += "OK       " + entries[i].name + "\n";
                ++made;
                bytes += concatenated(entries[i].blocks).size();
            }
        }
        // The files kept are named in the totals, and "all OK" is said only without them.
        const size_t stood = static_cast<size_t>(std::count(standing.begin(), standing.end(), true));
        said += "extracted " + std::to_string(made) + " entries, " + std::to_string(bytes) + " bytes" +
                (force ? " (" + std::to_string(stood) + " replaced)" : std::string()) + ": " +
                (force ? "all OK" : std::to_string(made) + " OK; " + std::to_string(entries.size() - made) + " kept") +
                "\n";
        Left one;
        for (const std::string& threads : THREADS) {
            ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
            for (size_t i = 0; i < entries.size(); ++i) {
                if (standing[i]) source("out/" + entries[i].name, bytes_of("mine " + entries[i].name));
            }
            std::vector<std::string> args = {"x", "-j", threads, "-C", "out", "case.ulb"};
            if (force) args.insert(args.begin() + 1, "-f");
            Left left = left_by(ulba(args), "out");
            remove_tree(path("out"));
            if (threads != "1") {
                expect_same(left, one, threads);
                continue;
            }
            one = left;
            EXPECT_EQ(one.run.exit_status, force ? 0 : 1);
            EXPECT_EQ(one.run.out, said);
            EXPECT_EQ(one.run.err, warned);
            ASSERT_EQ(one.names, names_of(entries, 0, entries.size()));
            for (size_t i = 0; i < entries.size(); ++i) {
                size_t at = std::find(one.names.begin(), one.names.end(), entries[i].name) - one.names.begin();
                bool kept = standing[i] && !force;
                EXPECT_TRUE(one.bytes[at] == (kept ? bytes_of("mine " + entries[i].name) : concatenated(entries[i].blocks)))
                    << entries[i].name;
                EXPECT_EQ(one.times[at], kept ? MINE : calendar_text(STAMP)) << entries[i].name;
            }
        }
    }
}

}  // namespace
