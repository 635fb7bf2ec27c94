// l, t, x and p --salvage on several threads give exactly what one thread gives, on damaged
// archives long enough that the entries verified ahead run far past the damage: the same
// output, messages and status, the same files with the same bytes and times.
#include <gtest/gtest.h>

#include <cstdio>

#include "ulba_fixture.h"

namespace {

const uint32_t STAMP = dos_date_time(1996, 7, 8, 9, 10, 12);

// Some 700 entries, most of them small, so that the walk ahead hands its threads many runs of
// entries; a few odd ones that the walk takes only at a boundary (no name, dated 0, no blocks).
std::vector<TestEntry> many_entries() {
    std::vector<TestEntry> entries;
    for (int i = 0; i < 700; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        if (i % 9 == 0) {
            entries.push_back(entry_of(name, {lzw_block(word_text(2500, i))}, STAMP));
        } else if (i % 9 == 1) {
            entries.push_back(entry_of(name, {pairs_block(word_text(1800, i)), stored_block(bytes_of("end"))}, STAMP));
        } else if (i % 50 == 2) {
            entries.push_back(stored_entry(name, pattern_bytes(26000, i), STAMP));
        } else {
            entries.push_back(stored_entry(name, pattern_bytes(1 + (i * 37) % 700, i), STAMP));
        }
    }
    entries[100] = stored_entry("", bytes_of("no name"), STAMP);
    entries[230] = stored_entry("ZERO.DAT", bytes_of("dated 0"), 0);
    entries[480] = entry_of("EMPTY", {}, STAMP);
    return entries;
}

struct DamageCase {
    const char* label;
    Bytes archive;
    int exit_status;  // of t --salvage
};

std::vector<DamageCase> damage_cases() {
    TestArchive base;
    base.entries = many_entries();
    const Bytes whole = build_archive(base);
    const std::vector<size_t> at = entry_offsets(base);
    std::vector<DamageCase> cases;
    cases.push_back({"a whole archive", whole, 0});
    TestArchive wrong_length = base;
    wrong_length.archive_length = 99;
    cases.push_back({"a wrong length field", build_archive(wrong_length), 1});
    cases.push_back({"a sector of zeros inside a long stored payload",
                     with_overwritten(whole, at[302] + 1000, Bytes(512, 0)), 2});
    cases.push_back({"a sector of random bytes over entries", with_overwritten(whole, at[410] - 20, pattern_bytes(512, 9)), 2});
    cases.push_back({"bytes inserted between entries", with_inserted(whole, at[600], pattern_bytes(300, 5)), 2});
    cases.push_back({"bytes deleted inside an entry", with_erased(whole, at[150] + 40, 20), 2});
    cases.push_back({"bytes deleted from a trailer", with_erased(whole, at[520] - 3, 3), 2});
    cases.push_back({"cut inside the last entry but two", Bytes(whole.begin(), whole.begin() + at[697] + 30), 2});
    TestArchive invalid = base;
    invalid.entries[200].trailer->entry_checksum += 1;
    invalid.entries[640].trailer->entry_size += 1;
    cases.push_back({"entries failing their trailers", build_archive(invalid), 2});
    TestArchive refused = base;
    refused.entries[333].blocks.insert(refused.entries[333].blocks.begin(), undecodable_block());
    cases.push_back({"a block its decoder refuses", build_archive(refused), 2});
    Bytes glued = whole;
    glued.insert(glued.end(), whole.begin(), whole.begin() + at[40]);
    cases.push_back({"a second archive glued on", glued, 2});
    // The damages of bench/salvage.sh, all at once.
    Bytes several = with_overwritten(whole, whole.size() / 10, Bytes(512, 0));
    several = with_overwritten(several, whole.size() * 35 / 100, pattern_bytes(512, 3));
    several = with_inserted(several, whole.size() * 60 / 100, pattern_bytes(3000, 4));
    several = with_erased(several, whole.size() * 80 / 100, 100);
    several.resize(several.size() - 1000);
    cases.push_back({"several damages at once", several, 2});
    // No entry at all: the file is no archive, or nothing of one is left.
    cases.push_back({"nothing but zeros after the header", Bytes(4 + 5000, 0), 2});
    return cases;
}

class SalvageThreads : public WriterTest {};

TEST_F(SalvageThreads, EveryThreadCountFindsWhatOneThreadFinds) {
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.label);
        write("case.ulb", c.archive);
        const struct {
            std::vector<std::string> options;
            std::vector<std::string> patterns;
        } commands[] = {{{"t", "-v"}, {}}, {{"t", "--json"}, {}}, {{"l", "-v"}, {}}, {{"l", "--json"}, {}},
                        {{"x", "-v"}, {}}, {{"p"}, {}}, {{"x"}, {"F2*", "F6*"}}};
        for (const auto& command : commands) {
            SCOPED_TRACE(command.options[0] + " " + std::to_string(command.options.size()) + " " +
                         std::to_string(command.patterns.size()));
            std::vector<std::string> options = command.options;
            options.push_back("--salvage");
            ProgramResult one = expect_same_on_any_threads(options, "case.ulb", command.patterns);
            if (command.options[0] == "t") {
                EXPECT_EQ(one.exit_status, c.exit_status);
            }
            EXPECT_FALSE(one.out.empty() && one.err.empty());
        }
    }
}

}  // namespace
