// ulba mount through real FUSE mounts: the files the mount shows against what ulba x writes,
// reads at any offset, damaged entries, images, the archive replaced under the mount, the ways
// a mount ends, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "mount_fixture.h"

namespace {

using Mount = MountTest;

const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);
// A second time that differs from STAMP, so that an entry shown with another entry's time is
// noticed. Both have even seconds, as DOS stores them in steps of two.
const uint32_t LATER = dos_date_time(2003, 11, 9, 8, 15, 42);

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An entry of several coded blocks of the same method, so that reads cross their ends.
TestEntry coded_entry(const std::string& name, TestBlock (*code)(const Bytes&), size_t blocks,
                      size_t block_size, uint32_t seed, uint32_t stamp = STAMP) {
    std::vector<TestBlock> coded;
    // Each block gets a seed of its own, so two blocks that change places, or one served twice,
    // give wrong bytes.
    for (size_t i = 0; i < blocks; ++i) coded.push_back(code(word_text(block_size, seed + static_cast<uint32_t>(i))));
    return entry_of(name, std::move(coded), stamp);
}

// Every name x gives a file, the way x gives it: controls masked, the last component, code page
// 437 as UTF-8, a name given twice as the later entry, no file for an empty name or "..".
TestArchive many_names_archive() {
    TestArchive archive;
    // The positions count: the test of the attributes names its entries by index, where 5 is
    // DEEP.TXT and 9 the later TWICE.TXT. An entry put in between shifts them.
    archive.entries = {
        coded_entry("README.TXT", lzw_block, 3, 20000, 1),
        stored_entry("DATA.BIN", pattern_bytes(65000, 2), LATER, 16384),
        coded_entry("NOTES.TXT", pairs_block, 2, 18000, 3),
        stored_entry("EMPTY", {}, STAMP),
        stored_entry("TWICE.TXT", bytes_of("the first"), STAMP),
        stored_entry("A\\B\\DEEP.TXT", bytes_of("deep"), STAMP),
        stored_entry("CAF\x82.TXT", bytes_of("cafe"), STAMP),
        stored_entry("ESC\x1b[2J", bytes_of("masked"), STAMP),
        stored_entry("..", bytes_of("no file"), STAMP),
        stored_entry("TWICE.TXT", bytes_of("the second, which x -f leaves"), LATER),
    };
    return archive;
}

}  // namespace

// Takes what ulba x writes as the measure for the mount, first for the names, then for each file's
// size, time and bytes, and last through ordinary programs run in both folders.
TEST_F(Mount, ShowsTheFilesThatXWritesWithTheirBytesAndTimes) {
    write_archive("many.ulb", many_names_archive());
    ASSERT_TRUE(write_file(path("sample.ulb"), *read_file(ULBE_SOURCE_DIR "/examples/sample.ulb")));
    for (const char* archive : {"sample.ulb", "many.ulb"}) {
        SCOPED_TRACE(archive);
        // The folder is emptied for each archive, or the names of the first one would be expected
        // of the second mount too.
        remove_tree(path("out"));
        ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
        // -f lets the second TWICE.TXT replace the first, which is the file the mount is expected
        // to show under that name.
        ProgramResult x = ulba({"x", "-f", "-q", "-C", "out", archive});
        // x warns of the entry named "..", which names no file.
        ASSERT_EQ(x.exit_status, std::string(archive) == "many.ulb" ? 1 : 0) << x.err;
        start_mount(archive);
        if (HasFatalFailure() || IsSkipped()) return;
        const std::vector<std::string> names = directory_names(path("out"));
        EXPECT_EQ(directory_names(mnt()), names);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            struct stat extracted, shown;
            ASSERT_EQ(stat(path("out/" + name).c_str(), &extracted), 0);
            ASSERT_EQ(stat(in_mount(name).c_str(), &shown), 0);
            // The whole mode is compared, the file type with the permissions, so a write bit or an
            // execute bit fails here too.
            EXPECT_EQ(shown.st_mode, static_cast<mode_t>(S_IFREG | 0444));
            EXPECT_EQ(shown.st_uid, getuid());
            EXPECT_EQ(shown.st_size, extracted.st_size);
            EXPECT_EQ(shown.st_mtime, extracted.st_mtime);
            // Asked before the file is opened: the mount has checked nothing yet. The full read
            // below makes the same attribute "ok", so the order of these steps is part of the
            // test.
            EXPECT_EQ(attribute(in_mount(name), "user.ulb.status"), "unverified");
            int error = 0;
            std::optional<Bytes> bytes = read_whole(in_mount(name), &error);
            ASSERT_TRUE(bytes.has_value()) << std::strerror(error);
            EXPECT_EQ(*bytes, *read_file(path("out/" + name)));
            EXPECT_EQ(attribute(in_mount(name), "user.ulb.status"), "ok");
        }
        // The tools people use see the same: a copy of the whole folder.
        ProgramResult copy = run_program({"/bin/cp", {"-r", mnt(), path("copied")}, dir, {}, false});
        EXPECT_EQ(copy.exit_status, 0) << copy.err;
        for (const std::string& name : names) EXPECT_EQ(read_file(path("copied/" + name)), read_file(path("out/" + name))) << name;
        remove_tree(path("copied"));
        // sha256sum, grep -r and tar say of the mount what they say of the files.
        for (const char* command : {"sha256sum -- *", "grep -r -c -a e . | sort", "tar -cf - --sort=name --mtime=@0 --owner=0 --group=0 --mode=0444 . | sha256sum"}) {
            // The commands use relative names, so their output can be equal in two different
            // folders. grep's lines are sorted because directory order may differ, and tar is
            // given a fixed time, owner and mode because extracted files need not have the mount's
            // 0444.
            SCOPED_TRACE(command);
            ProgramResult on_files = run_program({"/bin/sh", {"-c", command}, path("out"), {}, false});
            ProgramResult on_mount = run_program({"/bin/sh", {"-c", command}, mnt(), {}, false});
            EXPECT_EQ(on_mount.exit_status, on_files.exit_status) << on_mount.err;
            // Guards the comparison below: two commands that both print nothing would otherwise
            // count as agreeing.
            EXPECT_FALSE(on_files.out.empty());
            EXPECT_EQ(on_mount.out, on_files.out);
        }
        MountEnd end = stop_mount();
        EXPECT_EQ(end.exit_status, 0) << end.err;
        // Nothing was damaged, so the server must not have logged anything in the foreground
        // either.
        EXPECT_EQ(end.err, "");
    }
}

// Compares the extended attributes with the offsets and checksums worked out on the test side,
// then checks that the mount takes no change.
TEST_F(Mount, AttributesSayWhereEachEntryIsAndHowItIsStored) {
    TestArchive archive = many_names_archive();
    write_archive("many.ulb", archive);
    const std::vector<size_t> offsets = entry_offsets(archive);
    start_mount("many.ulb");
    if (HasFatalFailure() || IsSkipped()) return;
    struct Row {
        const char* file;
        size_t entry;
        const char* methods;
    };
    // An entry without blocks has no method to name and shows "-". TWICE.TXT must describe entry
    // 9, the one whose bytes are shown, and not entry 4 of the same name.
    const Row rows[] = {{"README.TXT", 0, "lzw"},       {"DATA.BIN", 1, "stored"},
                        {"NOTES.TXT", 2, "pairs"},      {"EMPTY", 3, "-"},
                        {"TWICE.TXT", 9, "stored"},     {"DEEP.TXT", 5, "stored"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const TestEntry& entry = archive.entries[row.entry];
        EXPECT_EQ(attribute(in_mount(row.file), "user.ulb.offset"), std::to_string(offsets[row.entry]));
        EXPECT_EQ(attribute(in_mount(row.file), "user.ulb.methods"), row.methods);
        // Room for "0x", eight digits and the closing zero: 2 + 8 + 1 = 11.
        char checksum[11];
        // Only the checksum is taken from this trailer, so the stamp passed for it does not
        // matter.
        std::snprintf(checksum, sizeof checksum, "0x%08x", right_trailer(entry.blocks, 0).entry_checksum);
        EXPECT_EQ(attribute(in_mount(row.file), "user.ulb.checksum"), checksum);
    }
    char names[256];
    // listxattr returns the names one after another, each closed by a zero byte: 16 + 17 + 18 + 16
    // = 67. The length has to be given to the expected string as well, since a string made from
    // the text alone would stop at the first zero.
    ssize_t length = listxattr(in_mount("DATA.BIN").c_str(), names, sizeof names);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(names, static_cast<size_t>(length)),
              std::string("user.ulb.offset\0user.ulb.methods\0user.ulb.checksum\0user.ulb.status\0", 67));
    // An attribute that does not exist must be an error and not an empty value, because programs
    // tell the two apart by ENODATA.
    EXPECT_EQ(getxattr(in_mount("DATA.BIN").c_str(), "user.other", names, sizeof names), -1);
    EXPECT_EQ(errno, ENODATA);
    // Read-only: nothing can be written, made or removed.
    EXPECT_EQ(open(in_mount("DATA.BIN").c_str(), O_WRONLY), -1);
    // EROFS says that the file system is read-only, where EACCES would only speak of this file's
    // permissions.
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(open(in_mount("NEW").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(unlink(in_mount("DATA.BIN").c_str()), -1);
    {
        MountEnd end = stop_mount();
        EXPECT_EQ(end.exit_status, 0) << end.err;
    }
}

// Compares reads at chosen and at random places with the decoded bytes, for each method alone and
// for an entry that mixes them.
TEST_F(Mount, ReadsAtRandomOffsetsGiveTheDecodedBytes) {
    TestArchive archive;
    archive.entries = {stored_entry("STORED.BIN", pattern_bytes(230000, 5), STAMP, 20000),
                       coded_entry("PAIRS.TXT", pairs_block, 12, 20000, 10),
                       coded_entry("LZW.TXT", lzw_block, 12, 19000, 30),
                       entry_of("MIXED.TXT", {lzw_block(word_text(20000, 50)), stored_block(pattern_bytes(7000, 51)),
                                              pairs_block(word_text(15000, 52))}, STAMP)};
    // The four entries decode to 230000 + 240000 + 228000 + 42000 = 740000 bytes, so a cache of
    // 256K cannot hold them all at once.
    write_archive("seek.ulb", archive);
    start_mount("seek.ulb", {"--cache", "256K"});
    if (HasFatalFailure() || IsSkipped()) return;
    // The fixed seed gives the same reads in every run, so a failure comes back at the same offset
    // and size.
    std::mt19937 random(2027);
    for (const TestEntry& entry : archive.entries) {
        SCOPED_TRACE(entry.name);
        const Bytes decoded = concatenated(entry.blocks);
        int fd = open(in_mount(entry.name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Block ends and the entry's end first, then anywhere.
        std::vector<std::pair<size_t, size_t>> reads = {{0, 1}, {19999, 2}, {20000, 4096}, {decoded.size() - 1, 10},
                                                        {decoded.size(), 100}, {decoded.size() + 5000, 1}};
        // With sizes up to 70000 a read can touch five blocks of 20000: one from 19999 to 89998
        // begins with the last byte of the first block and ends in the fifth.
        for (int i = 0; i < 300; ++i)
            reads.push_back({random() % decoded.size(), 1 + random() % 70000});
        for (auto [offset, size] : reads) {
            Bytes got(size);
            ssize_t n = pread(fd, got.data(), size, static_cast<off_t>(offset));
            // What read promises: the bytes that are left, or 0 from the end on. In an entry of
            // 240000 bytes, 10 bytes asked for at 239999 give 1, and a read 5000 past the end
            // gives 0.
            size_t want = offset < decoded.size() ? std::min(size, decoded.size() - offset) : 0;
            ASSERT_EQ(n, static_cast<ssize_t>(want)) << offset << "+" << size;
            // The offset is held to the size because an iterator past the end may not even be
            // formed; for such reads n is 0 and nothing is compared.
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, decoded.begin() + static_cast<long>(std::min(offset, decoded.size()))))
                << offset << "+" << size;
        }
        close(fd);
        // The entry was read in pieces and out of order, and its verdict must be the same as after
        // one read from front to back.
        EXPECT_EQ(attribute(in_mount(entry.name), "user.ulb.status"), "ok");
    }
    {
        MountEnd end = stop_mount();
        EXPECT_EQ(end.exit_status, 0) << end.err;
    }
}

// Lets many readers meet on one entry while others read elsewhere, so that blocks are asked for by
// several threads at the same moment.
TEST_F(Mount, SixteenThreadsReadTheSameEntryAndDifferentOnes) {
    TestArchive archive;
    for (int i = 0; i < 8; ++i) {
        std::string name = std::to_string(i);
        name += ".TXT";
        // Even entries are coded in pairs and odd ones in LZW. The seeds lie 10 apart and an entry
        // uses 6 of them (100 to 105, then 110 to 115), so no two entries share a block and bytes
        // from the wrong entry show.
        archive.entries.push_back(coded_entry(name, i % 2 ? lzw_block : pairs_block, 6, 20000, static_cast<uint32_t>(100 + 10 * i)));
    }
    write_archive("threads.ulb", archive);
    start_mount("threads.ulb", {"-j", "16", "--cache", "1M"});
    if (HasFatalFailure() || IsSkipped()) return;
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // Threads 0 to 7 all take entry 0. Threads 8 to 14 take entries 1 to 7, and the remainder
    // brings thread 15 back to entry 0.
    for (int t = 0; t < 16; ++t) {
        // Half on the first entry, half each on one of the others.
        const TestEntry& entry = archive.entries[t < 8 ? 0 : static_cast<size_t>(t - 7) % 8];
        // t, the name and the decoded bytes are copied into each thread, as the loop's own
        // variables are gone or changed by the time it runs. Errors are counted in an atomic,
        // because a fatal assertion in here would leave only the lambda and not the test.
        readers.emplace_back([&, t, name = entry.name, decoded = concatenated(entry.blocks)] {
            std::mt19937 random(static_cast<unsigned>(t));
            int fd = open(in_mount(name).c_str(), O_RDONLY);
            if (fd < 0) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 200; ++i) {
                size_t offset = random() % decoded.size();
                size_t size = 1 + random() % 40000;
                Bytes got(size);
                ssize_t n = pread(fd, got.data(), size, static_cast<off_t>(offset));
                size_t want = std::min(size, decoded.size() - offset);
                // A failed read has n = -1, which never equals want, so the comparison after it is
                // not reached with a negative length.
                if (n != static_cast<ssize_t>(want) ||
                    !std::equal(got.begin(), got.begin() + n, decoded.begin() + static_cast<long>(offset)))
                    ++wrong;
            }
            close(fd);
        });
    }
    // All threads have to be joined before the count is read, and before the archive they refer to
    // goes out of scope.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Read once more from one thread, which shows that the crowd left no wrong block behind for
    // later readers.
    for (const TestEntry& entry : archive.entries) {
        int error = 0;
        EXPECT_EQ(read_whole(in_mount(entry.name), &error), concatenated(entry.blocks)) << entry.name;
    }
    MountEnd end = stop_mount();
    EXPECT_EQ(end.exit_status, 0) << end.err;
    EXPECT_EQ(end.err, "");
}

// Gives four entries a different fault each and expects the same of all: the good bytes can be
// read, and a read that touches the end fails with EIO.
TEST_F(Mount, ADamagedEntryFailsAtItsEndAndReadsBeforeIt) {
    struct Case {
        const char* label;
        TestEntry entry;
        size_t readable;  // bytes that read from offset 0 without reaching the end
        const char* status;
        const char* logged;
    };
    // A right trailer is made first and one field of it changed, so that each entry has exactly
    // the fault its label names.
    TestEntry bad_checksum = stored_entry("BAD.BIN", pattern_bytes(100000, 7), STAMP, 20000);
    bad_checksum.trailer = right_trailer(bad_checksum.blocks, STAMP);
    // Flipping a bit gives a different checksum whatever the right one is.
    bad_checksum.trailer->entry_checksum ^= 0x10;
    TestEntry too_long = coded_entry("LONG.TXT", lzw_block, 3, 20000, 8);
    too_long.trailer = right_trailer(too_long.blocks, STAMP);
    too_long.trailer->entry_size = 50000;  // the blocks decode to 60000
    TestEntry too_short = coded_entry("SHORT.TXT", pairs_block, 2, 20000, 9);
    too_short.trailer = right_trailer(too_short.blocks, STAMP);
    too_short.trailer->entry_size = 45000;  // 5000 bytes the blocks never give
    TestEntry undecodable = stored_entry("BROKEN.BIN", pattern_bytes(40000, 10), STAMP, 20000);
    // The block is added behind 40000 good bytes, and the trailer is worked out afterwards so that
    // it matches the list of blocks.
    undecodable.blocks.push_back(undecodable_block());
    undecodable.trailer = right_trailer(undecodable.blocks, STAMP);
    // Where the fault shows only in the trailer, everything but the last byte can be read: 99999
    // of 100000, and 49999 of the claimed 50000. Where bytes are missing, all 40000 that decode
    // can be read. The last entry stays "unverified" because its bytes never came together to be
    // compared with the trailer.
    const Case cases[] = {
        {"a checksum that does not match", bad_checksum, 99999, "invalid", "BAD.BIN: its bytes do not match its trailer"},
        {"a size short of the bytes", too_long, 49999, "invalid", "LONG.TXT: its bytes do not match its trailer"},
        {"a size past the bytes", too_short, 40000, "invalid", "SHORT.TXT: its bytes do not match its trailer"},
        {"a block that does not decode", undecodable, 40000, "unverified", "BROKEN.BIN: cannot read"},
    };
    TestArchive archive;
    for (const Case& c : cases) archive.entries.push_back(c.entry);
    // A sound entry behind the damaged ones, read last, to show that their failures do not spread
    // to it.
    archive.entries.push_back(stored_entry("GOOD.TXT", bytes_of("good"), STAMP));
    write_archive("bad.ulb", archive);
    start_mount("bad.ulb");
    if (HasFatalFailure() || IsSkipped()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes decoded = concatenated(c.entry.blocks);
        int fd = open(in_mount(c.entry.name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        Bytes got(c.readable);
        // The bytes before the end read as they decode, in one read and from the middle.
        ASSERT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), decoded.begin()));
        // A small read from the middle, 1000 bytes in, must work in the same way as the long one
        // from the front.
        ASSERT_EQ(pread(fd, got.data(), 100, 1000), 100);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, decoded.begin() + 1000));
        // A read that reaches the end fails, as a bad sector does, however it is made.
        for (size_t offset : {size_t{0}, c.readable - 10, c.readable}) {
            // The size is chosen so that each read stops 200 bytes past the readable part wherever
            // it starts: at 99989 in BAD.BIN it asks for 210 bytes. Even the read from 0 must fail
            // as a whole and not come back short with the good bytes.
            Bytes tail(c.readable + 200 - offset);
            // Cleared so that an EIO left by an earlier read cannot pass for this one's.
            errno = 0;
            EXPECT_EQ(pread(fd, tail.data(), tail.size(), static_cast<off_t>(offset)), -1) << offset;
            EXPECT_EQ(errno, EIO) << offset;
        }
        close(fd);
        int error = 0;
        EXPECT_FALSE(read_whole(in_mount(c.entry.name), &error).has_value());
        EXPECT_EQ(error, EIO);
        EXPECT_EQ(attribute(in_mount(c.entry.name), "user.ulb.status"), c.status);
        // An ordinary program has to notice the damage too, and not take the file for a shorter
        // one.
        ProgramResult cat = run_program({"/bin/cat", {in_mount(c.entry.name)}, dir, {}, false});
        EXPECT_NE(cat.exit_status, 0);
    }
    int error = 0;
    EXPECT_EQ(read_whole(in_mount("GOOD.TXT"), &error), bytes_of("good"));
    MountEnd end = stop_mount();
    // A damaged entry is the reader's error and not the server's: the mount itself still ends with
    // status 0.
    EXPECT_EQ(end.exit_status, 0);
    // Each failure is logged on standard error in the foreground.
    for (const Case& c : cases) EXPECT_NE(end.err.find(std::string("ulba: ") + c.logged), std::string::npos) << end.err;
}

// Mounts a file that holds several archives among other bytes and checks that each gets its own
// folder, named by its offset, with its own entries inside.
TEST_F(Mount, AnImageHoldsAFolderForEachArchiveFound) {
    TestArchive first;
    first.entries = {coded_entry("ONE.TXT", lzw_block, 2, 20000, 60), stored_entry("TWO.BIN", pattern_bytes(5000, 61), LATER)};
    TestArchive second;
    second.entries = {coded_entry("THREE.TXT", pairs_block, 2, 15000, 62)};
    TestArchive third;
    // The same file name as in the first archive, with other bytes. Each folder must give its own.
    third.entries = {stored_entry("ONE.TXT", bytes_of("another archive's ONE.TXT"), STAMP)};
    const Bytes a = build_archive(first), b = build_archive(second), c = build_archive(third);
    // Three archives at odd offsets among random bytes and zeros.
    const Bytes image = joined({pattern_bytes(1001, 70), a, Bytes(4097, 0), b, pattern_bytes(333, 71), c, Bytes(77, 0)});
    ASSERT_TRUE(write_file(path("disk.img"), image));
    // The offsets are added up in the order the image is joined: 1001 bytes and the first archive,
    // 4097 zeros, the second archive, 333 bytes, the third.
    const uint64_t at_b = 1001 + a.size() + 4097, at_c = at_b + b.size() + 333;
    struct Folder {
        std::string name;
        const TestArchive* archive;
    };
    const std::vector<Folder> folders = {{"disk.img-1001.ulb", &first},
                                         {"disk.img-" + std::to_string(at_b) + ".ulb", &second},
                                         {"disk.img-" + std::to_string(at_c) + ".ulb", &third}};
    // The folders are named as scan -x names the files of the archives it finds.
    mkdir(path("found").c_str(), 0755);
    // scan -x runs on the same image first, so the folder names the mount must show are those scan
    // gave its files and not only those this test expects.
    ProgramResult scan = ulba({"scan", "-q", "-x", "found", "disk.img"});
    ASSERT_EQ(scan.exit_status, 0) << scan.err;
    std::vector<std::string> names;
    for (const Folder& folder : folders) names.push_back(folder.name);
    EXPECT_EQ(directory_names(path("found")), names);
    start_mount("disk.img");
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(directory_names(mnt()), names);
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.name);
        std::vector<std::string> files;
        for (const TestEntry& entry : folder.archive->entries) files.push_back(entry.name);
        // The archive's order is its own, while directory_names is compared here with names in
        // sorted order.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(directory_names(in_mount(folder.name)), files);
        std::vector<size_t> offsets = entry_offsets(*folder.archive);
        // "disk.img-" has 9 characters; the number starts behind it and stoull stops at the dot,
        // so "disk.img-1001.ulb" gives 1001.
        uint64_t start = std::stoull(folder.name.substr(9));
        for (size_t i = 0; i < folder.archive->entries.size(); ++i) {
            const TestEntry& entry = folder.archive->entries[i];
            const std::string file = in_mount(folder.name + "/" + entry.name);
            int error = 0;
            EXPECT_EQ(read_whole(file, &error), concatenated(entry.blocks)) << entry.name;
            // Offsets count from the start of the image and not of the archive, so they lead to
            // the entry's place in the file that was mounted.
            EXPECT_EQ(attribute(file, "user.ulb.offset"), std::to_string(start + offsets[i])) << entry.name;
            EXPECT_EQ(attribute(file, "user.ulb.status"), "ok");
        }
    }
    {
        MountEnd end = stop_mount();
        EXPECT_EQ(end.exit_status, 0) << end.err;
    }
    // --scan takes an archive as an image too: one folder, at offset 0.
    ASSERT_TRUE(write_file(path("one.ulb"), a));
    // Without --scan this file would be mounted as one archive with its entries at the top; the
    // option puts them one folder down. The first mount was stopped above, so mnt is free again.
    start_mount("one.ulb", {"--scan"});
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(directory_names(mnt()), std::vector<std::string>{"one.ulb-0.ulb"});
    EXPECT_EQ(directory_names(in_mount("one.ulb-0.ulb")), (std::vector<std::string>{"ONE.TXT", "TWO.BIN"}));
    {
        MountEnd end = stop_mount();
        EXPECT_EQ(end.exit_status, 0) << end.err;
    }
}

// Damages two entries between two sound ones, checks that a plain mount refuses the archive, and
// then checks what --salvage shows of each.
TEST_F(Mount, SalvageMountsWhatItRecovers) {
    TestArchive archive;
    archive.entries = {coded_entry("FIRST.TXT", lzw_block, 2, 20000, 80), coded_entry("THIRD.TXT", pairs_block, 3, 20000, 82),
                       stored_entry("SECOND.BIN", pattern_bytes(30000, 81), STAMP), stored_entry("FOURTH.BIN", pattern_bytes(3000, 83), LATER)};
    Bytes bytes = build_archive(archive);
    const std::vector<size_t> offsets = entry_offsets(archive);
    // THIRD.TXT's third block given a method there is none of, and SECOND.BIN's name length
    // made impossible: salvage finds FIRST.TXT and FOURTH.BIN whole, THIRD.TXT partial (its
    // structure breaks after two blocks that decode), and the bytes between damage.
    const std::vector<TestBlock>& third = archive.entries[1].blocks;
    // Walks to the third block's method: the length byte of the name, the 9 characters of
    // THIRD.TXT, two blocks of 3 header bytes and their payload each, then 2 more bytes to pass
    // the third block's length.
    bytes[offsets[1] + 1 + 9 + 3 + third[0].payload.size() + 3 + third[1].payload.size() + 2] = 9;
    // The first byte of an entry is the length of its name, and 200 is far beyond what a name can
    // have.
    bytes[offsets[2]] = 200;
    ASSERT_TRUE(write_file(path("damaged.ulb"), bytes));
    // Without --salvage the damage is refused, with its reason.
    ProgramResult refused = ulba({"mount", "damaged.ulb", "mnt"});
    // Run without the fixture's server, since no mount comes of it. The message has to point to
    // the option that helps.
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find("(--salvage mounts what can be recovered)"), std::string::npos) << refused.err;
    EXPECT_FALSE(mounted());
    start_mount("damaged.ulb", {"--salvage"});
    if (HasFatalFailure() || IsSkipped()) return;
    // SECOND.BIN is missing: with its name length destroyed there is no entry left to show.
    // THIRD.TXT keeps its name because its damage lies further in.
    EXPECT_EQ(directory_names(mnt()), (std::vector<std::string>{"FIRST.TXT", "FOURTH.BIN", "THIRD.TXT"}));
    for (size_t whole : {size_t{0}, size_t{3}}) {
        const std::string name = in_mount(archive.entries[whole].name);
        // Salvage read every entry whole to prove it: the verdict is known before any read.
        EXPECT_EQ(attribute(name, "user.ulb.status"), "ok");
        int error = 0;
        EXPECT_EQ(read_whole(name, &error), concatenated(archive.entries[whole].blocks));
    }
    // The partial entry: the bytes of the two blocks kept, its end a read error.
    const std::string partial = in_mount("THIRD.TXT");
    // A partial entry has a status of its own, neither "ok" nor "invalid": its blocks end before a
    // trailer is reached, so there is nothing to compare and no checksum to show.
    EXPECT_EQ(attribute(partial, "user.ulb.status"), "partial");
    EXPECT_EQ(attribute(partial, "user.ulb.checksum"), "-");
    struct stat status;
    ASSERT_EQ(stat(partial.c_str(), &status), 0);
    // Two blocks of 20000 bytes were kept, and the size covers just these.
    EXPECT_EQ(status.st_size, 40000);
    int fd = open(partial.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // One byte short of the size. The read of 2 bytes at 39999 below takes in the last byte and
    // therefore fails, so nobody mistakes the partial file for a whole one.
    Bytes got(39999);
    ASSERT_EQ(pread(fd, got.data(), got.size(), 0), 39999);
    const Bytes kept = concatenated({third[0], third[1]});
    EXPECT_TRUE(std::equal(got.begin(), got.end(), kept.begin()));
    EXPECT_EQ(pread(fd, got.data(), 2, 39999), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
    {
        MountEnd end = stop_mount();
        EXPECT_EQ(end.exit_status, 0) << end.err;
    }
}

// Changes the archive's name on disk while it is mounted. The reads can only go on if the server
// holds on to the file it opened and does not look it up by name again.
TEST_F(Mount, TheArchiveReplacedOrRemovedUnderTheMountGivesTheOldBytes) {
    TestArchive old_archive;
    old_archive.entries = {coded_entry("KEPT.TXT", lzw_block, 4, 20000, 90)};
    TestArchive new_archive;
    // The same name, method and block sizes as in the old archive, with a seed one higher, so that
    // only the bytes can tell which archive was read.
    new_archive.entries = {coded_entry("KEPT.TXT", lzw_block, 4, 20000, 91)};
    write_archive("a.ulb", old_archive);
    start_mount("a.ulb");
    if (HasFatalFailure() || IsSkipped()) return;
    const Bytes old_bytes = concatenated(old_archive.entries[0].blocks);
    // Replaced as a writer replaces it (a new file renamed over it), written over in place,
    // and removed.
    write_archive("b.ulb", new_archive);
    // rename puts the new file under the old name in one step; the old file has no name after it
    // but lives on as long as something has it open.
    ASSERT_EQ(rename(path("b.ulb").c_str(), path("a.ulb").c_str()), 0);
    int error = 0;
    EXPECT_EQ(read_whole(in_mount("KEPT.TXT"), &error), old_bytes);
    ASSERT_EQ(unlink(path("a.ulb").c_str()), 0);
    int fd = open(in_mount("KEPT.TXT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes got(1000);
    // Offset 55555 lies in the third block (40000 to 59999), so the read begins well inside the
    // entry and not at a block's start.
    ASSERT_EQ(pread(fd, got.data(), got.size(), 55555), 1000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), old_bytes.begin() + 55555));
    close(fd);
    {
        MountEnd end = stop_mount();
        EXPECT_EQ(end.exit_status, 0) << end.err;
    }
}

// Takes the mount away under a thread that is reading, once by a lazy unmount and once by the
// signal Ctrl-C sends, and expects right bytes up to that moment and a clean end of the server.
TEST_F(Mount, EndsCleanlyWhileAReadIsInFlight) {
    TestArchive archive;
    // 200 blocks of 20000 make 4000000 bytes, against a cache of 64K, so the reader keeps the
    // server at work for the whole test.
    archive.entries = {coded_entry("BIG.TXT", lzw_block, 200, 20000, 95)};
    write_archive("big.ulb", archive);
    const Bytes decoded = concatenated(archive.entries[0].blocks);
    struct Way {
        const char* label;
        bool lazy_unmount;  // else Ctrl-C in the foreground
    };
    for (const Way& way : {Way{"a lazy unmount", true}, Way{"Ctrl-C", false}}) {
        SCOPED_TRACE(way.label);
        start_mount("big.ulb", {"--cache", "64K"});
        if (HasFatalFailure() || IsSkipped()) return;
        std::atomic<bool> reading{false};
        std::atomic<int> wrong{0};
        std::atomic<int> failed{0};
        std::thread reader([&] {
            int fd = open(in_mount("BIG.TXT").c_str(), O_RDONLY);
            if (fd < 0) {
                ++failed;
                return;
            }
            Bytes got(65536);
            reading = true;
            // Over and over, from places far apart, until the mount goes away under it.
            for (int pass = 0; pass < 40; ++pass) {
                // Each step is twice the size of a read, so consecutive reads never adjoin. The
                // start moves by 4099 with each pass, so later passes cut the blocks at other
                // places.
                for (size_t offset = static_cast<size_t>(pass) * 4099; offset < decoded.size(); offset += 131072) {
                    ssize_t n = pread(fd, got.data(), got.size(), static_cast<off_t>(offset));
                    // The first error ends the thread, which is why failed can be at most 1 at the
                    // end.
                    if (n < 0) {
                        ++failed;
                        close(fd);
                        return;
                    }
                    // Only the n bytes that came are compared, as the read at the entry's end is
                    // allowed to be short.
                    if (!std::equal(got.begin(), got.begin() + n, decoded.begin() + static_cast<long>(offset))) ++wrong;
                }
            }
            close(fd);
        });
        while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Gives the reader time to get well into its passes, so that the unmount or the signal
        // meets it at work.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (way.lazy_unmount) {
            ProgramResult r = run_program({"/bin/sh", {"-c", "fusermount3 -uz mnt"}, dir, {}, false});
            EXPECT_EQ(r.exit_status, 0) << r.err;
        } else {
            kill(server, SIGINT);
        }
        // Joined before the wait, since the reader's open file keeps a lazily detached mount alive
        // and the server could not end until it is closed.
        reader.join();
        MountEnd end = wait_for_end(60);
        EXPECT_EQ(end.exit_status, 0) << end.err;
        EXPECT_FALSE(mounted());
        // Every byte read was the entry's; a read the end of the mount cut off failed, no more.
        EXPECT_EQ(wrong.load(), 0);
        // Either is right: the reader may be cut off once, or may finish its passes before a lazy
        // unmount takes effect.
        EXPECT_LE(failed.load(), 1);
    }
}

// Without --foreground the command has to come back by itself with the mount in place. The process
// that goes on serving is not a child of the test, so it is followed by its command line and not
// through server.
TEST_F(Mount, AsADaemonItReturnsOnceTheMountStands) {
    ASSERT_TRUE(write_file(path("sample.ulb"), *read_file(ULBE_SOURCE_DIR "/examples/sample.ulb")));
    ProgramResult r = ulba({"mount", "sample.ulb", mnt()});
    if (r.exit_status != 0 && (r.err.find("not permitted") != std::string::npos || r.err.find("denied") != std::string::npos))
        GTEST_SKIP() << "the system refuses this mount: " << r.err;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // A quiet start: the daemon leaves nothing on either stream of the command that started it.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(mounted());
    ProgramResult ls = run_program({"/bin/ls", {"-l", "mnt"}, dir, {}, false});
    EXPECT_EQ(ls.exit_status, 0);
    // Size, date and name as ls prints them for an old file, with the year in place of the time of
    // day.
    EXPECT_NE(ls.out.find("26001 Dec 24  2001 NOTES.TXT"), std::string::npos) << ls.out;
    int error = 0;
    EXPECT_EQ(read_whole(in_mount("LOGO.BIN"), &error), read_file(ULBE_SOURCE_DIR "/examples/sample/LOGO.BIN"));
    // The daemon that served it: the one process whose command line names the mount point.
    auto daemons = [this] {
        // -f matches the whole command line. The mount point in the pattern keeps daemons of other
        // tests out, and pgrep never lists itself.
        ProgramResult r = run_program({"/usr/bin/pgrep", {"-f", "ulba mount sample.ulb " + mnt()}, dir, {}, false});
        return r.out;
    };
    const std::string serving = daemons();
    // pgrep prints one process id to a line, so counting line ends counts processes.
    EXPECT_EQ(std::count(serving.begin(), serving.end(), '\n'), 1) << serving;
    ProgramResult unmount = run_program({"/bin/sh", {"-c", "fusermount3 -u mnt"}, dir, {}, false});
    EXPECT_EQ(unmount.exit_status, 0) << unmount.err;
    EXPECT_FALSE(mounted());
    // Unmounted, it ends by itself, soon.
    std::string left = daemons();
    // Allows up to 30 seconds of sleep, in steps of 50 ms, and stops as soon as no daemon is left.
    for (int waited = 0; waited < 30000 && !left.empty(); waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = daemons();
    }
    EXPECT_EQ(left, "");
}

// Checks the exact words and the exit status of each refusal, and that nothing is mounted after
// it.
TEST_F(Mount, RefusalsSayWhy) {
    write_archive("good.ulb", many_names_archive());
    ASSERT_EQ(mkdir(path("not-empty").c_str(), 0755), 0);
    write("not-empty/file", bytes_of("x"));
    write("plain-file", bytes_of("x"));
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // Status 2 stands for something on the system that does not serve, such as a missing archive
    // or a mount point in use, and 7 for a command line that is wrong in itself. 1025G is one over
    // the limit, as a tebibyte is 1024G. The -1 marks the one row that is no refusal and has its
    // own checks below.
    const Case cases[] = {
        {"no archive", {"mount", "missing.ulb", "mnt"}, "ulba: cannot open 'missing.ulb': No such file or directory\n", 2},
        {"an archive that is a directory", {"mount", "not-empty", "mnt"}, "ulba: cannot open 'not-empty': Is a directory\n", 2},
        {"a mount point not empty", {"mount", "good.ulb", "not-empty"}, "ulba: cannot mount on 'not-empty': not an empty directory\n", 2},
        {"a mount point that is a file", {"mount", "good.ulb", "plain-file"}, "ulba: cannot mount on 'plain-file': not a directory\n", 2},
        {"no mount point", {"mount", "good.ulb", "nowhere"}, "ulba: cannot mount on 'nowhere': No such file or directory\n", 2},
        {"no directory given", {"mount", "good.ulb"}, "ulba: 'mount' needs a directory to mount on after the archive\n", 7},
        {"two directories", {"mount", "good.ulb", "mnt", "mnt"}, "ulba: 'mount' takes one archive and one directory\n", 7},
        {"a cache size that is none", {"mount", "--cache", "lots", "good.ulb", "mnt"},
         "ulba: 'lots' is not a cache size (bytes, or with K, M or G: 64M)\n", 7},
        {"a cache size in a unit there is none of", {"mount", "--cache", "5T", "good.ulb", "mnt"},
         "ulba: '5T' is not a cache size (bytes, or with K, M or G: 64M)\n", 7},
        {"a cache size past a tebibyte", {"mount", "--cache", "1025G", "good.ulb", "mnt"},
         "ulba: '1025G' is not a cache size (bytes, or with K, M or G: 64M)\n", 7},
        {"an option of another command", {"mount", "-f", "good.ulb", "mnt"}, "ulba: option -f (--force) does not apply to 'mount'\n", 7},
        {"an image with no archive in it", {"mount", "plain-file", "mnt"}, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramResult r = ulba(c.args);
        if (c.status < 0) {
            // Mounted, and empty, with a warning: status 1.
            EXPECT_EQ(r.exit_status, 1) << r.err;
            EXPECT_EQ(r.err, "ulba: no archive found in 'plain-file'; the mount is empty\n");
            EXPECT_TRUE(directory_names(mnt()).empty());
            // Unmounted by hand and before the next check, because this daemon was not started
            // through start_mount and stop_mount has no server to wait for.
            EXPECT_EQ(run_program({"/bin/sh", {"-c", "fusermount3 -u mnt"}, dir, {}, false}).exit_status, 0);
            continue;
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(mounted());
    }
    // Mounting needs the right to: a user who may not write the mount point is refused by FUSE,
    // with its reason.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // Runs the command as user 65534. The mode 0755 set above lets that user reach and read the
    // archive, but mnt belongs to the user of the test and cannot be written.
    ProgramResult as_nobody = run_program({"/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", ULBA_BINARY, "mount", "good.ulb", "mnt"}, dir, {}, false});
    EXPECT_EQ(as_nobody.exit_status, 2);
    // fusermount3 names the mount point with its links resolved, hence real_path, while ulba's own
    // line repeats the names as they were typed.
    EXPECT_EQ(as_nobody.err, "fusermount3: user has no write access to mountpoint " + real_path(mnt()) +
                                 "\nulba: cannot mount 'good.ulb' on 'mnt': refused by fusermount3 (its reason above)\n");
    EXPECT_FALSE(mounted());
    // No FUSE device: a file system of its own over /dev, in a mount namespace of its own.
    ProgramResult no_device = run_program({"/usr/bin/unshare", {"-m", "/bin/sh", "-c", std::string("mount -t tmpfs none /dev && exec ") + ULBA_BINARY + " mount good.ulb mnt"}, dir, {}, false});
    // When unshare itself complains, this system does not allow a mount namespace and the command
    // was never run, so there is nothing to check.
    if (no_device.err.find("unshare") == std::string::npos) {
        EXPECT_EQ(no_device.err, "ulba: cannot mount: no usable FUSE device '/dev/fuse': No such file or directory\n");
        EXPECT_EQ(no_device.exit_status, 2);
    }
}

// Mounts an image whose one archive is damaged in the middle entry, without and with --salvage,
// and compares which files are shown and how the server ends.
TEST_F(Mount, ADamagedArchiveInAnImageShowsWhatCanBeRead) {
    TestArchive archive;
    archive.entries = {coded_entry("FIRST.TXT", lzw_block, 2, 20000, 40), stored_entry("SECOND.BIN", pattern_bytes(30000, 41), STAMP),
                       coded_entry("THIRD.TXT", pairs_block, 2, 20000, 42)};
    Bytes bytes = build_archive(archive);
    // Needed to find the byte to change: from the second entry's offset, 1 length byte, the 10
    // characters of SECOND.BIN, 3 header bytes and 20000 stored bytes lead to the second block,
    // and 2 more to its method.
    const std::vector<size_t> offsets = entry_offsets(archive);
    // SECOND.BIN's second block given a method there is none of.
    bytes[offsets[1] + 1 + 10 + 3 + 20000 + 2] = 9;
    ASSERT_TRUE(write_file(path("disk.img"), joined({pattern_bytes(777, 43), bytes, Bytes(300, 0)})));
    // Its output is not checked here; it is only printed with a failure, to show what scan found
    // in the same image.
    ProgramResult scan = ulba({"scan", "disk.img"});
    const std::string folder = "disk.img-777.ulb";
    struct Way {
        const char* label;
        std::vector<std::string> options;
        std::vector<std::string> files;
    };
    // The plain mount stops at the damage and shows FIRST.TXT alone. Salvage goes on behind it, so
    // THIRD.TXT comes back, and so does SECOND.BIN, whose first block is still good.
    const Way ways[] = {
        {"the entries before the damage", {}, {"FIRST.TXT"}},
        {"with --salvage, what salvage recovers", {"--salvage"}, {"FIRST.TXT", "SECOND.BIN", "THIRD.TXT"}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        start_mount("disk.img", way.options);
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(directory_names(mnt()), std::vector<std::string>{folder}) << scan.out;
        EXPECT_EQ(directory_names(in_mount(folder)), way.files) << scan.out;
        int error = 0;
        EXPECT_EQ(read_whole(in_mount(folder + "/FIRST.TXT"), &error), concatenated(archive.entries[0].blocks));
        MountEnd end = stop_mount();
        // The plain mount ends with 1 because it left something out, and its message names the
        // image and the folder concerned; with --salvage the status is 0.
        EXPECT_EQ(end.exit_status, way.options.empty() ? 1 : 0) << end.err;
        if (way.options.empty()) {
            EXPECT_NE(end.err.find("ulba: 'disk.img': " + folder + ": "), std::string::npos) << end.err;
        }
    }
}
