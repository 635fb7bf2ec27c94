// Shared by the end-to-end tests: a fresh directory per test, archives written into it, the real
// program run there, and what it printed and wrote compared exactly.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_builder.h"
#include "run_program.h"

class ExtractorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const Bytes& bytes);
    void write_archive(const std::string& name, const TestArchive& archive) {
        write(name, build_archive(archive));
    }
    // Runs ulbe in the test's directory with the given arguments.
    ProgramResult ulbe(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {});
    // The modification time of a file as local calendar fields in the zone tz, seconds included.
    std::string local_mtime(const std::string& name, const char* tz = "UTC") const;
    bool exists(const std::string& name) const;

    std::string dir;
};

// The listing's fixed text around the entry lines.
extern const char* const BANNER;
extern const char* const HEADER_AND_DASHES;
extern const char* const DASHES;

// What a run that lists these entry lines and this totals line prints on standard output.
std::string listing(const std::vector<std::string>& entry_lines, const std::string& totals);

// The listing line of the entry named name in a run's output (the name in its 13-column field
// after two spaces), or "" when there is none.
std::string entry_line(const std::string& out, const std::string& name);
bool ends_with(const std::string& s, const std::string& tail);

// Calendar text "YYYY-MM-DD HH:MM:SS" of a DosDateTime, as the file should show it.
std::string calendar_text(uint32_t date_time);
