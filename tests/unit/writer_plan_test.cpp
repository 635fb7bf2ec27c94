// Entry names, the refusals found before anything is written, and the entries' times.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulb/format/dos_datetime.h"
#include "archive_builder.h"
#include "run_program.h"
#include "ulba/add/entry_plan.h"
#include "ulb/format/source_time.h"
#include "ulba/cli/archive_name.h"

namespace {

TEST(EntryName, IsThePathsLastComponent) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"a.txt", "a.txt"},     {"dir/a.txt", "a.txt"}, {"/abs/dir/a b", "a b"},
                 {"dir/sub/", "sub"},    {"dir//", "dir"},       {"./x", "x"},
                 {"", ""},               {"/", ""},              {"a\\b", "a\\b"},
                 {"C:x", "C:x"},         {"..", ".."}};
    for (const auto& c : cases) EXPECT_EQ(entry_name_of(c.path), c.name) << c.path;
}

TEST(ArchivePath, GetsTheExtensionWhenNothingIsThereAndItsLastComponentHoldsNoDot) {
    std::string dir = make_temp_dir();
    ASSERT_TRUE(write_file(dir + "/plain", bytes_of("x")));
    const struct {
        std::string given;
        std::string path;
    } cases[] = {{dir + "/data", dir + "/data.ulb"}, {dir + "/data.old", dir + "/data.old"},
                 {dir + "/v1.0/data", dir + "/v1.0/data.ulb"}, {dir + "/plain", dir + "/plain"},
                 {dir + "/my archive", dir + "/my archive.ulb"}, {"-", "-"},
                 {dir + "/", dir + "/"}};
    for (const auto& c : cases) EXPECT_EQ(resolve_archive_path(c.given), c.path) << c.given;
    remove_tree(dir);
}

class EntryPlan : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }
    std::string file(const std::string& name) {
        std::string p = dir + "/" + name;
        EXPECT_TRUE(write_file(p, bytes_of(name)));
        return p;
    }
    // The first refusal in command order, with *bad its path.
    int plan(const std::vector<std::string>& paths, std::vector<PlannedEntry>* entries,
             std::string* bad) {
        entries->clear();
        std::vector<std::string> taken = paths;
        EXPECT_TRUE(plan_entries(&taken, raw_names ? ULB_NAMES_RAW : ULB_NAMES_CP437, {}, entries));
        for (const PlannedEntry& entry : *entries) {
            if (entry.refusal != ULB_OK) {
                *bad = entry.path;
                return entry.refusal;
            }
        }
        return ULB_OK;
    }
    std::string dir;
    bool raw_names = false;
};

// DOS and every case-insensitive file system keep one file of README and readme, so an archive
// holding both could never be extracted whole: the later is a repeat.
TEST_F(EntryPlan, NamesDifferingOnlyInCaseAreOneName) {
    std::vector<PlannedEntry> entries;
    std::string bad;
    ASSERT_EQ(mkdir((dir + "/d").c_str(), 0777), 0);
    std::vector<std::string> paths = {file("README"), file("d/readme"), file("14-characters!")};
    EXPECT_EQ(plan(paths, &entries, &bad), ULB_E_NAME_REPEATED);
    EXPECT_EQ(bad, dir + "/d/readme");
    EXPECT_EQ(entries[2].refusal, ULB_OK);
    EXPECT_EQ(entries[2].stored_length, 14u);
    // Code page 437 letters fold as DOS folds them: e-acute and E-acute are one letter.
    ASSERT_EQ(plan({file("caf\xc3\xa9"), file("d/CAF\xc3\x89")}, &entries, &bad), ULB_E_NAME_REPEATED);
}

TEST_F(EntryPlan, StoresNamesInCodePage437UnlessTheyAreRaw) {
    const struct {
        const char* name;
        bool raw;
        int status;
        const char* stored;
    } cases[] = {
        {"caf\xc3\xa9.txt", false, ULB_OK, "caf\x82.txt"},
        // Fourteen characters in code page 437, more bytes in UTF-8.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" "abcdefg", false, ULB_OK,
         "\x82\x82\x82\x82\x82\x82\x82" "abcdefg"},
        {"\xe2\x82\xac.txt", false, ULB_E_NAME_CHARSET, ""},
        {"\xe2\x82\xac.txt", true, ULB_OK, "\xe2\x82\xac.txt"},
        {"bad\xff", false, ULB_E_NAME_CHARSET, ""},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" "abcdefg", true, ULB_E_NAME_LENGTH, ""},
        // A control character would reach every terminal that lists the archive; kept only when
        // the bytes are taken as they are.
        {"nl\nx", false, ULB_E_NAME_CONTROL, ""},
        {"nl\nx", true, ULB_OK, "nl\nx"},
    };
    for (const auto& c : cases) {
        raw_names = c.raw;
        std::vector<PlannedEntry> entries;
        std::string bad;
        ASSERT_EQ(plan({file(c.name)}, &entries, &bad), c.status) << c.name;
        if (c.status != ULB_OK) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].stored),
                              entries[0].stored_length),
                  c.stored)
            << c.name;
        remove_tree(dir);
        dir = make_temp_dir();
    }
}

TEST_F(EntryPlan, RefusesTheFirstRepeatInCommandOrder) {
    ASSERT_EQ(mkdir((dir + "/d1").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir + "/d2").c_str(), 0777), 0);
    std::vector<std::string> paths;
    // Thousands of distinct names, then two repeats: the earlier one on the line is named,
    // though the later one sorts first.
    for (int i = 0; i < 3000; ++i) paths.push_back(file(std::to_string(i) + ".f"));
    paths.push_back(file("d1/zz"));
    paths.push_back(file("d1/aa"));
    paths.push_back(file("d2/zz"));
    paths.push_back(file("d2/aa"));
    std::vector<PlannedEntry> entries;
    std::string bad;
    EXPECT_EQ(plan(paths, &entries, &bad), ULB_E_NAME_REPEATED);
    EXPECT_EQ(bad, dir + "/d2/zz");
}

TEST(DosDateTimeOf, RoundsDownAndClampsToTheFormatsYears) {
    const struct {
        const char* label;
        LocalTime time;
        uint32_t dos;
    } cases[] = {
        {"an odd second rounds down", {1990, 3, 5, 14, 7, 31}, dos_date_time(1990, 3, 5, 14, 7, 30)},
        {"an even second stays", {2024, 2, 29, 23, 59, 58}, dos_date_time(2024, 2, 29, 23, 59, 58)},
        {"the first moment", {1980, 1, 1, 0, 0, 0}, dos_date_time(1980, 1, 1, 0, 0, 0)},
        {"before 1980", {1979, 12, 31, 23, 59, 59}, dos_date_time(1980, 1, 1, 0, 0, 0)},
        {"long before", {0, 1, 1, 0, 0, 0}, dos_date_time(1980, 1, 1, 0, 0, 0)},
        {"the last year", {2107, 12, 31, 23, 59, 59}, dos_date_time(2107, 12, 31, 23, 59, 58)},
        {"after 2107", {2108, 1, 1, 0, 0, 0}, dos_date_time(2107, 12, 31, 23, 59, 58)},
        {"a leap second", {2016, 12, 31, 23, 59, 60}, dos_date_time(2016, 12, 31, 23, 59, 58)},
    };
    for (const auto& c : cases) {
        uint32_t dos = dos_date_time_of(c.time);
        EXPECT_EQ(dos, c.dos) << c.label;
        // The extractor reads back the same calendar fields, seconds in two-second units.
        LocalTime back = dos_local_time(dos);
        if (c.time.year >= 1980 && c.time.year <= 2107 && c.time.second < 60) {
            EXPECT_EQ(back.year, c.time.year) << c.label;
            EXPECT_EQ(back.second, c.time.second / 2 * 2) << c.label;
        }
    }
}

}  // namespace
