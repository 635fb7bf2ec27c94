// Faults of ulba --salvage, one row each, on the real program: a file crafted so that every few
// bytes begin a block chain that runs to its end (the search must stay linear in the file's
// size), an archive stored as an entry with a byte of it changed (it must stay one entry), an
// entry that breaks after intact blocks (partial: its blocks kept), a raw name with a control
// byte after damage (the search must find it), bytes that hold no archive (no totals line that
// says all OK); and each of them on any number of threads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "json_value.h"
#include "ulba_fixture.h"

namespace {

using SalvageHardening = WriterTest;

const uint32_t STAMP = dos_date_time(1993, 8, 14, 12, 30, 0);

std::string range_line(size_t first, size_t end, const char* reason) {
    return "damaged: bytes " + std::to_string(first) + "\u2013" + std::to_string(end - 1) +
           " skipped (" + reason + ")\n";
}

struct Fault {
    const char* label;
    Bytes archive;
    std::vector<std::string> options;  // beside --salvage
    std::string tested;                // t's standard output, exactly
    std::string warnings;              // and its standard error
    int status;  // 2: an entry INVALID or PARTIAL, or damage, is a data error
    std::vector<std::pair<std::string, Bytes>> files;  // what x writes, in archive order
    std::vector<std::string> partial;                  // of them, the partial ones
};

std::vector<Fault> faults() {
    std::vector<Fault> faults;
    {
        // The second block's method out of range: its first 20000 bytes are intact.
        TestArchive archive;
        Bytes big = pattern_bytes(50000, 1);
        archive.entries = {stored_entry("BIG.BIN", big, STAMP),
                           stored_entry("SMALL.TXT", bytes_of("small\n"), STAMP)};
        std::vector<size_t> at = entry_offsets(archive);
        size_t block2 = at[0] + 1 + 7 + 3 + 20000;
        Bytes bytes = build_archive(archive);
        bytes[block2 + 2] = 7;
        faults.push_back(
            {"a second block with a method out of range", bytes, {},
             "PARTIAL  BIG.BIN (20000 bytes kept)\n" + range_line(block2, at[1], "no entry found") +
                 "OK       SMALL.TXT\ntested 2 entries, 20006 bytes: 1 PARTIAL; 1 damaged range skipped (" +
                 std::to_string(at[1] - block2) + " bytes)\n",
             "ulba: 'BIG.BIN' in 'case.ulb' is partial: it breaks off at offset " +
                 std::to_string(block2) + "; 20000 bytes of its blocks kept\n",
             2,
             {{"BIG.BIN", Bytes(big.begin(), big.begin() + 20000)}, {"SMALL.TXT", bytes_of("small\n")}},
             {"BIG.BIN"}});
        // A download cut short inside the last entry's third block.
        Bytes cut(bytes.begin(), bytes.begin() + at[0] + 1 + 7 + 2 * 20003 + 500);
        cut[block2 + 2] = 0;  // stored, as written
        std::string shown_length = std::to_string(bytes.size());
        faults.push_back(
            {"cut inside the third block", cut, {},
             "PARTIAL  BIG.BIN (40000 bytes kept)\n" +
                 range_line(at[0] + 1 + 7 + 2 * 20003, cut.size(),
                            "an entry that runs past the end of the file") +
                 "tested 1 entry, 40000 bytes: 1 PARTIAL; 1 damaged range skipped (500 bytes)\n",
             "ulba: 'case.ulb': its length field says " + shown_length + " bytes, the file has " +
                 std::to_string(cut.size()) + "; read to the end of the file\n"
                 "ulba: 'BIG.BIN' in 'case.ulb' is partial: it breaks off at offset " +
                 std::to_string(at[0] + 1 + 7 + 2 * 20003) + "; 40000 bytes of its blocks kept\n",
             2, {{"BIG.BIN", Bytes(big.begin(), big.begin() + 40000)}}, {"BIG.BIN"}});
    }
    {
        // An archive stored as an entry, a byte of its first entry changed.
        TestArchive inner;
        inner.entries = {stored_entry("IN1.BIN", pattern_bytes(10000, 2), STAMP),
                         stored_entry("IN2.BIN", pattern_bytes(10000, 3), STAMP),
                         stored_entry("IN3.BIN", pattern_bytes(10000, 4), STAMP)};
        Bytes inner_bytes = build_archive(inner);
        TestArchive outer;
        outer.entries = {stored_entry("INNER.ULB", inner_bytes, STAMP),
                         stored_entry("AFTER.TXT", bytes_of("after\n"), STAMP)};
        size_t changed = 4 + 1 + 9 + 3 + 4 + 1 + 7 + 3 + 500;  // into IN1.BIN's data
        Bytes bytes = build_archive(outer);
        bytes[changed] ^= 1;
        Bytes written = inner_bytes;
        written[changed - (4 + 1 + 9 + 3)] ^= 1;
        auto checksum_of = [](const Bytes& data) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08x",
                          right_trailer(stored_entry("", data, 0).blocks, 0).entry_checksum);
            return std::string(text);
        };
        faults.push_back({"an archive stored as an entry with a byte changed", bytes, {},
                          "INVALID  INNER.ULB (checksum)\nOK       AFTER.TXT\n"
                          "tested 2 entries, " + std::to_string(written.size() + 6) +
                              " bytes: 1 INVALID\n",
                          "ulba: 'INNER.ULB' in 'case.ulb' is invalid: its checksum is " +
                              checksum_of(written) + ", its trailer says " +
                              checksum_of(inner_bytes) + "\n",
                          2, {{"INNER.ULB", written}, {"AFTER.TXT", bytes_of("after\n")}}, {}});
    }
    {
        // A raw name with a line feed, after bytes that form no entry: its file's name has '_'
        // for the control, as every extracted name has.
        TestArchive archive;
        archive.entries = {stored_entry("nl\nx", bytes_of("control\n"), STAMP)};
        Bytes bytes = with_inserted(build_archive(archive), 4, pattern_bytes(300, 5));
        faults.push_back({"a raw name with a line feed after damage", bytes, {"--raw-names"},
                          range_line(4, 304, "no entry found") +
                              "OK       nl\\x0ax\ntested 1 entry, 8 bytes: 1 OK; 1 damaged range skipped "
                              "(300 bytes)\n",
                          "ulba: 'case.ulb': its length field says " +
                              std::to_string(bytes.size() - 300) + " bytes, the file has " +
                              std::to_string(bytes.size()) + "; read to the end of the file\n",
                          2, {{"nl_x", bytes_of("control\n")}}, {}});
    }
    {
        // Bytes that hold no archive at all: nothing of them is "all OK".
        Bytes bytes = pattern_bytes(5000, 6);
        uint32_t length_field = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        faults.push_back({"bytes that hold no archive", bytes, {},
                          range_line(4, bytes.size(), "no entry found") +
                              "tested 0 entries, 0 bytes: no entry found; 1 damaged range skipped (4996 bytes)\n",
                          "ulba: 'case.ulb': its length field says " + std::to_string(length_field) +
                              " bytes, the file has 5000; read to the end of the file\n"
                              "ulba: 'case.ulb': no entry found\n",
                          2, {}, {}});
    }
    return faults;
}

TEST_F(SalvageHardening, EachFaultThroughTestListExtractAndPrint) {
    for (const Fault& f : faults()) {
        SCOPED_TRACE(f.label);
        write("case.ulb", f.archive);
        auto args = [&](std::vector<std::string> command) {
            command.insert(command.end(), {"--salvage"});
            command.insert(command.end(), f.options.begin(), f.options.end());
            command.push_back("case.ulb");
            return command;
        };
        ProgramResult tested = ulba(args({"t"}));
        EXPECT_EQ(tested.out, f.tested);
        EXPECT_EQ(tested.err, f.warnings);
        EXPECT_EQ(tested.exit_status, f.status);

        // x writes the kept bytes of a partial entry; its file keeps the time it was made.
        ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
        std::time_t before = std::time(nullptr);
        ProgramResult extracted = ulba(args({"x", "-q", "-C", "out"}));
        EXPECT_EQ(extracted.exit_status, f.status);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : f.files) {
            names.push_back(name);
            EXPECT_TRUE(read_file(path("out/" + name)) == bytes) << name;
            bool partial = std::count(f.partial.begin(), f.partial.end(), name) > 0;
            struct stat info;
            ASSERT_EQ(stat(path("out/" + name).c_str(), &info), 0);
            if (partial) {
                EXPECT_GE(info.st_mtime, before - 1) << name;
                EXPECT_NE(extracted.err.find("'" + name + "' in 'case.ulb' is partial: "),
                          std::string::npos);
                EXPECT_NE(extracted.err.find("; the file keeps the time it was written\n"),
                          std::string::npos);
            } else {
                EXPECT_EQ(local_mtime("out/" + name), "1993-08-14 12:30:00") << name;
            }
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(directory_names(path("out")), names);
        remove_tree(path("out"));

        // p gives the same bytes, one entry after another.
        Bytes all;
        for (const auto& file : f.files) all.insert(all.end(), file.second.begin(), file.second.end());
        ProgramResult printed = ulba(args({"p"}));
        EXPECT_TRUE(bytes_of(printed.out) == all);
        EXPECT_EQ(printed.exit_status, f.status);

        // The JSON rows mark the partial entries, with the bytes kept; t's say why they fail.
        for (const char* command : {"l", "t"}) {
            ProgramResult json = ulba(args({command, "--json"}));
            std::string error;
            std::optional<JsonValue> doc = parse_json(json.out, &error);
            ASSERT_TRUE(doc.has_value()) << error;
            const std::vector<JsonValue>& rows = (*doc)["entries"].items;
            ASSERT_EQ(rows.size(), f.files.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                bool partial = std::count(f.partial.begin(), f.partial.end(), f.files[i].first) > 0;
                EXPECT_EQ(rows[i]["partial"].boolean, partial) << f.files[i].first;
                if (!partial) continue;
                EXPECT_EQ(rows[i]["kept"].number(), static_cast<long long>(f.files[i].second.size()));
                if (command[0] == 't') {
                    EXPECT_FALSE(rows[i]["valid"].boolean);
                    EXPECT_EQ(rows[i]["reason"].text, "partial");
                }
            }
        }
    }
}

TEST_F(SalvageHardening, EveryThreadCountGivesWhatOneThreadGives) {
    for (const Fault& f : faults()) {
        SCOPED_TRACE(f.label);
        write("case.ulb", f.archive);
        for (const char* command : {"t", "x", "l"}) {
            std::vector<std::string> options = {command, "-v", "--salvage"};
            options.insert(options.end(), f.options.begin(), f.options.end());
            ProgramResult one = expect_same_on_any_threads(options, "case.ulb", {});
            EXPECT_EQ(one.exit_status, f.status) << command;
        }
    }
}

// Every 5 bytes a 1-byte name and a chain of 5-byte stored blocks that runs to the end of the
// file; a byte of 0x01 at every offset (a name of 0x01, then blocks of 257 bytes, 260 chains
// side by side); random bytes. The search took 2.3 s on 200 KB of the first and 37 s on 800 KB
// (16 times as long for 4 times the bytes); it must now take about 4 times as long, never 6.
TEST_F(SalvageHardening, SearchTimeGrowsLinearlyWithTheFile) {
    auto five_byte_units = [](size_t size) {
        Bytes bytes;
        while (bytes.size() < size) bytes.insert(bytes.end(), {2, 0, 0, 1, 0x41});
        return bytes;
    };
    auto ones = [](size_t size) { return Bytes(size, 1); };
    auto noise = [](size_t size) { return pattern_bytes(size, 9); };
    const struct {
        const char* label;
        std::function<Bytes(size_t)> make;
        const char* reason;  // of the one damaged range
    } files[] = {{"chains of 5-byte blocks", five_byte_units, "no entry found"},
                 // Read at the first boundary as an entry that runs to the end, with blocks no
                 // decoder takes.
                 {"a byte of 0x01 everywhere", ones, "an entry that runs past the end of the file"},
                 {"random bytes", noise, "no entry found"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.label);
        double seconds[2];
        for (int i = 0; i < 2; ++i) {
            Bytes bytes(4, 0);
            Bytes run = file.make(i == 0 ? 200000 : 800000);
            bytes.insert(bytes.end(), run.begin(), run.end());
            for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(bytes.size() >> (8 * k));
            write("crafted.ulb", bytes);
            // The fastest of three runs: the least disturbed by whatever else the machine does.
            seconds[i] = 1e9;
            for (int round = 0; round < 3; ++round) {
                auto start = std::chrono::steady_clock::now();
                ProgramResult r = ulba({"l", "--salvage", "crafted.ulb"});
                std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                EXPECT_EQ(r.exit_status, 2);
                EXPECT_NE(r.out.find(range_line(4, bytes.size(), file.reason)), std::string::npos)
                    << r.out;
                seconds[i] = std::min(seconds[i], took.count());
            }
        }
        EXPECT_LT(seconds[1] / seconds[0], 6.0) << seconds[0] << " s, then " << seconds[1] << " s";
    }
}

}  // namespace
