// The parts of ulba mount that need no FUSE: the cache of decoded blocks, the views that
// present a range of a file as an archive, and the catalogue's names.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "archive_builder.h"
#include "run_program.h"
#include "ulba/mount/archive_view.h"
#include "ulba/mount/block_cache.h"
#include "ulba/mount/catalogue.h"
#include "ulba/mount/catalogue_walk.h"

namespace {

// Byte i holds first + i modulo 256. When first equals the place a piece starts at, each byte
// names its own place: piece(50, 150)[10] is 160. A copy taken from the wrong offset therefore
// shows up as a wrong value.
Bytes piece(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

TEST(MountCache, FindsThePieceThatHoldsAPlace) {
    BlockCache cache(uint64_t{16} << 20);
    // Entry 3: a whole block [0, 100), the end of a block [150, 200) after a seek into it, the
    // whole of that block [100, 200) later; entry 4 right after in the key order.
    cache.keep(3, 0, piece(100, 0).data(), 100);
    cache.keep(3, 150, piece(50, 150).data(), 50);
    // This piece overlaps the one kept just before it, and both end at 200. Keeping it must open
    // up the places from 100 to 149 without losing those from 150 on.
    cache.keep(3, 100, piece(100, 100).data(), 100);
    cache.keep(4, 0, piece(10, 7).data(), 10);
    struct Case {
        const char* label;
        uint32_t entry;
        uint64_t position;
        size_t size;
        size_t count;  // 0: a miss
        uint8_t first;
    } cases[] = {
        {"the start of an entry", 3, 0, 10, 10, 0},
        {"as far as the piece goes", 3, 90, 50, 10, 90},
        {"inside a block kept whole after its end was", 3, 120, 10, 10, 120},
        {"inside the end kept first", 3, 160, 100, 40, 160},
        {"past the last piece", 3, 200, 1, 0, 0},
        {"another entry's", 4, 5, 10, 5, 12},
        {"an entry with none", 5, 0, 1, 0, 0},
    };
    // A copy stops at the end of the piece it finds: 50 bytes asked for at 90 give only 10,
    // although the next piece starts at 100. The count is asserted first, so only bytes that were
    // filled in are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint8_t out[256] = {};
        ASSERT_EQ(cache.copy(c.entry, c.position, out, c.size), c.count);
        for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(c.first + i)) << i;
    }
}

TEST(MountCache, StaysWithinItsBoundDroppingWhatWasUsedLeast) {
    const uint64_t bound = 1 << 20;
    BlockCache cache(bound);
    // The bound is 1048576 bytes, so a shard's share is 65536. Three blocks of 20000 bytes fit in
    // it and a fourth does not, so the 200 keeps below force drops almost from the start.
    const Bytes block = piece(20000, 1);
    // One entry's blocks all go to one shard, whose share is a sixteenth of the bound.
    for (uint64_t i = 0; i < 200; ++i) {
        cache.keep(7, i * 20000, block.data(), block.size());
        // Block 0 is read after every second keep, so at most two newer blocks arrive between its
        // uses. With room for three, the least recently used block is then another one; dropping
        // by age alone would lose block 0 and fail here.
        if (i == 0 || i % 2 == 0) {
            uint8_t one;
            ASSERT_EQ(cache.copy(7, 0, &one, 1), 1u) << "the block read again and again stays " << i;
        }
        ASSERT_LE(cache.held(), bound);
    }
    uint8_t one;
    EXPECT_EQ(cache.copy(7, 199 * 20000, &one, 1), 1u);
    // Block 100 was not read after it was kept, and 99 newer blocks followed it into the same
    // shard.
    EXPECT_EQ(cache.copy(7, 100 * 20000, &one, 1), 0u);
    // These 64 blocks come to 1280000 bytes, more than the whole bound however the entries spread
    // over the shards.
    for (uint32_t entry = 0; entry < 64; ++entry) cache.keep(entry, 0, block.data(), block.size());
    EXPECT_LE(cache.held(), bound);
    // A cache too small for one block keeps none, and still answers.
    BlockCache tiny(4096);
    tiny.keep(1, 0, block.data(), block.size());
    EXPECT_EQ(tiny.held(), 0u);
    EXPECT_EQ(tiny.copy(1, 0, &one, 1), 0u);
}

// Each test gets its own file of 1000 patterned bytes, opened for reading only. If an assertion in
// SetUp fails, the test body is skipped but TearDown still runs, with fd perhaps still -1.
class MountView : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        file = pattern_bytes(1000, 9);
        ASSERT_TRUE(write_file(dir + "/f", file));
        fd = open((dir + "/f").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        close(fd);
        remove_tree(dir);
    }
    // Reads the way a user of ulb_io would, through the callback and its user pointer. The result
    // is cut to the count returned, so a short read shows in its length; an error gives empty
    // bytes, just as a read at the end does.
    Bytes read_view(const ArchiveView& view, uint64_t offset, size_t size) {
        ulb_io io = view_io(&view);
        Bytes out(size);
        int64_t n = io.read_at(io.user, offset, out.data(), size);
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }
    // The expected bytes, by place in the file and not in the view. Nothing checks the bounds:
    // from + count must not pass 1000.
    Bytes range(size_t from, size_t count) { return Bytes(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(from + count)); }
    std::string dir;
    Bytes file;
    int fd = -1;
};

TEST_F(MountView, PresentsARangeBehindTheHeaderAndEndMadeForIt) {
    const ArchiveView plain = plain_view(fd, 100, 300);
    const ArchiveView headed = headed_view(fd, 100, 300);
    const ArchiveView partial = partial_entry_view(fd, 100, 300, 0x01020304);
    auto with = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The 14 bytes made after the range. The value given to partial_entry_view, 0x01020304, stands
    // in bytes 2 to 5, lowest byte first.
    const Bytes partial_end = {0, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // The length in a made header counts the header itself: 4 + 300 is 304, or 0x0130, stored low
    // byte first. A partial entry adds its 14 end bytes, giving 318, or 0x013e. Some cases cross
    // from made bytes into file bytes, which a single read must join.
    struct Case {
        const char* label;
        const ArchiveView* view;
        uint64_t offset;
        size_t size;
        Bytes bytes;
    } cases[] = {
        {"a plain range", &plain, 0, 300, range(100, 300)},
        {"a plain range, ended by its length", &plain, 290, 50, range(390, 10)},
        {"past the end", &plain, 300, 5, {}},
        {"the header made: its length", &headed, 0, 6, with({0x30, 0x01, 0, 0}, range(100, 2))},
        {"the range behind it", &headed, 4, 10, range(100, 10)},
        {"a partial entry's end made", &partial, 4 + 298, 100, with(range(398, 2), partial_end)},
        {"a partial entry's header counts its end", &partial, 0, 4, {0x3e, 0x01, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read_view(*c.view, c.offset, c.size), c.bytes);
    }
    EXPECT_EQ(view_io(&headed).size, 304);
    EXPECT_EQ(view_io(&partial).size, 318);
    // Place 4 of the headed view is the first byte of its range, as the header takes up 0 to 3.
    // The plain view has no header, so its place 4 is four bytes into the range.
    EXPECT_EQ(view_to_file(headed, 4), 100u);
    EXPECT_EQ(view_to_file(plain, 4), 104u);
}

TEST(MountCatalogue, NamesAsXGivesThemTheLaterEntryTakingARepeatedName) {
    const uint32_t stamp = dos_date_time(1990, 1, 2, 3, 4, 6);
    TestArchive archive;
    // The order matters, as the catalogue's indexes follow it: the repeated A.TXT is entry 0 and
    // then entry 4.
    archive.entries = {stored_entry("A.TXT", bytes_of("first"), stamp),   stored_entry("a.txt", bytes_of("other case"), stamp),
                       stored_entry("DIR\\B.TXT", bytes_of("b"), stamp), stored_entry("", bytes_of("no name"), stamp),
                       stored_entry("A.TXT", bytes_of("second"), stamp),  stored_entry("C\x07", bytes_of("c"), stamp)};
    const std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/a.ulb", build_archive(archive)));
    PinnedArchive file;
    int error = 0;
    ASSERT_TRUE(front_pin_archive((dir + "/a.ulb").c_str(), &file, &error));
    Catalogue catalogue;
    WalkOutcome outcome = walk_catalogue(file, WalkOptions{}, &catalogue);
    ASSERT_EQ(outcome.status, ULB_OK) << outcome.problem;
    EXPECT_FALSE(outcome.scanned);
    ASSERT_EQ(catalogue.entries.size(), 6u);
    struct Case {
        const char* name;
        int64_t entry;
    } cases[] = {{"A.TXT", 4}, {"a.txt", 1}, {"B.TXT", 2}, {"C_", 5}, {"DIR\\B.TXT", -1}, {"", -1}, {"MISSING", -1}};
    // A name is found without its folder part, in its exact case, and with the control character
    // turned into an underscore. The full DIR\B.TXT and the empty name find nothing, which is -1.
    for (const Case& c : cases) EXPECT_EQ(catalogue.find(NO_FOLDER, c.name), c.entry) << c.name;
    // The entry that lost its name and the one without a name are hidden, not removed, so the
    // catalogue still has six entries and the later indexes do not shift.
    EXPECT_TRUE(catalogue.entries[0].flags & ENTRY_HIDDEN);
    EXPECT_TRUE(catalogue.entries[3].flags & ENTRY_HIDDEN);
    // Six bytes is the length of "second"; "first" would give five.
    EXPECT_EQ(catalogue.entries[4].size, 6u);
    EXPECT_EQ(catalogue.entries[4].offset, entry_offsets(archive)[4]);
    EXPECT_EQ(catalogue.entries[4].mtime, ulb_dos_to_time(stamp));
    // The walk alone leaves an entry unverified.
    EXPECT_EQ(entry_status(catalogue.entries[4]), STATUS_UNVERIFIED);
    front_unpin_archive(&file);
    remove_tree(dir);
}

}  // namespace
