// The salvage walk driven as the threads of ulba drive it: each entry ahead measured, verified
// apart from the walk and taken, the walk reading on itself only where one fails. The findings
// must be exactly those of salvage_walk_next alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/lzw.h"
#include "platform/platform.h"
#include "ulb/salvage/salvage.h"
#include "archive_builder.h"
#include "run_program.h"

namespace {

// Checks that a salvage walk helped by a separate probe reports the same findings as the walk
// alone. Whenever the walk stands at an entry boundary, the probe measures and verifies the entry
// there, and the walk takes the result and moves past it. Where the probe fails, the walk goes on
// by itself, reusing what the probe had read if verification got that far. Walk and probe share
// the open file but have separate decoders and windows. The first test compares both routes over
// whole and damaged archives; the second checks when an entry may be taken.
const uint32_t APRIL = dos_date_time(1995, 4, 1, 8, 30, 0);

// Flattens a finding to one line so that lists compare with == and a failure prints readably. A
// field left out here is not compared by the tests. The name is built from its length, so a zero
// byte inside it would not cut it short.
std::string describe(const UlbFinding& finding) {
    return std::to_string(finding.kind) + " " + std::to_string(finding.offset) + "+" +
           std::to_string(finding.length) + " " + std::to_string(finding.reason) + " " +
           std::string(reinterpret_cast<const char*>(finding.entry.name), finding.entry.name_length) +
           " " + std::to_string(finding.entry.decoded_bytes) + " " +
           std::to_string(finding.entry.checksum_total) + " " + std::to_string(finding.entry.decoded);
}

class SalvageVerifyAhead : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = make_temp_dir();
        ASSERT_FALSE(directory_.empty());
    }
    void TearDown() override { remove_tree(directory_); }

    // Writes to the same path on each call, so a handle from an earlier call should be closed
    // first. The caller owns the returned handle. It uses EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    FileHandle open(const Bytes& archive) {
        std::string path = directory_ + "/arc.ulb";
        EXPECT_TRUE(write_file(path, archive));
        return platform_open_read(path.c_str());
    }

    // Every finding, with the entries at boundaries taken through the probe when ahead.
    std::vector<std::string> findings(const Bytes& archive, bool ahead) {
        FileHandle file = open(archive);
        EXPECT_NE(file, NO_FILE);
        std::vector<std::string> seen;
        UlbSalvage walk;
        EXPECT_EQ(salvage_walk_start_file(&walk, file, walk_memory_.decoder, walk_memory_.window.data()),
                  STATUS_OK);
        UlbSalvageProbe probe;
        // The probe is set up from the walk, so the walk must have been started first.
        salvage_walk_probe_start(&probe, walk, probe_memory_.decoder, probe_memory_.window.data());
        for (;;) {
            uint64_t at;
            // Reset on each round: a read belongs to the boundary where verification failed and
            // must not be handed on at a later one.
            UlbBoundaryRead read{};
            bool has_read = false;
            // Takes entries for as long as the walk stands at a boundary. With ahead false the
            // condition stops at once and only the plain walk below runs.
            while (ahead && salvage_walk_boundary(&walk, &at)) {
                uint64_t end = 0;
                bool whole = false;
                EXPECT_EQ(salvage_walk_measure(&probe, at, &end, &whole), STATUS_OK);
                // No whole structure here, so nothing was read for the walk to reuse; has_read
                // stays false and salvage_walk_next does the work.
                if (!whole) break;
                UlbFinding finding;
                bool verified = false;
                EXPECT_EQ(salvage_walk_verify(&probe, at, nullptr, nullptr, &read, &finding,
                                             &verified),
                          STATUS_OK);
                // A failed verification still leaves its read behind, which salvage_walk_next_read
                // then takes up.
                has_read = !verified;
                if (!verified) break;
                // Measuring and verifying must agree on where the entry ends.
                EXPECT_EQ(finding.offset + finding.length, end);
                EXPECT_EQ(salvage_walk_take(&walk, finding), STATUS_OK);
                seen.push_back(describe(finding));
            }
            UlbFinding finding;
            bool found = false;
            // Finds one thing by the walk's own reading, after which the loop tries the probe
            // again, so one damaged entry does not end the work ahead.
            EXPECT_EQ(has_read ? salvage_walk_next_read(&walk, read, &finding, &found)
                               : salvage_walk_next(&walk, &finding, &found),
                      STATUS_OK);
            if (!found) break;
            seen.push_back(describe(finding));
        }
        platform_close(file);
        return seen;
    }

    // The decoder points into buffers, so buffers must be declared before it, and copying a Memory
    // would leave the copy's decoder on the original's bytes.
    struct Memory {
        std::vector<uint8_t> buffers =
            std::vector<uint8_t>(2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE);
        std::vector<uint8_t> window = std::vector<uint8_t>(SALVAGE_WINDOW_SIZE);
        UlbDecoder decoder{buffers.data(), buffers.data() + BLOCK_BUFFER_SIZE,
                           buffers.data() + 2 * BLOCK_BUFFER_SIZE};
    };
    std::string directory_;
    Memory walk_memory_;
    Memory probe_memory_;
};

// Covers stored, LZW and pair blocks and an entry with no blocks at all. The tests damage it by
// index, so the order matters.
TestArchive five_entries() {
    TestArchive archive;
    archive.entries = {stored_entry("A.BIN", pattern_bytes(3000, 1), APRIL, 1000),
                       entry_of("B.TXT", {lzw_block(word_text(6000, 2))}, APRIL),
                       entry_of("C.TXT", {pairs_block(word_text(4000, 3))}, APRIL),
                       entry_of("EMPTY", {}, APRIL),
                       stored_entry("E.DAT", bytes_of("last\n"), APRIL)};
    return archive;
}

TEST_F(SalvageVerifyAhead, TakingVerifiedEntriesFindsWhatTheWalkFindsAlone) {
    TestArchive base = five_entries();
    Bytes whole = build_archive(base);
    // at[i] is the offset where entry i starts; the damage below is placed relative to it.
    std::vector<size_t> at = entry_offsets(base);
    TestArchive invalid = base;
    // Flips one bit of the stored checksum. The structure stays whole, so measuring succeeds and
    // only verification fails, which leads to salvage_walk_next_read.
    invalid.entries[1].trailer->entry_checksum ^= 1;
    TestArchive wrong_length = base;
    wrong_length.archive_length = 7;
    // Each case breaks the archive in a different place. Erasing 3 bytes at at[1] - 3 removes the
    // tail of the first entry, while cutting at at[3] + 5 ends inside EMPTY and leaves three
    // entries intact.
    const struct {
        const char* label;
        Bytes archive;
    } cases[] = {
        {"a whole archive", whole},
        {"an entry failing its trailer", build_archive(invalid)},
        {"a wrong length field", build_archive(wrong_length)},
        {"random bytes over a block header", with_overwritten(whole, at[1] + 7, pattern_bytes(200, 4))},
        {"bytes inserted between entries", with_inserted(whole, at[2], pattern_bytes(50, 5))},
        {"bytes deleted from a trailer", with_erased(whole, at[1] - 3, 3)},
        {"cut inside the last entry but one", Bytes(whole.begin(), whole.begin() + at[3] + 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> alone = findings(c.archive, false);
        // Guards the comparison below, which two empty lists would also pass.
        EXPECT_GE(alone.size(), 2u);
        EXPECT_EQ(findings(c.archive, true), alone);
    }
}

TEST_F(SalvageVerifyAhead, OnlyAVerifiedEntryAtTheBoundaryIsTaken) {
    TestArchive archive = five_entries();
    // The wrong length gives the walk something to report before it reaches any entry.
    archive.archive_length = 7;
    Bytes bytes = build_archive(archive);
    std::vector<size_t> at = entry_offsets(archive);
    FileHandle file = open(bytes);
    ASSERT_NE(file, NO_FILE);
    UlbSalvage walk;
    ASSERT_EQ(salvage_walk_start_file(&walk, file, walk_memory_.decoder, walk_memory_.window.data()),
              STATUS_OK);
    UlbSalvageProbe probe;
    salvage_walk_probe_start(&probe, walk, probe_memory_.decoder, probe_memory_.window.data());
    UlbFinding second;
    UlbBoundaryRead read;
    bool verified = false;
    // The probe verifies the second entry while the walk has not yet moved, so verifying does not
    // depend on where the walk stands.
    ASSERT_EQ(salvage_walk_verify(&probe, at[1], nullptr, nullptr, &read, &second, &verified),
              STATUS_OK);
    ASSERT_TRUE(verified);

    // The length mismatch is still to be told: no boundary yet.
    uint64_t boundary;
    EXPECT_FALSE(salvage_walk_boundary(&walk, &boundary));
    UlbFinding finding;
    bool found;
    ASSERT_EQ(salvage_walk_next(&walk, &finding, &found), STATUS_OK);
    EXPECT_EQ(finding.kind, FINDING_LENGTH_MISMATCH);
    ASSERT_TRUE(salvage_walk_boundary(&walk, &boundary));
    EXPECT_EQ(boundary, at[0]);
    // An entry further on is refused, and the walk stays at its boundary.
    EXPECT_EQ(salvage_walk_take(&walk, second), ERR_FORMAT);
    // After the refusal the walk still finds the first entry, which brings it to the start of the
    // second.
    ASSERT_EQ(salvage_walk_next(&walk, &finding, &found), STATUS_OK);
    EXPECT_EQ(finding.kind, FINDING_ENTRY);
    EXPECT_EQ(finding.offset, at[0]);
    // At its own boundary it is taken; the structure is whole there, and not a byte on.
    EXPECT_EQ(salvage_walk_take(&walk, second), STATUS_OK);
    ASSERT_TRUE(salvage_walk_boundary(&walk, &boundary));
    // Taking the second entry moves the walk to its end, which is where the third begins.
    EXPECT_EQ(boundary, at[2]);
    uint64_t end;
    bool whole;
    ASSERT_EQ(salvage_walk_measure(&probe, at[2], &end, &whole), STATUS_OK);
    EXPECT_TRUE(whole);
    EXPECT_EQ(end, at[3]);
    // A position with no whole entry is an ordinary answer: the status is still STATUS_OK and only
    // whole turns false.
    ASSERT_EQ(salvage_walk_measure(&probe, at[2] + 1, &end, &whole), STATUS_OK);
    EXPECT_FALSE(whole);
    platform_close(file);
}

}  // namespace
