// The dialogue around the walk: banner, usage, console streams, memory, refused command lines,
// and the message and exit status of every status code.
#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "ulbe/console.h"
#include "ulbe/status_text.h"

namespace {

const std::string USAGE =
    "usage: ulbe [ulb] [fil]\n"
    "   [ulb]  Archive File\n"
    "   [fil]  Files to Use\n"
    "   -f  Force Extract (even if files exist)\n";

using FrontEnd = ExtractorTest;

TEST_F(FrontEnd, PrintsUsageWithoutAnArchiveName) {
    const std::vector<std::vector<std::string>> tails = {
        {}, {"  ", "\t"}, {"-f"}, {"-fdata"}, {"-", "data"}, {"/arc/data"}, {"-x'two", "words'"}};
    for (const auto& args : tails) {
        ProgramResult r = ulbe(args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, BANNER + USAGE);
        EXPECT_EQ(r.err, r.out);  // standard output is a pipe here
    }
}

TEST_F(FrontEnd, OnATerminalNothingGoesToStandardError) {
    ProgramResult usage = run_program({ULBE_BINARY, {}, dir, {}, true});
    EXPECT_EQ(usage.exit_status, 0);
    EXPECT_EQ(usage.out, BANNER + USAGE);
    EXPECT_EQ(usage.err, "");

    ProgramResult missing = run_program({ULBE_BINARY, {"nothing"}, dir, {}, true});
    EXPECT_EQ(missing.exit_status, 50);
    EXPECT_EQ(missing.out, std::string(BANNER) + "\n  ERROR: Can Not Open Archive File\n");
    EXPECT_EQ(missing.err, "");
}

TEST_F(FrontEnd, EachAllocationFailureEndsWithInsufficientMemory) {
    write_archive("data.ulb", {});
    for (const char* n : {"1", "2", "3"}) {
        ProgramResult r = run_program(
            {ULBE_ALLOC_FAIL_BINARY, {"data"}, dir, {std::string("ULBE_FAIL_ALLOCATION=") + n}});
        EXPECT_EQ(r.exit_status, 48) << n;
        EXPECT_EQ(r.out, std::string(BANNER) + "\n  ERROR: Insufficient Memory\n") << n;
        EXPECT_EQ(r.err, r.out);
    }
    // The same binary without a failure walks the archive: the failures above were the
    // allocations, not something else about it.
    ProgramResult r = run_program({ULBE_ALLOC_FAIL_BINARY, {"data"}, dir, {}});
    EXPECT_EQ(r.exit_status, 0);
}

TEST_F(FrontEnd, UsageNeedsNoMemory) {
    ProgramResult r = run_program({ULBE_ALLOC_FAIL_BINARY, {}, dir, {"ULBE_FAIL_ALLOCATION=1"}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, BANNER + USAGE);
}

TEST_F(FrontEnd, RefusesWhatItWouldHaveToCut) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"tail of 160 characters", {std::string(80, 'a'), std::string(79, 'b')}, 61,
         "Command Line Too Long"},
        {"archive name of 150 characters", {std::string(145, 'a') + ".ulbx"}, 62,
         "File Name Too Long"},
        {"no room for the extension", {std::string(146, 'a')}, 62, "File Name Too Long"},
        {"pattern of 150 characters", {"data", std::string(150, 'p')}, 62,
         "File Name Too Long"},
    };
    for (const auto& c : cases) {
        ProgramResult r = ulbe(c.args);
        EXPECT_EQ(r.exit_status, c.status) << c.label;
        EXPECT_EQ(r.out, std::string(BANNER) + "\n  ERROR: " + c.message + "\n") << c.label;
    }
    // At the limits everything fits: 159 characters of tail, a 145-character name without dot.
    ProgramResult r = ulbe({std::string(145, 'a'), std::string(13, 'p')});
    EXPECT_EQ(r.exit_status, 50);  // accepted; there is just no such archive
}

TEST(StatusTable, MessagesAndExitStatuses) {
    struct Case {
        status_code status;
        int exit_status;
        const char* printed;
    } cases[] = {
        {3000, 184, "\n  ERROR: Insufficient Memory\n"},
        {3001, 185, "\n  ERROR: Can Not Open Source File\n"},
        {3002, 186, "\n  ERROR: Can Not Read From Source File\n"},
        {30000, 48, "\n  ERROR: Insufficient Memory\n"},
        {30001, 49, "\n  ERROR: \n"},
        {30002, 50, "\n  ERROR: Can Not Open Archive File\n"},
        {30003, 51, "\n  ERROR: Can Not Open Source File\n"},
        {30004, 52, "\n  ERROR: Can Not Close Archive File\n"},
        {30005, 53, "\n  ERROR: Can Not Read From Source File\n"},
        {30006, 54, "\n  ERROR: Can Not Read From Archive File\n"},
        {30007, 55, "\n  ERROR: Can Not Write To Archive File\n"},
        {30008, 56, "\n  ERROR: Can Not Determine Archive or Compression Format\n"},
        {30009, 57, "\n  ERROR: Compressd File Is Invalid\n"},
        {30010, 58, "\n  ERROR: Compression Failed\n"},
        {30011, 59, "\n  ERROR: Can Not Open Output File\n"},
        {30012, 60, "\n  ERROR: Can Not Write To Output File\n"},
        {1, 1, "\n  ERROR: \n"},
        {0xFFFF, 255, "\n  ERROR: \n"},
        {0x0100, 0, "\n  ERROR: \n"},  // only the low 8 bits reach the parent
        {0, 0, ""},
    };
    // With standard output not a terminal, console_write copies every text to standard error,
    // where the death test can see it.
    stdout_is_terminal = 0;
    for (const auto& c : cases) {
        std::string pattern = std::string("^") + c.printed + "$";
        EXPECT_EXIT(exit_with_status(c.status), ::testing::ExitedWithCode(c.exit_status), pattern)
            << c.status;
    }
}

}  // namespace
