// Salvage through the library: damaged archives made with the test builder, and exactly which
// entries, damaged entries and ranges come back, with every recovered entry's bytes and time.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "codec/lzw.h"
#include "platform/platform.h"
#include "ulb/read/reader.h"
#include "ulb/salvage/salvage.h"
#include "archive_builder.h"
#include "run_program.h"

namespace {

// DOS times count seconds in steps of two, so the times used here have even seconds and come back
// from a trailer unchanged. The three dates differ, so an entry given another entry's trailer
// shows up in a comparison.
const uint32_t MARCH = dos_date_time(1994, 3, 14, 15, 9, 26);
const uint32_t JUNE = dos_date_time(1991, 6, 30, 23, 59, 58);
const uint32_t LEAP_DAY = dos_date_time(1992, 2, 29, 0, 0, 0);

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added reason. A value outside the list falls through to "?", which matches no expected
// line.
const char* reason_label(UlbDamageReason reason) {
    switch (reason) {
        case DAMAGE_NONE: return "none";
        case DAMAGE_NO_ENTRY: return "no-entry";
        case DAMAGE_CUT_SHORT: return "cut-short";
        case DAMAGE_ARCHIVE_HEADER: return "archive-header";
    }
    return "?";
}

// One line a finding: what, where and how long.
std::string entry_line(const char* kind, const std::string& name, size_t offset, size_t length) {
    // For example, STORED.BIN of four_entries begins at 4 and ends at 3038, and gives "entry
    // STORED.BIN 4+3034".
    return std::string(kind) + " " + name + " " + std::to_string(offset) + "+" +
           std::to_string(length);
}
// Takes the end and not the length, so that a list of expectations can be read as a tiling: the
// end of one line is the offset of the next.
std::string entry_at(const std::string& name, size_t offset, size_t end) {
    return entry_line("entry", name, offset, end - offset);
}
std::string damaged_at(const std::string& name, size_t offset, size_t end) {
    return entry_line("damaged", name, offset, end - offset);
}
std::string partial_at(const std::string& name, size_t offset, size_t end) {
    return entry_line("partial", name, offset, end - offset);
}
// A range has no entry and so no name; the reason takes its place, at the end of the line. Bytes 4
// to 516 without an entry give "range 4+512 no-entry".
std::string range_at(size_t offset, size_t end, UlbDamageReason reason) {
    return "range " + std::to_string(offset) + "+" + std::to_string(end - offset) + " " +
           reason_label(reason);
}
// Gives the length the header claims first and the real file size second: 512 zeros read as a
// header that claims 0, hence "length 0 of 512".
std::string mismatch(uint32_t archive_length, size_t file_size) {
    return "length " + std::to_string(archive_length) + " of " + std::to_string(file_size);
}

// Goes through the same formatters as the expectations, so a finding and its expected line can
// differ only in their values. The line leaves out sizes, checksums, times and block counts; tests
// that care about those compare them separately.
std::string describe(const UlbFinding& finding) {
    // Built from pointer and length because a name is not NUL-terminated text here: control bytes
    // are allowed in it, and one test stores a name with a NUL inside.
    std::string name(reinterpret_cast<const char*>(finding.entry.name), finding.entry.name_length);
    switch (finding.kind) {
        // For this kind the finding's length is the size of the whole file, not the length of a
        // stretch of it, and its offset plays no part.
        case FINDING_LENGTH_MISMATCH: return mismatch(finding.archive_length, finding.length);
        case FINDING_ENTRY: return entry_line("entry", name, finding.offset, finding.length);
        case FINDING_DAMAGED_ENTRY: return entry_line("damaged", name, finding.offset, finding.length);
        case FINDING_PARTIAL_ENTRY: return entry_line("partial", name, finding.offset, finding.length);
        case FINDING_DAMAGED_RANGE:
            return range_at(finding.offset, finding.offset + finding.length, finding.reason);
    }
    return "?";
}

// Owns copies of what it holds, so it can still be compared after the walk has moved on and the
// file is closed.
struct Recovered {
    std::string name;
    Bytes data;
    uint32_t date_time;
    uint32_t entry_size;
    uint32_t entry_checksum;
};

// What one walk gave, sorted by kind. Each list keeps the order of the walk, and damaged and
// refused are filled together, so index i in both is the same entry. An entry that verifies goes
// to entries alone, never to damaged or partial.
struct Salvaged {
    status_code status = STATUS_OK;
    std::vector<std::string> findings;
    std::vector<Recovered> entries;  // FINDING_ENTRY only, decoded again
    std::vector<Bytes> damaged;      // FINDING_DAMAGED_ENTRY, their decodable bytes
    std::vector<uint32_t> refused;   // and their blocks that a decoder refused
    std::vector<Bytes> partial;      // FINDING_PARTIAL_ENTRY, the bytes of their blocks
};

// Sink for salvage_walk_decode: the context is the Bytes to append to, so blocks must arrive in
// file order for the result to be the entry's data.
status_code append_bytes(void* context, const uint8_t* bytes, uint16_t length) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return STATUS_OK;
}

// Runs salvage over a damaged archive and checks, besides what a test expects, rules that hold for
// any archive: the findings tile the file, and seeks agree with the walk. The second set of
// buffers is there because a walk and a seeker are alive at the same time and must not overwrite
// each other's window or decoder memory.
class Salvage : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no directory or buffer content passes from
    // one to the next. A fatal failure here keeps the test body from running. The decoder holds
    // bare pointers into the vectors, which therefore must not be resized afterwards.
    void SetUp() override {
        directory_ = make_temp_dir();
        ASSERT_FALSE(directory_.empty());
        decoder_ = {in_.data(), out_.data(), dictionary_.data()};
    }
    void TearDown() override { remove_tree(directory_); }

    // Writes the bytes to a file, walks it to the end and sorts the findings into a Salvaged. The
    // checks inside use EXPECT, so a broken rule is reported while the walk goes on and the caller
    // still gets the findings for its own comparison. The file name is the same each time, so a
    // call replaces the archive of the call before.
    Salvaged salvage(const Bytes& archive) {
        std::string path = directory_ + "/arc.ulb";
        EXPECT_TRUE(write_file(path, archive));
        FileHandle file = platform_open_read(path.c_str());
        EXPECT_NE(file, NO_FILE);
        Salvaged result;
        UlbSalvage walk;
        std::vector<UlbFinding> walked;
        std::vector<Bytes> walked_bytes;
        // A failed start leaves its code in result.status, and the loop below then ends before it
        // asks for a finding.
        result.status = salvage_walk_start_file(&walk, file, decoder_, window_.data());
        // The findings must account for every byte after the header once, in order.
        uint64_t covered = 4;
        bool first = true;
        UlbFinding finding;
        bool found;
        // The status is stored inside the condition, so a failing step ends the loop and stays in
        // the result for the test to see. Only after STATUS_OK is found read, which has no value
        // before the first call. A normal end is STATUS_OK with found false.
        while (result.status == STATUS_OK &&
               (result.status = salvage_walk_next(&walk, &finding, &found)) == STATUS_OK && found) {
            result.findings.push_back(describe(finding));
            walked.push_back(finding);
            // Adds an empty element for findings without bytes too, so walked_bytes[i] belongs to
            // walked[i] when the seeks are compared.
            walked_bytes.emplace_back();
            // A mismatch speaks of the whole file and covers no stretch of it, so it leaves
            // covered alone. Because first is cleared after any finding, a second mismatch would
            // fail here as well.
            if (finding.kind == FINDING_LENGTH_MISMATCH) {
                EXPECT_TRUE(first) << "a length mismatch comes first";
                EXPECT_EQ(finding.length, archive.size());
            } else {
                // Equality rules out both a gap and an overlap: after an entry at 4 with length
                // 3034 the next finding has to begin at 3038.
                EXPECT_EQ(finding.offset, covered) << describe(finding);
                covered = finding.offset + finding.length;
            }
            first = false;
            if (finding.kind == FINDING_ENTRY || finding.kind == FINDING_DAMAGED_ENTRY ||
                finding.kind == FINDING_PARTIAL_ENTRY) {
                Bytes data;
                // The decode happens between two steps of the walk, so the findings that follow
                // also show that decoding does not disturb the walk's position.
                EXPECT_EQ(salvage_walk_decode(&walk, finding, append_bytes, &data), STATUS_OK);
                // For an entry with refused blocks the count takes in only what decoded: blocks
                // "abc", a refused one and "def" make 6.
                EXPECT_EQ(data.size(), finding.entry.decoded_bytes);
                walked_bytes.back() = data;
                if (finding.kind == FINDING_PARTIAL_ENTRY) {
                    result.partial.push_back(data);
                    continue;
                }
                if (finding.kind == FINDING_DAMAGED_ENTRY) {
                    result.damaged.push_back(data);
                    // Pushed together with the bytes above, which keeps the two lists parallel.
                    result.refused.push_back(finding.refused_blocks);
                    continue;
                }
                const UlbEntry& entry = finding.entry;
                // What separates an entry from a damaged one: both the size and the checksum
                // summed over the blocks must equal those in the trailer. Either of them alone
                // would not do.
                EXPECT_TRUE(entry_size_matches(entry) && entry_checksum_matches(entry));
                result.entries.push_back(
                    {std::string(reinterpret_cast<const char*>(entry.name), entry.name_length),
                     data, entry.date_time, entry.entry_size, entry.entry_checksum});
            } else {
                // Ranges and mismatches have no blocks, so decoding them must be refused. The null
                // context means the sink must not be called on the way, since append_bytes would
                // write through it.
                EXPECT_EQ(salvage_walk_decode(&walk, finding, append_bytes, nullptr), ERR_FORMAT);
            }
        }
        // A file under 4 bytes has no complete header and so nothing to account for. For the rest,
        // covered must reach the file's end, which catches a tail dropped without a range. The
        // seeks read the same handle, so they have to come before the close.
        if (result.status == STATUS_OK && archive.size() >= 4) {
            EXPECT_EQ(covered, archive.size());
            expect_seeks_as_walked(file, walked, walked_bytes);
        }
        platform_close(file);
        return result;
    }

    // Every entry the walk found is found again by a seek to its offset, the same finding with
    // the same bytes block by block, and a walk that goes on from there gives the findings that
    // followed it; a damaged range that began where an entry ended (not after a partial entry,
    // whose break a search goes on from) is found by no seek.
    void expect_seeks_as_walked(FileHandle file, const std::vector<UlbFinding>& walked,
                                const std::vector<Bytes>& walked_bytes) {
        // Starts afresh for each finding, so one seek can't lean on the state left by another. The
        // cost grows with the square of the number of findings, which stays small in these
        // archives.
        for (size_t i = 0; i < walked.size(); ++i) {
            const UlbFinding& expected = walked[i];
            bool after_partial = i > 0 && walked[i - 1].kind == FINDING_PARTIAL_ENTRY;
            bool is_range = expected.kind == FINDING_DAMAGED_RANGE;
            // A mismatch has no entry to seek to, and for a range behind a partial entry nothing
            // is claimed either way. Other ranges go on, to be checked as seeks that find nothing.
            if (expected.kind == FINDING_LENGTH_MISMATCH || (is_range && after_partial)) continue;
            UlbSalvage walk, seeker;
            // Takes over the window and decoder memory that the finished walk in salvage used.
            // That is possible because the findings and bytes to compare with were copied out, and
            // that walk is not stepped again.
            ASSERT_EQ(salvage_walk_start_file(&walk, file, decoder_, window_.data()), STATUS_OK);
            // The seeker takes its archive from the walk but gets its own decoder and window, so a
            // seek can't change bytes the walk is holding.
            salvage_walk_start_beside(&seeker, walk, seek_decoder_, seek_window_.data());
            // The arguments of one log call. The decoded count is a signed 32-bit value because it
            // carries either a byte count, which fits in 16 bits, or the BLOCK_REFUSED mark.
            struct Seen {
                uint64_t header;
                uint16_t stored_length;
                uint8_t method;
                int32_t decoded;
            };
            std::vector<Seen> blocks;
            // The lambda captures nothing; the vector reaches it through the context pointer given
            // below. Blocks are logged in the order the seek meets them, which is the order the
            // bytes are put together in later.
            BlockLog log{[](void* context, uint64_t header, uint16_t stored_length, uint8_t method,
                            int32_t decoded) {
                             static_cast<std::vector<Seen>*>(context)->push_back(
                                 {header, stored_length, method, decoded});
                             return STATUS_OK;
                         },
                         &blocks};
            UlbFinding finding;
            // Starts as true so that a seek into a range passes only if the call itself sets it to
            // false.
            bool found = true;
            ASSERT_EQ(salvage_walk_seek(&seeker, expected.offset, log, &finding, &found), STATUS_OK);
            // Finding nothing is an answer and not a failure: the status checked above must be
            // STATUS_OK here too.
            if (is_range) {
                EXPECT_FALSE(found) << "a seek into " << describe(expected);
                continue;
            }
            // A fatal failure returns from this helper only; salvage still closes the file and
            // hands its result to the test.
            ASSERT_TRUE(found) << describe(expected);
            EXPECT_EQ(describe(finding), describe(expected));
            // The fields that describe leaves out, as a tuple so that one comparison covers them.
            // Kind, name, offset and length are compared by the line above.
            auto fields = [](const UlbEntry& e) {
                return std::make_tuple(e.block_count, e.stored_bytes, e.methods, e.decoded,
                                       e.decoded_bytes, e.checksum_total, e.entry_size,
                                       e.date_time, e.entry_checksum);
            };
            EXPECT_EQ(fields(finding.entry), fields(expected.entry)) << describe(expected);
            EXPECT_EQ(finding.blocks_end, expected.blocks_end);
            EXPECT_EQ(finding.refused_blocks, expected.refused_blocks);
            Bytes again;
            uint32_t refused = 0;
            // Rebuilds the entry's data from the log alone, one block at a time, which shows that
            // a logged header offset, length, method and decoded count are enough to fetch a block
            // again.
            for (const Seen& block : blocks) {
                // A refused block has no bytes to fetch and is only counted, so the result has the
                // same hole as the data the walk decoded.
                if (block.decoded == BLOCK_REFUSED) {
                    ++refused;
                    continue;
                }
                // Points at bytes that are not owned here, so they are copied into again before
                // the next block is asked for.
                const uint8_t* data = nullptr;
                ASSERT_EQ(salvage_walk_block_at(&seeker, block.header, block.stored_length,
                                                block.method, static_cast<uint16_t>(block.decoded),
                                                &data),
                          STATUS_OK);
                again.insert(again.end(), data, data + block.decoded);
            }
            EXPECT_EQ(refused, expected.refused_blocks);
            EXPECT_EQ(again, walked_bytes[i]) << describe(expected);
            // Moves the fresh walk, which has not made a step, to where the seeker ended. From
            // here it must give just the findings after number i. A length mismatch, which comes
            // first in a full walk, must therefore not be reported again.
            salvage_walk_go_on_as(&walk, &seeker);
            std::vector<std::string> rest, walked_rest;
            UlbFinding next;
            bool more = false;
            status_code status;
            // After the last finding of the file both lists are empty, so a walk that repeats the
            // entry or adds a range fails here as well.
            while ((status = salvage_walk_next(&walk, &next, &more)) == STATUS_OK && more)
                rest.push_back(describe(next));
            EXPECT_EQ(status, STATUS_OK);
            for (size_t k = i + 1; k < walked.size(); ++k) walked_rest.push_back(describe(walked[k]));
            EXPECT_EQ(rest, walked_rest) << "after a seek to " << describe(expected);
        }
    }

    std::string directory_;
    std::vector<uint8_t> in_ = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> out_ = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> dictionary_ = std::vector<uint8_t>(LZW_DICTIONARY_SIZE);
    std::vector<uint8_t> window_ = std::vector<uint8_t>(SALVAGE_WINDOW_SIZE);
    // Filled in SetUp from the three vectors above, for the main walk.
    UlbDecoder decoder_;
    std::vector<uint8_t> seek_in_ = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> seek_out_ = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> seek_dictionary_ = std::vector<uint8_t>(LZW_DICTIONARY_SIZE);
    std::vector<uint8_t> seek_window_ = std::vector<uint8_t>(SALVAGE_PROBE_WINDOW_SIZE);
    // Initialised from the data pointers of the vectors above. Members are initialised in the
    // order they are declared, so this one must stay below them.
    UlbDecoder seek_decoder_{seek_in_.data(), seek_out_.data(), seek_dictionary_.data()};
};

// Four entries of every method, one of them in several blocks; offsets[i] is where entry i
// begins and offsets[4] where the last ends.
TestArchive four_entries() {
    // The entries differ in shape on purpose: three stored blocks of 1000 bytes, a single LZW
    // block, a pairs block followed by a stored one, and one short stored block. The tests compute
    // positions from the name lengths and block sizes chosen here, so a change to either moves
    // those positions.
    TestArchive archive;
    archive.entries.push_back(stored_entry("STORED.BIN", pattern_bytes(3000, 1), MARCH, 1000));
    archive.entries.push_back(entry_of("WORDS.TXT", {lzw_block(word_text(6000, 2))}, JUNE));
    archive.entries.push_back(entry_of(
        "PAIRS.TXT", {pairs_block(word_text(4000, 3)), stored_block(bytes_of("tail"))}, LEAP_DAY));
    archive.entries.push_back(stored_entry("LAST.DAT", bytes_of("the last entry\n"), MARCH));
    return archive;
}

// The recovered entries are exactly these of the archive, byte for byte and with their times.
void expect_recovered(const Salvaged& salvaged, const std::vector<TestEntry>& expected) {
    // Fatal, because the loop indexes both lists with the same i.
    ASSERT_EQ(salvaged.entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Recovered& got = salvaged.entries[i];
        const TestEntry& entry = expected[i];
        EXPECT_EQ(got.name, entry.name);
        // The expected data is what the test blocks decode to, not their stored payloads, so the
        // decoders are checked too. The trailer is read below through its optional, so the entries
        // passed in must have one.
        EXPECT_EQ(got.data, concatenated(entry.blocks)) << entry.name;
        EXPECT_EQ(got.date_time, entry.trailer->date_time) << entry.name;
        EXPECT_EQ(got.entry_size, entry.trailer->entry_size) << entry.name;
        EXPECT_EQ(got.entry_checksum, entry.trailer->entry_checksum) << entry.name;
    }
}

// With nothing damaged there is neither a mismatch nor a range, and the offsets meet from the
// first entry to the end of the file.
TEST_F(Salvage, WholeArchiveReadsAsThePlainReaderReadsIt) {
    TestArchive archive = four_entries();
    Bytes bytes = build_archive(archive);
    std::vector<size_t> at = entry_offsets(archive);
    Salvaged salvaged = salvage(bytes);
    EXPECT_EQ(salvaged.status, STATUS_OK);
    EXPECT_EQ(salvaged.findings,
              (std::vector<std::string>{entry_at("STORED.BIN", at[0], at[1]),
                                        entry_at("WORDS.TXT", at[1], at[2]),
                                        entry_at("PAIRS.TXT", at[2], at[3]),
                                        entry_at("LAST.DAT", at[3], at[4])}));
    expect_recovered(salvaged, archive.entries);

    // The plain reader sees the same entries at the same offsets.
    std::string path = directory_ + "/plain.ulb";
    ASSERT_TRUE(write_file(path, bytes));
    UlbReader reader;
    ASSERT_EQ(archive_open_path(&reader, path.c_str(), 0), STATUS_OK);
    bool found;
    size_t i = 0;
    while (archive_next_entry(&reader, &found) == STATUS_OK && found) {
        // The trailer lies behind the blocks, so the entry is decoded, without a sink, before its
        // checksum and time are compared.
        ASSERT_EQ(archive_decode_entry(&reader, decoder_, nullptr, nullptr), STATUS_OK);
        // Guards the index in the lines below, should the reader give more entries than salvage
        // did.
        ASSERT_LT(i, salvaged.entries.size());
        EXPECT_EQ(reader.entry.offset, at[i]);
        EXPECT_EQ(reader.entry.entry_checksum, salvaged.entries[i].entry_checksum);
        EXPECT_EQ(reader.entry.date_time, salvaged.entries[i].date_time);
        ++i;
    }
    // The loop also ends when the reader returns an error, so the count is what shows that it got
    // through all four.
    EXPECT_EQ(i, 4u);
    archive_close(&reader);
}

// One damage at a time to the four-entry archive. Offsets in the expectations are those of
// the damaged file.
TEST_F(Salvage, SingleDamagesAreSkippedAndEveryIntactEntryRecovered) {
    TestArchive archive = four_entries();
    const Bytes good = build_archive(archive);
    const std::vector<size_t> at = entry_offsets(archive);
    const std::vector<TestEntry>& e = archive.entries;
    // 512 bytes, the size of a disk sector. The noise comes from a fixed seed, so the cases that
    // depend on how it reads as a header give the same findings on each run.
    const Bytes zeros(512, 0);
    const Bytes noise = pattern_bytes(512, 77);
    const Bytes junk = pattern_bytes(7, 5);
    // STORED.BIN: name 10 bytes, so block headers at +11, +1014, +2017.
    const size_t stored_block2 = at[0] + 1014;
    // WORDS.TXT: its LZW payload starts at +13.
    const size_t words_payload = at[1] + 13;
    // The overwrite starts 100 bytes before the second header, at +914 in the entry. The payload
    // starts at +14, so the zeros begin at its byte 900 and take the last 100 of its 1000 bytes.
    Bytes first_block_with_zeros = e[0].blocks[0].decoded;
    std::fill(first_block_with_zeros.begin() + 900, first_block_with_zeros.end(), 0);

    // One damaged file and what must come back from it. The fields are filled by position, so
    // their order matters to the table below.
    struct Case {
        const char* label;
        Bytes bytes;
        // A mismatch line is expected where the file's size or its archive_length changed.
        // Overwriting keeps the size, so those cases begin with an entry. The length is
        // little-endian: flipping 0x40 in its second byte changes it by 0x4000.
        std::vector<std::string> findings;
        std::vector<TestEntry> recovered;
        // Left empty where the case does not spell the bytes out, as for noise inside an LZW
        // payload; the loop then skips the comparison.
        std::vector<Bytes> damaged;  // the decodable bytes of each damaged entry
        // Has a default, so a case without partial entries can omit it; unlike damaged, an empty
        // list here is still compared and means that there must be none.
        std::vector<Bytes> partial = {};  // the bytes kept of each partial entry
    } cases[] = {
        {"truncated inside an entry", Bytes(good.begin(), good.begin() + at[2] + 50),
         {mismatch(uint32_t(good.size()), at[2] + 50), entry_at("STORED.BIN", at[0], at[1]),
          entry_at("WORDS.TXT", at[1], at[2]), range_at(at[2], at[2] + 50, DAMAGE_CUT_SHORT)},
         {e[0], e[1]}, {}},
        {"wrong archive_length",
         [&] { Bytes b = good; b[1] ^= 0x40; return b; }(),
         {mismatch(uint32_t(good.size()) ^ 0x4000, good.size()), entry_at("STORED.BIN", at[0], at[1]),
          entry_at("WORDS.TXT", at[1], at[2]), entry_at("PAIRS.TXT", at[2], at[3]),
          entry_at("LAST.DAT", at[3], at[4])},
         {e[0], e[1], e[2], e[3]}, {}},
        {"bytes after the archive_length", with_inserted(good, good.size(), zeros),
         {mismatch(uint32_t(good.size()), good.size() + 512), entry_at("STORED.BIN", at[0], at[1]),
          entry_at("WORDS.TXT", at[1], at[2]), entry_at("PAIRS.TXT", at[2], at[3]),
          entry_at("LAST.DAT", at[3], at[4]), range_at(at[4], at[4] + 512, DAMAGE_NO_ENTRY)},
         {e[0], e[1], e[2], e[3]}, {}},
        // A payload hit, its headers whole: the entry comes back damaged, its bytes as they are.
        {"a sector of zeros inside a stored payload", with_overwritten(good, at[0] + 14 + 400, zeros),
         {damaged_at("STORED.BIN", at[0], at[1]), entry_at("WORDS.TXT", at[1], at[2]),
          entry_at("PAIRS.TXT", at[2], at[3]), entry_at("LAST.DAT", at[3], at[4])},
         {e[1], e[2], e[3]},
         {[&] {
             // 512 zeros from payload byte 400 end at 912, still inside the first block of 1000,
             // so no block header is touched and the structure stays whole.
             Bytes d = concatenated(e[0].blocks);
             std::fill(d.begin() + 400, d.begin() + 912, 0);
             return d;
         }()}},
        {"a sector of random bytes inside an LZW payload", with_overwritten(good, words_payload + 200, noise),
         {entry_at("STORED.BIN", at[0], at[1]), damaged_at("WORDS.TXT", at[1], at[2]),
          entry_at("PAIRS.TXT", at[2], at[3]), entry_at("LAST.DAT", at[3], at[4])},
         {e[0], e[2], e[3]}, {}},
        // Zeros over the second block header read as the terminator and a trailer of zeros: a
        // damaged entry of one block, then zeros up to the next entry.
        {"a sector of zeros over a block header", with_overwritten(good, stored_block2 - 100, zeros),
         {damaged_at("STORED.BIN", at[0], stored_block2 + 14),
          range_at(stored_block2 + 14, at[1], DAMAGE_NO_ENTRY), entry_at("WORDS.TXT", at[1], at[2]),
          entry_at("PAIRS.TXT", at[2], at[3]), entry_at("LAST.DAT", at[3], at[4])},
         {e[1], e[2], e[3]}, {first_block_with_zeros}},
        // The first block whole up to the noise, the second header broken: the first block
        // is what is left of the entry, and the search goes on from the broken header.
        {"a sector of random bytes over a block header", with_overwritten(good, stored_block2 - 100, noise),
         {partial_at("STORED.BIN", at[0], stored_block2), range_at(stored_block2, at[1], DAMAGE_NO_ENTRY),
          entry_at("WORDS.TXT", at[1], at[2]), entry_at("PAIRS.TXT", at[2], at[3]),
          entry_at("LAST.DAT", at[3], at[4])},
         {e[1], e[2], e[3]}, {},
         {[&] {
             // The first 100 bytes of noise fall on payload bytes 900 to 999; the byte after them
             // lands on the second block's header.
             Bytes d = e[0].blocks[0].decoded;
             std::copy(noise.begin(), noise.begin() + 100, d.begin() + 900);
             return d;
         }()}},
        {"bytes inserted between entries", with_inserted(good, at[2], junk),
         {mismatch(uint32_t(good.size()), good.size() + 7), entry_at("STORED.BIN", at[0], at[1]), entry_at("WORDS.TXT", at[1], at[2]),
          range_at(at[2], at[2] + 7, DAMAGE_NO_ENTRY), entry_at("PAIRS.TXT", at[2] + 7, at[3] + 7),
          entry_at("LAST.DAT", at[3] + 7, at[4] + 7)},
         {e[0], e[1], e[2], e[3]}, {}},
        // The first block takes in the junk and loses its last 7 bytes to the second header,
        // which breaks.
        {"bytes inserted inside an entry", with_inserted(good, at[0] + 500, junk),
         {mismatch(uint32_t(good.size()), good.size() + 7), partial_at("STORED.BIN", at[0], stored_block2),
          range_at(stored_block2, at[1] + 7, DAMAGE_NO_ENTRY), entry_at("WORDS.TXT", at[1] + 7, at[2] + 7),
          entry_at("PAIRS.TXT", at[2] + 7, at[3] + 7), entry_at("LAST.DAT", at[3] + 7, at[4] + 7)},
         {e[1], e[2], e[3]}, {},
         {[&] {
             // The junk goes in at +500 of the entry, which is payload byte 500 - 14 = 486. The
             // header still says 1000 bytes, so of the 1007 now there the last 7 are left over and
             // are read as the next header.
             Bytes d = e[0].blocks[0].decoded;
             d.insert(d.begin() + 486, junk.begin(), junk.end());
             d.resize(1000);
             return d;
         }()}},
        // The first entry's name length byte gone: its name reads as a length over 14.
        {"bytes deleted between entries", with_erased(good, at[1], 1),
         {mismatch(uint32_t(good.size()), good.size() - 1), entry_at("STORED.BIN", at[0], at[1]), range_at(at[1], at[2] - 1, DAMAGE_NO_ENTRY),
          entry_at("PAIRS.TXT", at[2] - 1, at[3] - 1), entry_at("LAST.DAT", at[3] - 1, at[4] - 1)},
         {e[0], e[2], e[3]}, {}},
        {"bytes deleted inside an entry", with_erased(good, at[2] + 40, 20),
         {mismatch(uint32_t(good.size()), good.size() - 20), entry_at("STORED.BIN", at[0], at[1]), entry_at("WORDS.TXT", at[1], at[2]),
          range_at(at[2], at[3] - 20, DAMAGE_NO_ENTRY), entry_at("LAST.DAT", at[3] - 20, at[4] - 20)},
         {e[0], e[1], e[3]}, {}},
        // The end of STORED.BIN's trailer gone: it parses with the next entry's first bytes as
        // its checksum and fails, and the entry that verifies beginning in its trailer takes
        // those bytes back.
        {"bytes deleted from a trailer", with_erased(good, at[1] - 3, 3),
         {mismatch(uint32_t(good.size()), good.size() - 3), damaged_at("STORED.BIN", at[0], at[1] - 3), entry_at("WORDS.TXT", at[1] - 3, at[2] - 3),
          entry_at("PAIRS.TXT", at[2] - 3, at[3] - 3), entry_at("LAST.DAT", at[3] - 3, at[4] - 3)},
         {e[1], e[2], e[3]}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Salvaged salvaged = salvage(c.bytes);
        EXPECT_EQ(salvaged.status, STATUS_OK);
        EXPECT_EQ(salvaged.findings, c.findings);
        expect_recovered(salvaged, c.recovered);
        // An empty list says nothing about the bytes; the damaged entry itself has already been
        // checked through the findings.
        if (!c.damaged.empty()) {
            EXPECT_EQ(salvaged.damaged, c.damaged);
        }
        EXPECT_EQ(salvaged.partial, c.partial);
    }
}

// The blocks around one that its decoder refuses still come back, and the walk goes on.
TEST_F(Salvage, BlockThatDoesNotDecodeLeavesTheEntryDamaged) {
    // A well-formed header over a payload that LZW does not accept. Its length is right, so the
    // walk can step over the block, and the entry is damaged and not broken.
    TestBlock refused{METHOD_LZW, Bytes{0xFF, 0xFF, 0xFF}, std::nullopt, bytes_of("xyz")};
    TestArchive archive;
    archive.entries.push_back(entry_of(
        "HOLE.TXT", {stored_block(bytes_of("abc")), refused, stored_block(bytes_of("def"))}, JUNE));
    archive.entries.push_back(stored_entry("AFTER.TXT", bytes_of("after"), MARCH));
    std::vector<size_t> at = entry_offsets(archive);
    Salvaged salvaged = salvage(build_archive(archive));
    EXPECT_EQ(salvaged.findings, (std::vector<std::string>{damaged_at("HOLE.TXT", at[0], at[1]),
                                                           entry_at("AFTER.TXT", at[1], at[2])}));
    // The refused block leaves no filler behind: "def" follows "abc" directly, and the refused
    // count is the only trace of the gap.
    EXPECT_EQ(salvaged.damaged, std::vector<Bytes>{bytes_of("abcdef")});
    EXPECT_EQ(salvaged.refused, std::vector<uint32_t>{1});
    expect_recovered(salvaged, {archive.entries[1]});
}

// An entry whose structure breaks after blocks that decode is partial: its name and those
// blocks, their bytes kept; the search goes on from the break. It never takes in an entry that
// verifies beginning among its blocks.
TEST_F(Salvage, EntriesThatBreakAfterBlocksThatDecodeArePartial) {
    // The same kind of refused block as in the test above. Here it shows that a block which does
    // not decode is not enough to make a partial entry.
    TestBlock refused{METHOD_LZW, Bytes{0xFF, 0xFF, 0xFF}, std::nullopt, bytes_of("xyz")};
    const Bytes data = pattern_bytes(25000, 6);
    const Bytes first_block(data.begin(), data.begin() + 20000);
    // Puts the same two intact entries behind the one to be broken, so each case also shows that
    // the walk finds its way back and takes nothing from them.
    auto archive_of = [](TestEntry first) {
        TestArchive archive;
        archive.entries = {std::move(first), stored_entry("NEXT.TXT", word_text(200, 8), JUNE),
                           stored_entry("LAST.TXT", bytes_of("last\n"), MARCH)};
        return archive;
    };
    const TestArchive two_blocks = archive_of(stored_entry("TWOBLK.BIN", data, MARCH));
    const Bytes good = build_archive(two_blocks);
    const std::vector<size_t> at = entry_offsets(two_blocks);
    // TWOBLK.BIN: name 10 bytes, blocks of 20000 and 5000 bytes.
    const size_t block2 = at[0] + 11 + 3 + 20000;
    // The terminator takes 2 bytes and the trailer 12. With those 14 erased, NEXT.TXT's first
    // bytes 08 4E 45 are read as a block header: length 0x4E08, or 19976, is within the limit, but
    // method 0x45 is not.
    const size_t terminator = block2 + 3 + 5000;
    const TestArchive refused_first = archive_of(entry_of(
        "HOLE.TXT", {refused, stored_block(bytes_of("abc")), stored_block(bytes_of("def"))}, JUNE));
    const std::vector<size_t> rt = entry_offsets(refused_first);
    // HOLE.TXT has an 8-byte name, so its blocks start at +9. Each of the first two takes a 3-byte
    // header and 3 bytes of payload, which puts the third header at +21.
    const size_t hole_block3 = rt[0] + 9 + 6 + 6;  // after the refused block and "abc"
    const TestArchive refused_only =
        archive_of(entry_of("HOLE.TXT", {refused, stored_block(bytes_of("abc"))}, JUNE));
    const std::vector<size_t> ro = entry_offsets(refused_only);
    // The header at +15, behind the refused block. Breaking it leaves no decoded block in front,
    // so the whole entry becomes a range.
    const size_t hole_block2 = ro[0] + 9 + 6;

    // The cases break the structure in different places: 0x4E21 is 20001, one over the block
    // limit, and a cut 7 bytes past the terminator's start leaves 5 of the trailer's 12 bytes.
    // With 50 bytes lost, the second block still claims 5000 and so runs over the 14 bytes of
    // terminator and trailer and 36 bytes into NEXT.TXT.
    struct Case {
        const char* label;
        Bytes bytes;
        std::vector<std::string> findings;
        std::vector<Bytes> partial;  // the bytes kept of each partial entry
    } cases[] = {
        {"a second block with a method out of range", with_overwritten(good, block2 + 2, {7}),
         {partial_at("TWOBLK.BIN", at[0], block2), range_at(block2, at[1], DAMAGE_NO_ENTRY),
          entry_at("NEXT.TXT", at[1], at[2]), entry_at("LAST.TXT", at[2], at[3])},
         {first_block}},
        {"a second block longer than 20000 bytes", with_overwritten(good, block2, {0x21, 0x4E}),
         {partial_at("TWOBLK.BIN", at[0], block2), range_at(block2, at[1], DAMAGE_NO_ENTRY),
          entry_at("NEXT.TXT", at[1], at[2]), entry_at("LAST.TXT", at[2], at[3])},
         {first_block}},
        {"cut inside the second block", Bytes(good.begin(), good.begin() + block2 + 100),
         {mismatch(uint32_t(good.size()), block2 + 100), partial_at("TWOBLK.BIN", at[0], block2),
          range_at(block2, block2 + 100, DAMAGE_CUT_SHORT)},
         {first_block}},
        {"cut inside the trailer", Bytes(good.begin(), good.begin() + terminator + 7),
         {mismatch(uint32_t(good.size()), terminator + 7), partial_at("TWOBLK.BIN", at[0], terminator),
          range_at(terminator, terminator + 7, DAMAGE_CUT_SHORT)},
         {data}},
        // The next entry's name length and name read as a block header out of the limits.
        {"its terminator and trailer lost", with_erased(good, terminator, 14),
         {mismatch(uint32_t(good.size()), good.size() - 14), partial_at("TWOBLK.BIN", at[0], terminator),
          entry_at("NEXT.TXT", at[1] - 14, at[2] - 14), entry_at("LAST.TXT", at[2] - 14, at[3] - 14)},
         {data}},
        // The second block runs on over the trailer into NEXT.TXT, which verifies: no partial.
        {"bytes lost from its last block", with_erased(good, block2 + 1000, 50),
         {mismatch(uint32_t(good.size()), good.size() - 50), range_at(at[0], at[1] - 50, DAMAGE_NO_ENTRY),
          entry_at("NEXT.TXT", at[1] - 50, at[2] - 50), entry_at("LAST.TXT", at[2] - 50, at[3] - 50)},
         {}},
        {"a block refused before a block that decodes",
         with_overwritten(build_archive(refused_first), hole_block3 + 2, {9}),
         {partial_at("HOLE.TXT", rt[0], hole_block3), range_at(hole_block3, rt[1], DAMAGE_NO_ENTRY),
          entry_at("NEXT.TXT", rt[1], rt[2]), entry_at("LAST.TXT", rt[2], rt[3])},
         {bytes_of("abc")}},
        {"only a refused block before the break",
         with_overwritten(build_archive(refused_only), hole_block2 + 2, {9}),
         {range_at(ro[0], ro[1], DAMAGE_NO_ENTRY), entry_at("NEXT.TXT", ro[1], ro[2]),
          entry_at("LAST.TXT", ro[2], ro[3])},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Salvaged salvaged = salvage(c.bytes);
        EXPECT_EQ(salvaged.status, STATUS_OK);
        EXPECT_EQ(salvaged.findings, c.findings);
        // Compared in every case: an empty list requires that no partial entry was reported.
        EXPECT_EQ(salvaged.partial, c.partial);
    }
}

// An archive stored as an entry, one byte of it changed: the outer entry's structure is whole,
// so it is a damaged entry and the entries of the archive inside it are not the outer one's.
TEST_F(Salvage, AnArchiveInsideADamagedEntryStaysInside) {
    // The inner entries are intact apart from one byte of the first, so a search started inside
    // the outer entry could find IN2.TXT and IN3.BIN. That they are missing from the findings is
    // the point of the test.
    TestArchive inner;
    inner.entries = {stored_entry("IN1.BIN", pattern_bytes(9000, 11), JUNE),
                     entry_of("IN2.TXT", {lzw_block(word_text(9000, 12))}, MARCH),
                     stored_entry("IN3.BIN", pattern_bytes(12000, 13), LEAP_DAY)};
    const Bytes inner_bytes = build_archive(inner);
    TestArchive outer;
    outer.entries = {stored_entry("BEFORE.TXT", bytes_of("before\n"), MARCH),
                     stored_entry("INNER.ULB", inner_bytes, JUNE),
                     stored_entry("AFTER.TXT", bytes_of("after\n"), MARCH)};
    const std::vector<size_t> at = entry_offsets(outer);
    const std::vector<size_t> in = entry_offsets(inner);
    // A byte of IN1.BIN's data, inside INNER.ULB's first block (its name is 9 bytes).
    const size_t changed = at[1] + 1 + 9 + 3 + in[0] + 100;
    Bytes bytes = build_archive(outer);
    bytes[changed] ^= 0x20;
    Salvaged salvaged = salvage(bytes);
    EXPECT_EQ(salvaged.status, STATUS_OK);
    EXPECT_EQ(salvaged.findings, (std::vector<std::string>{entry_at("BEFORE.TXT", at[0], at[1]),
                                                           damaged_at("INNER.ULB", at[1], at[2]),
                                                           entry_at("AFTER.TXT", at[2], at[3])}));
    Bytes changed_inner = inner_bytes;
    // Takes away the outer name and first block header to get back to inner offset 104. This holds
    // only while the byte lies in the outer entry's first block, since each further block would
    // add another 3 bytes.
    changed_inner[changed - (at[1] + 1 + 9 + 3)] ^= 0x20;
    EXPECT_EQ(salvaged.damaged, std::vector<Bytes>{changed_inner});
}

TEST_F(Salvage, GluedArchivesBothComeBackWithTheSecondHeaderSkipped) {
    TestArchive first = four_entries();
    TestArchive second;
    second.entries.push_back(stored_entry("SECOND.TXT", word_text(700, 9), JUNE));
    second.entries.push_back(entry_of("THIRD.TXT", {lzw_block(word_text(3000, 10))}, LEAP_DAY));
    Bytes a = build_archive(first);
    Bytes b = build_archive(second);
    Bytes glued = with_inserted(a, a.size(), b);
    std::vector<size_t> at = entry_offsets(first);
    std::vector<size_t> bt = entry_offsets(second);
    // Where the second archive begins. Its own offsets count from its header, so each is shifted
    // by base; its first entry is at 4, right behind the range that covers the header.
    size_t base = a.size();
    Salvaged salvaged = salvage(glued);
    EXPECT_EQ(salvaged.status, STATUS_OK);
    EXPECT_EQ(salvaged.findings,
              (std::vector<std::string>{
                  mismatch(uint32_t(a.size()), glued.size()), entry_at("STORED.BIN", at[0], at[1]),
                  entry_at("WORDS.TXT", at[1], at[2]), entry_at("PAIRS.TXT", at[2], at[3]),
                  entry_at("LAST.DAT", at[3], at[4]), range_at(base, base + 4, DAMAGE_ARCHIVE_HEADER),
                  entry_at("SECOND.TXT", base + bt[0], base + bt[1]),
                  entry_at("THIRD.TXT", base + bt[1], base + bt[2])}));
    // Entries of both archives are expected in file order, as if they were one archive.
    std::vector<TestEntry> all = first.entries;
    all.insert(all.end(), second.entries.begin(), second.entries.end());
    expect_recovered(salvaged, all);
}

TEST_F(Salvage, SeveralDamagesAtOnce) {
    TestArchive archive = four_entries();
    std::vector<size_t> at = entry_offsets(archive);
    const std::vector<TestEntry>& e = archive.entries;
    Bytes bytes = build_archive(archive);
    // The lowest bit of the little-endian length, so the expected claim is the original size,
    // at[4], with bit 0 flipped.
    bytes[0] ^= 1;                                                      // archive_length
    // The order of the edits matters: the overwrite keeps all offsets, the insertion then moves
    // what follows at[2] by 300, and the cut has to count those 300 in.
    bytes = with_overwritten(bytes, at[0] + 14 + 100, Bytes(512, 0));   // STORED.BIN's payload
    bytes = with_inserted(bytes, at[2], pattern_bytes(300, 3));        // before PAIRS.TXT
    // Leaves 10 bytes of LAST.DAT: the name length, the 8-byte name and one byte of a block
    // header. No block is complete, so it comes back as a range cut short and not as a partial
    // entry.
    bytes.resize(at[3] + 300 + 10);                                     // inside LAST.DAT
    Salvaged salvaged = salvage(bytes);
    EXPECT_EQ(salvaged.status, STATUS_OK);
    EXPECT_EQ(salvaged.findings,
              (std::vector<std::string>{
                  mismatch(uint32_t(at[4]) ^ 1, bytes.size()), damaged_at("STORED.BIN", at[0], at[1]),
                  entry_at("WORDS.TXT", at[1], at[2]), range_at(at[2], at[2] + 300, DAMAGE_NO_ENTRY),
                  entry_at("PAIRS.TXT", at[2] + 300, at[3] + 300),
                  range_at(at[3] + 300, at[3] + 310, DAMAGE_CUT_SHORT)}));
    expect_recovered(salvaged, {e[1], e[2]});
}

// The walk's window is smaller than this archive: entries and a damage straddle its moves.
TEST_F(Salvage, ArchiveLargerThanTheWindow) {
    TestArchive archive;
    // Three entries of 1500000 bytes, 75 blocks each, with a seed of their own so that data taken
    // from the wrong entry would not compare equal.
    for (uint32_t i = 0; i < 3; ++i) {
        archive.entries.push_back(
            stored_entry("PART" + std::to_string(i) + ".BIN", pattern_bytes(1500000, 20 + i), MARCH));
    }
    std::vector<size_t> at = entry_offsets(archive);
    // PART1.BIN's block 40 header: name 9 bytes, blocks of 20003 bytes.
    size_t block40 = at[1] + 10 + 40 * 20003;
    Bytes bytes = with_overwritten(build_archive(archive), block40 - 200, Bytes(512, 0));
    Salvaged salvaged = salvage(bytes);
    EXPECT_EQ(salvaged.status, STATUS_OK);
    EXPECT_EQ(salvaged.findings,
              (std::vector<std::string>{entry_at("PART0.BIN", at[0], at[1]),
                                        damaged_at("PART1.BIN", at[1], block40 + 14),
                                        range_at(block40 + 14, at[2], DAMAGE_NO_ENTRY),
                                        entry_at("PART2.BIN", at[2], at[3])}));
    expect_recovered(salvaged, {archive.entries[0], archive.entries[2]});
    ASSERT_EQ(salvaged.damaged.size(), 1u);
    // Blocks 0 to 39 all count in full, 800000 bytes: the 200 zeros at the end of the last one are
    // stored data like any other and decode.
    EXPECT_EQ(salvaged.damaged[0].size(), 40u * 20000);
}

// At an entry boundary the container's rules hold, as for the plain reader; only an entry
// without blocks, which proves nothing by its zero size and checksum, must look like a
// writer's. A search finds only entries with a name a writer stores (raw names too, control
// bytes and all, but no NUL or separator) and a real date.
TEST_F(Salvage, EntriesWithoutBlocksAndEntriesFoundBySearch) {
    TestEntry good = stored_entry("GOOD.TXT", word_text(500, 4), JUNE);
    // An entry without blocks sums to size 0 and checksum 0, so the trailer matches whatever the
    // name and date are; those two are what the cases vary.
    auto empty = [](const std::string& name, uint32_t date_time) {
        TestEntry entry = entry_of(name, {}, date_time);
        return entry;
    };
    struct Case {
        const char* label;
        std::vector<TestEntry> entries;
        // 20 bytes of 0xEE, where used. Read as a name length, 0xEE is 238, over the limit of 14,
        // so no entry begins at the boundary and the one behind has to be found by a search, under
        // its stricter rules.
        Bytes before;   // inserted after the header
        bool kept;      // the first entry comes back
    } cases[] = {
        {"an empty entry with a name and a date", {empty("EMPTY", MARCH), good}, {}, true},
        {"an empty entry without a name", {empty("", MARCH), good}, {}, false},
        {"an empty entry dated 0", {empty("NODATE", 0), good}, {}, false},
        // Any name the writer stores with --raw-names.
        {"an empty entry with a control byte in its name", {empty("A\x1b" "B", MARCH), good}, {}, true},
        {"an entry dated 0 at a boundary", {stored_entry("ZERO.DAT", bytes_of("x"), 0), good}, {}, true},
        {"an entry without a name at a boundary", {stored_entry("", bytes_of("x"), MARCH), good}, {}, true},
        {"an entry dated 0 after damage", {stored_entry("ZERO.DAT", bytes_of("x"), 0), good},
         Bytes(20, 0xEE), false},
        {"an entry dated 30 February after damage",
         {stored_entry("FEB.DAT", bytes_of("x"), dos_date_time(1993, 2, 30, 1, 2, 4)), good},
         Bytes(20, 0xEE), false},
        {"an entry with a name and a date after damage",
         {stored_entry("OK.DAT", bytes_of("x"), LEAP_DAY), good}, Bytes(20, 0xEE), true},
        {"an entry named with a line feed after damage",
         {stored_entry("nl\nx", bytes_of("x"), LEAP_DAY), good}, Bytes(20, 0xEE), true},
        {"an entry named with escape and delete after damage",
         {stored_entry("\x1b[0m\x7f", bytes_of("x"), LEAP_DAY), good}, Bytes(20, 0xEE), true},
        {"an entry whose name holds a NUL after damage",
         {stored_entry(std::string("A\0B", 3), bytes_of("x"), LEAP_DAY), good}, Bytes(20, 0xEE), false},
        {"an entry whose name holds a slash after damage",
         {stored_entry("A/B", bytes_of("x"), LEAP_DAY), good}, Bytes(20, 0xEE), false},
        {"an entry whose name holds a backslash after damage",
         {stored_entry("A\\B", bytes_of("x"), LEAP_DAY), good}, Bytes(20, 0xEE), false},
        {"an entry whose name holds a colon after damage",
         {stored_entry("A:B", bytes_of("x"), LEAP_DAY), good}, Bytes(20, 0xEE), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestArchive archive;
        archive.entries = c.entries;
        std::vector<size_t> at = entry_offsets(archive);
        size_t shift = c.before.size();
        Bytes bytes = with_inserted(build_archive(archive), 4, c.before);
        // Sets archive_length to the new size, so that no mismatch comes before the expected
        // findings. Two bytes are enough: these files stay far below 65536 bytes, and the upper
        // two are already 0.
        bytes[0] = static_cast<uint8_t>(bytes.size());
        bytes[1] = static_cast<uint8_t>(bytes.size() >> 8);
        Salvaged salvaged = salvage(bytes);
        std::vector<std::string> expected;
        std::string first_name = c.entries[0].name;
        // There are three outcomes: the entry at its place, the inserted bytes as a range with the
        // entry behind it, or, when the entry is not accepted, one range from the header up to
        // GOOD.TXT that takes in the inserted bytes and the entry together.
        if (c.kept && shift == 0) {
            expected.push_back(entry_at(first_name, at[0], at[1]));
        } else if (c.kept) {
            expected.push_back(range_at(4, 4 + shift, DAMAGE_NO_ENTRY));
            expected.push_back(entry_at(first_name, at[0] + shift, at[1] + shift));
        } else {
            expected.push_back(range_at(4, at[1] + shift, DAMAGE_NO_ENTRY));
        }
        // GOOD.TXT must come back in all cases, so an entry that is turned down costs nothing
        // behind it.
        expected.push_back(entry_at("GOOD.TXT", at[1] + shift, at[2] + shift));
        EXPECT_EQ(salvaged.findings, expected);
    }
}

// Zeros fail at the name length and random bytes somewhere in the structure: no entry, and
// no damaged entry either, in any of these files.
TEST_F(Salvage, RunsOfZerosOrRandomBytesYieldNoEntries) {
    // Puts a correct header in front, so that a range is the only finding to expect. The size is
    // taken with the header included: 512 + 4 = 516, stored as 04 02 00 00.
    auto with_header = [](const Bytes& run) {
        Bytes bytes = with_inserted(run, 0, Bytes(4, 0));
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bytes.size() >> (8 * i));
        return bytes;
    };
    // Without a header of its own the first four zeros are read as one, claiming length 0; the
    // remaining 508 bytes are the range.
    Salvaged zeros = salvage(Bytes(512, 0));
    EXPECT_EQ(zeros.findings,
              (std::vector<std::string>{mismatch(0, 512), range_at(4, 512, DAMAGE_NO_ENTRY)}));
    Salvaged zeros_after_header = salvage(with_header(Bytes(512, 0)));
    EXPECT_EQ(zeros_after_header.findings,
              (std::vector<std::string>{range_at(4, 516, DAMAGE_NO_ENTRY)}));
    // The seeds are fixed, so the same 300 runs are tried each time. The comparison is fatal and
    // names the seed, so one bad run ends the test and can be repeated alone.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        Bytes run = pattern_bytes(512, seed);
        Salvaged alone = salvage(with_header(run));
        ASSERT_EQ(alone.findings, (std::vector<std::string>{range_at(4, 516, DAMAGE_NO_ENTRY)}))
            << "seed " << seed;
    }
}

TEST_F(Salvage, FilesThatHoldNoArchiveAreRefused) {
    std::string path = directory_ + "/short.ulb";
    // One byte short of a header: with a fourth byte of 0 this would be an archive of length 4
    // without entries.
    ASSERT_TRUE(write_file(path, Bytes{4, 0, 0}));
    FileHandle file = platform_open_read(path.c_str());
    UlbSalvage walk;
    // The refusal comes from the start itself, before any step of the walk, and leaves its
    // explanation in the walk's fault.
    EXPECT_EQ(salvage_walk_start_file(&walk, file, decoder_, window_.data()), ERR_READ_ARCHIVE);
    EXPECT_STREQ(walk.fault.what, "the archive ends inside its 4-byte header");
    platform_close(file);

    // Opening a directory for reading is expected to succeed here, so it is the start of the walk
    // that has to refuse it, with a different code than for a file that is too short.
    FileHandle directory = platform_open_read(directory_.c_str());
    ASSERT_NE(directory, NO_FILE);
    EXPECT_EQ(salvage_walk_start_file(&walk, directory, decoder_, window_.data()), ERR_OPEN_ARCHIVE);
    platform_close(directory);
}

}  // namespace
