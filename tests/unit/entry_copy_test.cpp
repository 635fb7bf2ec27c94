// Copying entries as they stand (what an update does with the entries it keeps): the reader
// hands the writer each entry's bytes, header to trailer, checking the structure as it walks
// it; a fault of the archive stops both with the reader's words, and the progress function can
// stop the copy.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "ulb.h"

namespace {

struct Copied {
    int status;             // of the first copy that failed, or ULB_OK
    std::string error;      // the writer's words then
    std::string reader_error;
    Bytes archive;          // the finished copy, when every entry was copied
    std::vector<ulb_entry> entries;  // as the reader tells them after each copy
};

int stop_at_once(void*, uint64_t, uint64_t) { return 1; }

Copied copy_all(const Bytes& source, bool salvage, ulb_progress_fn progress = nullptr) {
    Copied copied{ULB_OK, "", "", {}, {}};
    ulb_reader* reader = ulb_reader_new();
    ulb_writer* writer = ulb_writer_new();
    ulb_reader_set_salvage(reader, salvage ? 1 : 0);
    ulb_writer_set_progress_fn(writer, progress, nullptr);
    EXPECT_EQ(ulb_reader_open_memory(reader, source.data(), source.size()), ULB_OK);
    EXPECT_EQ(ulb_writer_open_memory(writer), ULB_OK);
    const ulb_entry* entry = nullptr;
    int status;
    while ((status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        if (entry->kind != ULB_KIND_ENTRY) continue;
        if ((status = ulb_writer_copy_entry(writer, reader)) != ULB_OK) break;
        copied.entries.push_back(*entry);
    }
    if (status == ULB_END) {
        EXPECT_EQ(ulb_writer_finish(writer), ULB_OK);
        const void* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(ulb_writer_memory(writer, &data, &size), ULB_OK);
        copied.archive.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    } else {
        copied.status = status;
        copied.error = ulb_writer_error(writer);
        copied.reader_error = ulb_reader_error(reader);
        // Both stay stopped.
        EXPECT_EQ(ulb_writer_finish(writer), status);
    }
    ulb_writer_free(writer);
    ulb_reader_free(reader);
    return copied;
}

TestArchive archive_of(std::vector<TestEntry> entries) {
    TestArchive archive;
    archive.entries = std::move(entries);
    return archive;
}

TestArchive three_entries() {
    uint32_t when = dos_date_time(1994, 6, 1, 12, 30, 10);
    return archive_of({
        stored_entry("STORED.TXT", word_text(45000, 1), when),
        entry_of("CODED.TXT", {lzw_block(word_text(20000, 2)), pairs_block(word_text(9000, 3))}, when),
        stored_entry("EMPTY", {}, when),
    });
}

TEST(EntryCopy, GivesTheEntriesByteForByteAndEndsEachAsASkipWould) {
    Bytes source = build_archive(three_entries());
    for (bool salvage : {false, true}) {
        Copied copied = copy_all(source, salvage);
        ASSERT_EQ(copied.status, ULB_OK) << copied.error;
        EXPECT_TRUE(copied.archive == source) << "salvage " << salvage;
        ASSERT_EQ(copied.entries.size(), 3u);
        std::vector<size_t> offsets = entry_offsets(three_entries());
        for (size_t i = 0; i < 3; ++i) {
            const ulb_entry& entry = copied.entries[i];
            EXPECT_EQ(entry.offset, offsets[i]) << i;
            EXPECT_EQ(entry.length, offsets[i + 1] - offsets[i]) << i;
            EXPECT_EQ(entry.dos_date_time, dos_date_time(1994, 6, 1, 12, 30, 10)) << i;
        }
        EXPECT_EQ(copied.entries[0].size, 45000u);
        EXPECT_EQ(copied.entries[1].blocks, 2u);
        // Copied, not decoded; salvage proves every entry by decoding it.
        EXPECT_EQ(copied.entries[1].valid, salvage ? 1 : -1);
    }
}

TEST(EntryCopy, AFaultOfTheArchiveStopsTheWriterInTheReadersWords) {
    struct Case {
        const char* label;
        int status;
        const char* what;  // in the words of both
        TestArchive archive;
    };
    uint32_t when = dos_date_time(2001, 2, 3, 4, 5, 6);
    TestBlock bad_method = stored_block(word_text(100, 4));
    bad_method.method = 9;
    TestEntry cut_trailer = stored_entry("CUT", word_text(300, 5), when);
    cut_trailer.trailer_bytes = 5;
    TestBlock overlong = stored_block(word_text(100, 6));
    overlong.stored_length = 30000;
    const Case cases[] = {
        {"a block method the format lacks", ULB_E_FORMAT, "block method 9 is not 0, 1 or 2",
         archive_of({stored_entry("GOOD", word_text(500, 7), when),
                     entry_of("BAD", {stored_block(word_text(50, 8)), bad_method}, when)})},
        {"the archive ends inside a trailer", ULB_E_TRUNCATED, "inside an entry's trailer",
         archive_of({cut_trailer})},
        {"a block length over 20000", ULB_E_FORMAT, "block length 30000 is over 20000",
         archive_of({entry_of("LONG", {overlong}, when)})},
    };
    for (const Case& c : cases) {
        Copied copied = copy_all(build_archive(c.archive), false);
        EXPECT_EQ(copied.status, c.status) << c.label;
        EXPECT_EQ(copied.error, copied.reader_error) << c.label;
        EXPECT_NE(copied.error.find(c.what), std::string::npos) << c.label << ": " << copied.error;
    }
}

TEST(EntryCopy, TheProgressFunctionStopsIt) {
    Copied copied = copy_all(build_archive(three_entries()), false, stop_at_once);
    EXPECT_EQ(copied.status, ULB_E_CANCELED);
    EXPECT_TRUE(copied.entries.empty());
}

}  // namespace
