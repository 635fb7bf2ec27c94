// The reader keeps all its state in the caller's UlbReader: two readers on two archives in one
// process, stepped in turn, each see exactly their own archive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "codec/lzw.h"
#include "run_program.h"
#include "ulb/read/reader.h"

namespace {

// Two readers, each bundled with its own decoder memory and list of results, are advanced by turns
// of one entry. A step finds the next entry, decodes it through a callback that gathers the bytes
// in a record like this one, and then judges its size and checksum. Afterwards each list is
// compared with the archive it was built from, so state shared between the readers would show as
// wrong names, bytes or verdicts.
struct Seen {
    std::string name;
    Bytes bytes;
    bool valid;
};

// Appends, so an entry delivered in several calls ends up whole and in order. The context must be
// the Seen that step passes to ulb_decode_entry.
status_code collect(void* context, const uint8_t* bytes, uint16_t length) {
    auto* seen = static_cast<Seen*>(context);
    seen->bytes.insert(seen->bytes.end(), bytes, bytes + length);
    return STATUS_OK;
}

struct OpenReader {
    UlbReader reader;
    // One allocation for two block buffers and the LZW dictionary behind them. It must be declared
    // before decoder, whose initializer takes pointers into it, because members are initialized in
    // order of declaration.
    std::unique_ptr<uint8_t[]> memory =
        std::make_unique<uint8_t[]>(2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE);
    UlbDecoder decoder{memory.get(), memory.get() + BLOCK_BUFFER_SIZE,
                       memory.get() + 2 * BLOCK_BUFFER_SIZE};
    std::vector<Seen> seen;
    bool done = false;

    // One entry further; false once the archive is done or failed.
    bool step() {
        bool found = false;
        if (ulb_next_entry(&reader, &found) != STATUS_OK || !found) return false;
        Seen entry{reinterpret_cast<const char*>(reader.entry.name), {}, false};
        // A failed decode drops the entry without adding it to seen, so the test notices it as a
        // wrong count.
        if (ulb_decode_entry(&reader, decoder, collect, &entry) != STATUS_OK) return false;
        // Judged only now, from the entry as decoding has left it.
        entry.valid = ulb_size_matches(reader.entry) && ulb_checksum_matches(reader.entry);
        seen.push_back(std::move(entry));
        return true;
    }
};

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
    // Spoils the checksum of B alone. Its bytes must still be delivered and the walk go on to C;
    // only the verdict turns false.
    second.entries[1].trailer->entry_checksum += 1;
    ASSERT_TRUE(write_file(dir + "/first.ulb", build_archive(first)));
    ASSERT_TRUE(write_file(dir + "/second.ulb", build_archive(second)));

    OpenReader a, b;
    ASSERT_EQ(ulb_open_path(&a.reader, (dir + "/first.ulb").c_str(), 0), STATUS_OK);
    ASSERT_EQ(ulb_open_path(&b.reader, (dir + "/second.ulb").c_str(), 0), STATUS_OK);
    bool a_going = true, b_going = true;
    // The first archive has two entries and the second three, so in the third round a finds its
    // end while b still reads C, and b stops in the fourth.
    while (a_going || b_going) {
        if (a_going) a_going = a.step();
        if (b_going) b_going = b.step();
    }
    ulb_close(&a.reader);
    ulb_close(&b.reader);
    remove_tree(dir);

    for (const auto& [reader, archive] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
        // Guards the indexing below: a reader that stopped early ends the test here.
        ASSERT_EQ(reader->seen.size(), archive->entries.size());
        for (size_t i = 0; i < archive->entries.size(); ++i) {
            const TestEntry& built = archive->entries[i];
            EXPECT_EQ(reader->seen[i].name, built.name);
            EXPECT_TRUE(reader->seen[i].bytes == concatenated(built.blocks)) << built.name;
            EXPECT_EQ(reader->seen[i].valid, !(archive == &second && i == 1)) << built.name;
        }
    }
}

}  // namespace
