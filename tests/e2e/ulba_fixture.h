// Shared by the writer's end-to-end tests: source files with chosen times, ulba and ulbe run in
// the test's directory, and the archive read back by a parser of the tests' own.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "e2e_fixture.h"

struct ParsedBlock {
    uint8_t method;
    uint16_t stored_length;
    size_t payload_offset;  // in the archive
};

struct ParsedEntry {
    std::string name;
    std::vector<ParsedBlock> blocks;
    uint32_t entry_size = 0;
    uint32_t date_time = 0;
    uint32_t entry_checksum = 0;
};

// The archive's entries, walked by the container's rules; false (with a reason in *error)
// when the bytes break them or archive_length is not the file's size.
bool parse_archive(const Bytes& archive, std::vector<ParsedEntry>* entries, std::string* error);

// An LZW block whose first code names no dictionary entry: its decoder refuses it.
TestBlock undecodable_block();

// Sets a file's modification time, seconds and nanoseconds since the epoch.
bool set_mtime(const std::string& path, int64_t seconds, long nanoseconds = 0);

// The epoch seconds of a local calendar time in the zone tz.
int64_t local_epoch(const char* tz, int year, int month, int day, int hour, int minute,
                    int second);

// "YYYY-MM-DD HH:MM:SS" of epoch seconds in UTC, as local_mtime shows it.
std::string utc_calendar(int64_t seconds);

class WriterTest : public ExtractorTest {
protected:
    // Every JSON document ulba prints is checked against the schema in doc/.
    ProgramResult ulba(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {}) {
        ProgramResult r = run_program({ULBA_BINARY, args, dir, environment, false});
        if (std::find(args.begin(), args.end(), "--json") != args.end()) expect_valid_json(r.out);
        return r;
    }
    void expect_valid_json(const std::string& out);
    // Runs ulbe in a subdirectory of the test's directory, made if need be.
    ProgramResult ulbe_in(const std::string& subdir, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {});
    // A source file with a fixed modification time (2001-02-03 04:05:06 UTC by default).
    void source(const std::string& name, const Bytes& bytes, int64_t mtime = 981173106);
    // ulba with options, "-j N", for x "-C out", archive and patterns, for N of threads (1
    // first): each run must give what -j 1 gives, its status, output and messages, and the same
    // files with the same bytes and times. The -j 1 run, and the names of the files it left in
    // *one_files, for the caller's own checks.
    ProgramResult expect_same_on_any_threads(const std::vector<std::string>& options,
                                             const std::string& archive,
                                             const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& threads = {"1", "2", "3", "16"},
                                             std::vector<std::string>* one_files = nullptr);
};
