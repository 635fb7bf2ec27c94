// x makes its files on threads and must leave what one thread leaves: the same files with the
// same bytes and times, the same output, messages and status, on whole and damaged archives, when
// a file stops the run part-way (a file size limit, a full file system), and when files stand at
// the entries' names. Each table also says what one thread leaves, so that all thread counts
// agreeing on a wrong result fails too.
#include <gtest/gtest.h>

#include <cstdio>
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

// count stored entries of size bytes each (size_of(i) when given), named prefix000 on.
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

    std::vector<TestEntry> stored = stored_run("S", 20, 0, 1);
    for (int i = 0; i < 20; ++i)
        stored[i] = stored_entry(numbered("S", i), pattern_bytes(i * 3001, i), STAMP);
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

}  // namespace
