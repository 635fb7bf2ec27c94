// An update on any number of coding threads writes, byte for byte, the archive that one thread
// writes, whatever the old archive holds: none, small, LZW and pair-coded, or long stretches of
// stored entries copied as they are; new files replacing entries and appended, from files and
// from another archive (@OTHER). Every new entry reads back as its source.
//
// The copies are what matters: copied bytes pass through the writer's ring of segments without
// any coding thread, and a copy longer than the ring (4 * threads * 400 KB) and its slots
// (16 * threads segments of up to 200 KB) once left the threads' claims behind the slots the
// copy had reused, so that segments coded after it were lost (status 0, and t said OK). The
// longest copies here are longer than the slots of 16 threads several times over, so that run
// under ThreadSanitizer they wrap the ring many times at every thread count.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ulb/format/format.h"
#include "ulba_fixture.h"

namespace {

constexpr size_t MB = 1000 * 1000;

// Under the sanitizers the longest copies are shorter, yet still more than twice the slots of
// 16 threads (51 MB), so that the run stays within a couple of minutes.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
constexpr size_t LONG_COPY = SANITIZED ? 55 * MB : 50 * MB;
constexpr int LONG_COPIES = SANITIZED ? 2 : 4;  // the longest archive: 110 MB, or 200 MB

const uint32_t STAMP = dos_date_time(1996, 7, 8, 9, 10, 12);
const char* const THREADS[] = {"1", "2", "4", "8", "16"};

enum FillKind { STORED, CODED };

// An old archive: entries of these sizes, each followed by a small entry S<n>.TXT that the
// update replaces.
struct OldArchive {
    const char* label;
    FillKind kind;
    std::vector<size_t> fills;  // decoded bytes of each
};

std::vector<OldArchive> old_archives() {
    return {
        {"no entry", STORED, {}},
        {"one small stored entry", STORED, {50000}},
        {"LZW and pair-coded entries, 12 MB coded", CODED, {18 * MB, 18 * MB}},
        {"a 62 MB stored entry, then an 8 MB one", STORED, {62 * MB, 8 * MB}},
        {"the longest: stored entries of 50 MB or more in a row", STORED,
         std::vector<size_t>(LONG_COPIES, LONG_COPY)},
    };
}

std::string placeholder(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "S%zu.TXT", i + 1);
    return name;
}

class UpdateThreads : public WriterTest {
protected:
    ProgramResult shell(const std::string& script) {
        return run_program({"/bin/sh", {"-c", script}, dir, {}, false});
    }

    // old.ulb as the row describes it: stored entries written by ulba -m stored from sources,
    // coded ones by the builder, a handful of different blocks repeated.
    void make_old(const OldArchive& old) {
        if (old.fills.empty()) {
            write_archive("old.ulb", TestArchive{});
            return;
        }
        if (old.kind == CODED) {
            std::vector<TestBlock> kinds;
            for (uint32_t seed = 0; seed < 8; ++seed) {
                Bytes text = word_text(MAX_BLOCK_LENGTH, seed);
                kinds.push_back(seed % 2 == 0 ? lzw_block(text) : pairs_block(text));
            }
            TestArchive archive;
            for (size_t i = 0; i < old.fills.size(); ++i) {
                std::vector<TestBlock> blocks;
                for (size_t n = 0; n * MAX_BLOCK_LENGTH < old.fills[i]; ++n)
                    blocks.push_back(kinds[(n * 5 + i) % kinds.size()]);
                archive.entries.push_back(entry_of("FILL" + std::to_string(i), std::move(blocks), STAMP));
                archive.entries.push_back(stored_entry(placeholder(i), bytes_of("old\n"), STAMP));
            }
            write_archive("old.ulb", archive);
            return;
        }
        std::vector<std::string> args = {"a", "-q", "-m", "stored", "old.ulb"};
        for (size_t i = 0; i < old.fills.size(); ++i) {
            std::string fill = "FILL" + std::to_string(i);
            source(fill, pattern_bytes(old.fills[i], static_cast<uint32_t>(100 + i)));
            source(placeholder(i), bytes_of("old\n"));
            args.insert(args.end(), {fill, placeholder(i)});
        }
        ProgramResult made = ulba(args);
        ASSERT_EQ(made.exit_status, 0) << made.err;
        for (size_t i = 0; i < old.fills.size(); ++i) std::remove(path("FILL" + std::to_string(i)).c_str());
    }

    // Runs the update on a copy of old.ulb for every thread count and expects what one thread
    // gave, byte for byte; then each new entry, printed by p, is its source ((name, bytes) in
    // sources). The archives are copied and compared by the system: a test process under a
    // sanitizer took longer over 110 MB than the updates did.
    void expect_update_same_on_any_threads(const std::vector<std::string>& inputs,
                                           const std::vector<std::pair<std::string, Bytes>>& sources) {
        ProgramResult one;
        for (const char* threads : THREADS) {
            SCOPED_TRACE(std::string("-j ") + threads);
            const std::string archive = std::string("j") + threads + ".ulb";
            std::filesystem::copy_file(path("old.ulb"), path(archive));
            std::vector<std::string> args = {"a", "-j", threads, archive};
            args.insert(args.end(), inputs.begin(), inputs.end());
            ProgramResult r = ulba(args);
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            if (std::string(threads) == "1") {
                one = r;
                continue;
            }
            EXPECT_EQ(r.out, one.out);
            ProgramResult compared = run_program({"/usr/bin/cmp", {"j1.ulb", archive}, dir, {}, false});
            EXPECT_EQ(compared.exit_status, 0) << compared.out << compared.err;
            std::remove(path(archive).c_str());
        }
        for (const auto& [name, bytes] : sources) {
            ProgramResult printed = ulba({"p", "j1.ulb", name});
            EXPECT_EQ(printed.exit_status, 0) << name << ": " << printed.err;
            EXPECT_TRUE(Bytes(printed.out.begin(), printed.out.end()) == bytes) << name;
        }
        std::remove(path("j1.ulb").c_str());
    }
};

// Each entry that follows a copy is several segments: text that the coders shrink, and noise
// that they give back stored. Searching cuts in text is what takes the time under the
// sanitizers, so there the text is shorter.
constexpr size_t TEXT_LENGTH = SANITIZED ? 45000 : 250000;
Bytes new_bytes(size_t i) {
    return i % 2 == 0 ? word_text(TEXT_LENGTH + 7 * i, static_cast<uint32_t>(i))
                      : pattern_bytes(350000 + 11 * i, static_cast<uint32_t>(i));
}

TEST_F(UpdateThreads, ReplacingAndAppendingGivesWhatOneThreadGives) {
    for (const OldArchive& old : old_archives()) {
        SCOPED_TRACE(old.label);
        make_old(old);
        std::vector<std::string> inputs;
        std::vector<std::pair<std::string, Bytes>> sources;
        for (size_t i = 0; i < old.fills.size(); ++i) sources.emplace_back(placeholder(i), new_bytes(i));
        sources.emplace_back("NEW.BIN", pattern_bytes(400000, 77));
        sources.emplace_back("NEW.TXT", word_text(TEXT_LENGTH / 2, 78));
        for (const auto& [name, bytes] : sources) {
            source(name, bytes);
            inputs.push_back(name);
        }
        expect_update_same_on_any_threads(inputs, sources);
    }
}

// An entry replaced from a zip, another appended from it, after a long copy.
TEST_F(UpdateThreads, MembersOfAnotherArchiveGiveWhatOneThreadGives) {
    const OldArchive old = old_archives().back();
    make_old(old);
    const std::vector<std::pair<std::string, Bytes>> members = {
        {placeholder(old.fills.size() - 1), new_bytes(0)},
        {"ZIPPED.BIN", pattern_bytes(300000, 5)},
        {"ZIPPED.TXT", word_text(TEXT_LENGTH / 2, 6)},
    };
    ASSERT_EQ(mkdir(path("members").c_str(), 0777), 0);
    for (const auto& [name, bytes] : members) source("members/" + name, bytes);
    ProgramResult zipped = shell("cd members && zip -q -X ../other.zip " + members[0].first + " " +
                                 members[1].first + " " + members[2].first);
    ASSERT_EQ(zipped.exit_status, 0) << zipped.err;
    expect_update_same_on_any_threads({"@other.zip"}, members);
}

}  // namespace
