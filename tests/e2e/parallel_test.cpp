// t, x and p on several decoding threads give exactly what one thread gives: the same output,
// messages and status, the same files with the same bytes and times, and after a failure the
// same files on disk (everything before the failing block, nothing after it).
#include <gtest/gtest.h>

#include <cstdio>

#include "ulba_fixture.h"

namespace {

const uint32_t STAMP = dos_date_time(2003, 4, 5, 6, 7, 8);

struct ArchiveCase {
    const char* label;
    std::vector<TestEntry> entries;
};

// A few dozen blocks of every method, so that many are in flight at once.
std::vector<TestEntry> many_entries() {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%d.TXT", i);
        if (i % 3 == 0) {
            entries.push_back(entry_of(name, {lzw_block(word_text(20000, i)), lzw_block(word_text(7000, i + 50))}, STAMP));
        } else if (i % 3 == 1) {
            entries.push_back(entry_of(name, {pairs_block(word_text(20000, i)), pairs_block(word_text(20000, i + 50)),
                                              stored_block(bytes_of("tail"))}, STAMP));
        } else {
            entries.push_back(stored_entry(name, pattern_bytes(45000 + i, i), STAMP));
        }
    }
    entries.push_back(entry_of("EMPTY", {}, STAMP));
    return entries;
}

std::vector<ArchiveCase> archive_cases() {
    std::vector<ArchiveCase> cases;
    cases.push_back({"whole", many_entries()});
    std::vector<TestEntry> invalid = many_entries();
    invalid[4].trailer->entry_checksum += 1;
    invalid[9].trailer->entry_size += 1;
    cases.push_back({"invalid entries", invalid});
    std::vector<TestEntry> refused = many_entries();
    refused[6].blocks.insert(refused[6].blocks.begin() + 1, undecodable_block());
    cases.push_back({"a block its decoder refuses, in the middle", refused});
    // Stored blocks are ready as they are read, and no decoding thread is woken for them: a
    // run longer than the ring once left the threads' claims behind slots already reused, and
    // a coded block after it was decoded twice, once while its bytes were being written.
    std::vector<TestEntry> stored_run = many_entries();
    for (int round = 0; round < 4; ++round) {
        std::vector<TestBlock> blocks;
        for (int i = 0; i < 150; ++i) blocks.push_back(stored_block(pattern_bytes(300, round * 150 + i)));
        for (int i = 0; i < 4; ++i) blocks.push_back(pairs_block(word_text(20000, round * 4 + i)));
        stored_run.insert(stored_run.begin() + 3 * round, entry_of("RUN" + std::to_string(round), blocks, STAMP));
    }
    cases.push_back({"long runs of stored blocks between coded ones", stored_run});
    // Many entries in a row with nothing to decode hand the reading back to the caller's
    // thread, and the next coded block hands it to the threads again, each at an entry
    // boundary; a fault and an invalid entry in the stretches read either way.
    std::vector<TestEntry> stretches;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 80; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%d%03d", round, i);
            stretches.push_back(stored_entry(name, pattern_bytes(90 + i, round * 100 + i), STAMP));
        }
        char coded[16];
        std::snprintf(coded, sizeof coded, "C%d", round);
        stretches.push_back(entry_of(coded,
                                     {lzw_block(word_text(9000, round)), pairs_block(word_text(4000, round))}, STAMP));
    }
    stretches[40].trailer->entry_checksum += 1;
    stretches[200].trailer->entry_size += 1;
    cases.push_back({"stretches of stored entries between coded ones", stretches});
    std::vector<TestEntry> stretch_cut = stretches;
    stretch_cut[230].blocks[0].method = 7;
    cases.push_back({"a fault after the reading went back and forth", stretch_cut});
    std::vector<TestEntry> cut = many_entries();
    cut[7].blocks[1].stored_length = 30000 / 2;  // past the block's bytes: the archive is cut
    cut.resize(8);
    cases.push_back({"an archive cut inside a block", cut});
    return cases;
}

class Parallel : public WriterTest {};

TEST_F(Parallel, EveryThreadCountGivesWhatOneThreadGives) {
    for (const ArchiveCase& c : archive_cases()) {
        SCOPED_TRACE(c.label);
        TestArchive archive;
        archive.entries = c.entries;
        write_archive("case.ulb", archive);
        const struct {
            std::vector<std::string> options;
            std::vector<std::string> patterns;
        } commands[] = {{{"t"}, {}}, {{"t", "--json"}, {}}, {{"p"}, {}}, {{"x", "-v"}, {}},
                        {{"t"}, {"f1*", "f7*"}}};
        for (const auto& command : commands) {
            SCOPED_TRACE(command.options[0] + " " + std::to_string(command.options.size()) + " " +
                         std::to_string(command.patterns.size()));
            ProgramResult one = expect_same_on_any_threads(command.options, "case.ulb", command.patterns);
            EXPECT_FALSE(one.out.empty());
        }
    }
}

}  // namespace
