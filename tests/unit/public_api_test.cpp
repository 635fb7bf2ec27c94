// The public interface under load: whatever the writer accepts the reader reads back, at every
// level, method and thread count; the archive never depends on the threads; and readers and
// writers on threads of their own run side by side without touching each other.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ulb.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Seeded random generators plan entries, which write_archive turns into an in-memory archive and
// read_back reads again, comparing name, bytes, verdict and time in order. The first test does
// this over a grid of settings and writes each plan twice; the second runs two readers and two
// writers together over one shared plan. The generator is passed by reference, so each draw shifts
// all later ones and the order of calls decides what a seed gives. Times are this moment or an
// even number of seconds after it, which fits the two-second steps of a DOS time.
constexpr time_t MOMENT = 981173106;  // 2001-02-03 04:05:06 UTC

struct Planned {
    std::string name;
    Bytes data;
    time_t mtime;
};

// Sizes around the edges of blocks (20000) and of the writer's segments (100000).
size_t pick_size(std::mt19937& random) {
    // About a third of the draws give a small size below 5000, the rest one of these edges. The
    // largest, 250003, fills two segments of 100000 and leaves 50003 bytes in a third.
    static const size_t edges[] = {0, 1, 2499, 2500, 19999, 20000, 20001, 99999, 100000, 100001, 250003};
    if (random() % 3 == 0) return random() % 5000;
    return edges[random() % (sizeof edges / sizeof edges[0])];
}

// The kind is drawn even for size 0, where no loop runs and the result is empty.
Bytes pick_data(std::mt19937& random, size_t size) {
    Bytes data(size);
    switch (random() % 3) {
        case 0:  // noise: stored blocks
            for (uint8_t& b : data) b = static_cast<uint8_t>(random());
            break;
        case 1: {  // words: both coders shrink them
            static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "\r\n"};
            size_t at = 0;
            // The last word is cut wherever the size is reached, so the data has exactly the
            // planned length.
            while (at < size) {
                const char* word = words[random() % 5];
                for (size_t i = 0; word[i] != '\0' && at < size; ++i) data[at++] = static_cast<uint8_t>(word[i]);
            }
            break;
        }
        default:  // runs
            // Runs of 700 equal bytes, each 13 above the one before, modulo 256: bytes 0 to 699
            // are 0, the next 700 are 13, and the run from 14000 is 20 * 13 = 260, stored as 4.
            for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i / 700) * 13);
            break;
    }
    return data;
}

std::string pick_name(std::mt19937& random, size_t index) {
    // Letters of code page 437 beyond ASCII too, each name unique by its number.
    static const char* stems[] = {"A", "file", "caf\xc3\xa9", "\xc3\xbc" "ber", "x_y-z", "DATA"};
    // No stem holds a digit, so the index alone keeps two names of one plan apart. The stems are
    // UTF-8, and the one beginning with an escape is split in two literals because "b" and "e"
    // would otherwise be read as more hex digits.
    std::string name = stems[random() % 6] + std::to_string(index);
    if (random() % 2 == 0) name += ".TXT";
    return name;
}

Bytes write_archive(const std::vector<Planned>& entries, int level, int method, unsigned threads,
                    std::mt19937& random) {
    // The settings are made before the output is opened, and each entry is begun, written and
    // ended before the next. The checks are EXPECT because ASSERT needs a function that returns
    // void.
    ulb_writer* writer = ulb_writer_new();
    EXPECT_EQ(ulb_writer_set_level(writer, level), ULB_OK);
    EXPECT_EQ(ulb_writer_set_method(writer, method), ULB_OK);
    EXPECT_EQ(ulb_writer_set_threads(writer, threads), ULB_OK);
    EXPECT_EQ(ulb_writer_open_memory(writer), ULB_OK);
    for (const Planned& entry : entries) {
        EXPECT_EQ(ulb_writer_begin_entry(writer, entry.name.c_str(), entry.mtime), ULB_OK) << entry.name;
        // Handed over in pieces of any size.
        size_t at = 0;
        // An entry without bytes gets no write call at all, only its begin and end.
        while (at < entry.data.size()) {
            // Between 1 and 70000 bytes, capped by what is left; a piece is never empty, so the
            // loop always moves on.
            size_t n = std::min<size_t>(entry.data.size() - at, 1 + random() % 70000);
            EXPECT_EQ(ulb_writer_write(writer, entry.data.data() + at, n), ULB_OK);
            at += n;
        }
        EXPECT_EQ(ulb_writer_end_entry(writer), ULB_OK);
    }
    EXPECT_EQ(ulb_writer_finish(writer), ULB_OK) << ulb_writer_error(writer);
    const void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(ulb_writer_memory(writer, &data, &size), ULB_OK);
    // Copied while the writer still exists, so the result does not lean on memory reached through
    // it.
    Bytes archive(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    ulb_writer_free(writer);
    return archive;
}

// Reads the archive back and compares it with what was planned; a description of the first
// difference, or "".
std::string read_back(const Bytes& archive, const std::vector<Planned>& entries, unsigned threads,
                      bool salvage) {
    ulb_reader* reader = ulb_reader_new();
    ulb_reader_set_threads(reader, threads);
    ulb_reader_set_salvage(reader, salvage ? 1 : 0);
    if (ulb_reader_open_memory(reader, archive.data(), archive.size()) != ULB_OK) {
        // The message is copied into a string before the reader that supplied it is freed.
        std::string why = ulb_reader_error(reader);
        ulb_reader_free(reader);
        return "open: " + why;
    }
    std::string problem;
    const ulb_entry* entry = nullptr;
    size_t index = 0;
    int status;
    // Once a problem is set, the short circuit skips the call and leaves status as it was. The
    // check after the loop therefore looks at status only when problem is empty, and then it is
    // what this call returned last.
    while (problem.empty() && (status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        // Must come before the index is used below, or an extra entry would read past the end of
        // the plan.
        if (index >= entries.size()) {
            problem = "an entry too many";
            break;
        }
        const Planned& planned = entries[index++];
        Bytes data;
        const void* chunk;
        size_t size;
        while ((status = ulb_reader_read(reader, &chunk, &size)) == ULB_OK)
            data.insert(data.end(), static_cast<const uint8_t*>(chunk), static_cast<const uint8_t*>(chunk) + size);
        // Only ULB_END means the entry was read through. The verdict and size are compared after
        // that, and the first difference in this chain is the one reported.
        if (status != ULB_END) problem = std::string("read: ") + ulb_reader_error(reader);
        else if (entry->kind != ULB_KIND_ENTRY) problem = "damage in a whole archive";
        else if (planned.name != entry->name) problem = "name " + std::string(entry->name);
        else if (data != planned.data) problem = "the bytes of " + planned.name;
        else if (entry->valid != 1 || entry->size != planned.data.size()) problem = "verdict of " + planned.name;
        else if (entry->mtime != planned.mtime) problem = "time of " + planned.name;
    }
    if (problem.empty() && status != ULB_END) problem = std::string("next: ") + ulb_reader_error(reader);
    // An archive that ends early but cleanly gives no error above; only the count shows it.
    if (problem.empty() && index != entries.size()) problem = "entries missing";
    ulb_reader_free(reader);
    return problem;
}

TEST(PublicApiThreads, WhatTheWriterAcceptsTheReaderReadsBack) {
    static const int methods[] = {ULB_METHOD_AUTO, ULB_METHOD_STORED, ULB_METHOD_PAIRS, ULB_METHOD_LZW};
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        std::mt19937 random(seed);
        // From 0 to 5 entries, so an archive with no entry is tried as well.
        std::vector<Planned> entries(random() % 6);
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].name = pick_name(random, i);
            entries[i].data = pick_data(random, pick_size(random));
            entries[i].mtime = MOMENT + 2 * static_cast<time_t>(random() % 100000);
        }
        // Pairs searched at the finest levels are slow; the grid is what the seed picks.
        int level = 1 + static_cast<int>(random() % 9);
        int method = methods[random() % 4];
        unsigned writer_threads = 1 + random() % 4;
        unsigned reader_threads = 1 + random() % 4;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", level " + std::to_string(level) + ", method " +
                     std::to_string(method) + ", threads " + std::to_string(writer_threads) + "/" +
                     std::to_string(reader_threads));
        Bytes archive = write_archive(entries, level, method, writer_threads, random);
        EXPECT_EQ(read_back(archive, entries, reader_threads, false), "");
        EXPECT_EQ(read_back(archive, entries, reader_threads, true), "");
        // The cuts, and so the archive, depend on the bytes and the level, never the threads.
        Bytes again = write_archive(entries, level, method, writer_threads == 1 ? 3 : 1, random);
        // Compared as a bool, so a failure does not print two whole archives.
        EXPECT_TRUE(again == archive);
    }
}

TEST(PublicApiThreads, TwoReadersAndTwoWritersAtOnce) {
    std::mt19937 random(7);
    std::vector<Planned> entries;
    // Braces evaluate from left to right, so the name is drawn before the data. The sizes run from
    // 30000 to 75000 bytes.
    for (size_t i = 0; i < 6; ++i)
        entries.push_back({pick_name(random, i), pick_data(random, 30000 + 9000 * i), MOMENT});
    Bytes archive = write_archive(entries, 2, ULB_METHOD_AUTO, 1, random);
    // Slots 0 and 1 belong to the readers, 2 and 3 to the writers. No two threads write the same
    // slot, and the main thread reads them only after the joins, so no lock is needed.
    std::string problems[4];
    Bytes written[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // second reader reads in salvage mode.
        threads.emplace_back([&, i] { problems[i] = read_back(archive, entries, 3, i == 1); });
        threads.emplace_back([&, i] {
            // A generator changes with each draw and must not be shared between threads, so each
            // writer has its own. The two cut their pieces differently and must still give the
            // same archive.
            std::mt19937 own(100 + static_cast<uint32_t>(i));
            written[i] = write_archive(entries, 2, ULB_METHOD_AUTO, 3, own);
            problems[2 + i] = written[i] == archive ? "" : "a different archive";
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& problem : problems) EXPECT_EQ(problem, "");
}

}  // namespace
