// The reader keeps all its state in the caller's UlbReader: two readers on two archives in one
// process, stepped in turn, each see exactly their own archive. A block decodes to at most what
// the reader was opened to take: MAX_BLOCK_LENGTH bytes, or all of out_block for the classic
// extractor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "codec/lzw.h"
#include "codec_state.h"
#include "pair_chain.h"
#include "run_program.h"
#include "ulb/read/reader.h"

namespace {

// Reads small built archives back through the streaming reader and compares names, bytes and
// checks with what was put in. OpenReader bundles a reader with its own decoding memory, and its
// step drives one entry through the fixed order of finding it, decoding it through collect and
// then judging its size and checksum. The first test interleaves two such readers, so state shared
// between them would show up as wrong bytes. The second opens the same archive with and without
// the classic flag to pin down the longest block each mode accepts.
struct Seen {
    std::string name;
    Bytes bytes;
    bool valid;
};

// Sink for archive_decode_entry, with context pointing at the Seen being filled. It appends rather
// than assigns, because an entry may arrive in several pieces: ONE.TXT has two blocks.
status_code collect(void* context, const uint8_t* bytes, uint16_t length) {
    auto* seen = static_cast<Seen*>(context);
    seen->bytes.insert(seen->bytes.end(), bytes, bytes + length);
    return STATUS_OK;
}

// Members are initialised in the order they are declared, so memory must stay above decoder, which
// takes pointers into it. The reader itself holds nothing usable until archive_open_path has
// succeeded on it.
struct OpenReader {
    UlbReader reader;
    std::unique_ptr<uint8_t[]> memory =
        std::make_unique<uint8_t[]>(2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE);
    // One allocation is cut into two block buffers and the dictionary. With 20257-byte buffers
    // they start at 0, 20257 and 40514.
    UlbDecoder decoder{memory.get(), memory.get() + BLOCK_BUFFER_SIZE,
                       memory.get() + 2 * BLOCK_BUFFER_SIZE};
    std::vector<Seen> seen;
    bool done = false;

    // One entry further; false once the archive is done or failed.
    bool step() {
        bool found = false;
        // A fault and a normal end both give false here; a caller that must tell them apart looks
        // at reader.fault.status.
        if (archive_next_entry(&reader, &found) != STATUS_OK || !found) return false;
        Seen entry{reinterpret_cast<const char*>(reader.entry.name), {}, false};
        // An entry that fails while decoding is dropped, so seen holds only entries decoded to
        // their end.
        if (archive_decode_entry(&reader, decoder, collect, &entry) != STATUS_OK) return false;
        // The checks come after decoding, once the whole entry has gone through. A mismatch is
        // only recorded and does not stop the reader, so the entries behind it are still read.
        entry.valid = entry_size_matches(reader.entry) && entry_checksum_matches(reader.entry);
        seen.push_back(std::move(entry));
        return true;
    }
};

// Both archives mix LZW, pair and stored blocks in a different order, so the two readers are often
// in different codecs at the same step.
TEST(Reader, TwoReadersAtOnceKeepToTheirOwnArchives) {
    std::string dir = make_temp_dir();
    const uint32_t when = dos_date_time(1994, 3, 5, 14, 7, 30);
    TestArchive first;
    first.entries = {entry_of("ONE.TXT", {lzw_block(word_text(15000, 1)), pairs_block(word_text(9000, 2))}, when),
                     stored_entry("TWO.BIN", pattern_bytes(50000, 3), when)};
    TestArchive second;
    second.entries = {entry_of("A", {pairs_block(word_text(20000, 4))}, when),
                      entry_of("B", {lzw_block(word_text(20000, 5))}, when),
                      stored_entry("C", bytes_of("c\n"), when)};
    // Only the trailer changes, so B still decodes to the right bytes and must come out as not
    // valid, with C read after it.
    second.entries[1].trailer->entry_checksum += 1;
    ASSERT_TRUE(write_file(dir + "/first.ulb", build_archive(first)));
    ASSERT_TRUE(write_file(dir + "/second.ulb", build_archive(second)));

    OpenReader a, b;
    ASSERT_EQ(archive_open_path(&a.reader, (dir + "/first.ulb").c_str(), 0), STATUS_OK);
    ASSERT_EQ(archive_open_path(&b.reader, (dir + "/second.ulb").c_str(), 0), STATUS_OK);
    bool a_going = true, b_going = true;
    // Each round moves each unfinished reader by one entry. With three entries apiece, the fourth
    // step returns false and ends that reader's turn.
    while (a_going || b_going) {
        if (a_going) a_going = a.step();
        if (b_going) b_going = b.step();
    }
    archive_close(&a.reader);
    archive_close(&b.reader);
    remove_tree(dir);

    // The comparison can wait until the readers are closed and the files removed, because Seen
    // owns copies of the names and bytes.
    for (const auto& [reader, archive] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
        // A reader that stopped early on a fault has too few entries; asserting the count catches
        // that and keeps the indexing below in range.
        ASSERT_EQ(reader->seen.size(), archive->entries.size());
        for (size_t i = 0; i < archive->entries.size(); ++i) {
            const TestEntry& built = archive->entries[i];
            EXPECT_EQ(reader->seen[i].name, built.name);
            EXPECT_TRUE(reader->seen[i].bytes == concatenated(built.blocks)) << built.name;
            // The one entry expected to fail its check is index 1 of the second archive.
            EXPECT_EQ(reader->seen[i].valid, !(archive == &second && i == 1)) << built.name;
        }
    }
}

// A long block, then a stored one, read by readers that take MAX_BLOCK_LENGTH decoded bytes a
// block (flags 0) and all of out_block (ULB_OPEN_CLASSIC_BLOCKS).
TEST(Reader, ABlockDecodesToNoMoreThanTheReaderTakes) {
    const auto long_pairs = [](size_t length) {
        Bytes data = long_pair_data(length);
        return TestBlock{METHOD_PAIRS, one_pass_block(data, 0x80, 'a', 'b'), std::nullopt, data};
    };
    // An LZW stream of 229 bytes that fills out_block to its last byte.
    const std::optional<Bytes> lzw =
        read_file(std::string(ULBE_SOURCE_DIR) + "/fuzz/corpus/fuzz_lzw_decode/good-fills-out-block");
    ASSERT_TRUE(lzw.has_value());
    // The codec's own output becomes the expected text of the LZW case, so that case tests how the
    // reader handles the length, not whether the codec is right.
    Bytes lzw_out(BLOCK_BUFFER_SIZE);
    ASSERT_EQ(lzw_decode_block(test_lzw_dictionary(), lzw_out.data(), lzw->data(),
                               static_cast<uint16_t>(lzw->size())),
              BLOCK_BUFFER_SIZE);
    // The pair cases stand on both sides of the limit, at 20000 and 20001 bytes, and at the full
    // 20257 of the buffer. A null refusal means that both kinds of reader accept the block.
    const struct {
        const char* label;
        TestBlock block;
        const char* refusal;  // of the reader that takes MAX_BLOCK_LENGTH; nullptr: read
    } cases[] = {
        {"stored, 20000 bytes", stored_block(pattern_bytes(MAX_BLOCK_LENGTH, 1)), nullptr},
        {"pairs to 20000 bytes", long_pairs(MAX_BLOCK_LENGTH), nullptr},
        {"pairs to 20001 bytes", long_pairs(MAX_BLOCK_LENGTH + 1),
         "a pair-substitution block decodes to 20001 bytes, over 20000"},
        {"pairs to 20257 bytes", long_pairs(BLOCK_BUFFER_SIZE),
         "a pair-substitution block decodes to 20257 bytes, over 20000"},
        {"LZW to 20257 bytes", TestBlock{METHOD_LZW, *lzw, std::nullopt, lzw_out},
         "an LZW block decodes to 20257 bytes, over 20000"},
    };
    const std::string dir = make_temp_dir();
    const std::string path = dir + "/long.ulb";
    const uint32_t when = dos_date_time(1994, 3, 5, 14, 7, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The encoded payload must itself be within the limit, so that a refusal can only come
        // from the decoded length.
        ASSERT_LE(c.block.payload.size(), MAX_BLOCK_LENGTH);
        TestArchive archive;
        archive.entries = {entry_of("LONG", {c.block}, when), stored_entry("NEXT", bytes_of("next"), when)};
        ASSERT_TRUE(write_file(path, build_archive(archive)));
        for (uint32_t flags : {uint32_t{0}, ULB_OPEN_CLASSIC_BLOCKS}) {
            // For the 20001-byte case this is true with flags 0 and false with the classic flag,
            // so one archive shows both outcomes.
            const bool refused = flags == 0 && c.refusal != nullptr;
            OpenReader open;
            ASSERT_EQ(archive_open_path(&open.reader, path.c_str(), flags), STATUS_OK);
            EXPECT_EQ(open.step(), !refused) << flags;
            if (refused) {
                EXPECT_EQ(open.reader.fault.status, ERR_FORMAT);
                // The fault points at offset 9, where the block begins, and not at the place where
                // decoding went over the limit.
                EXPECT_EQ(open.reader.fault.offset, 4u + 1 + 4);  // the block's header
                EXPECT_STREQ(open.reader.fault.what, c.refusal);
                EXPECT_FALSE(open.step()) << "the reader stays stopped";
            } else {
                // LONG is the first step, NEXT the second and the end of the archive the third.
                // Reading NEXT shows that a long block leaves the reader correctly placed for what
                // follows.
                ASSERT_EQ(open.seen.size(), 1u);
                EXPECT_TRUE(open.seen[0].bytes == c.block.decoded);
                EXPECT_TRUE(open.seen[0].valid);
                EXPECT_TRUE(open.step());
                EXPECT_FALSE(open.step()) << "the archive ends";
                EXPECT_EQ(open.reader.fault.status, STATUS_OK);
            }
            archive_close(&open.reader);
        }
    }
    remove_tree(dir);
}

}  // namespace
