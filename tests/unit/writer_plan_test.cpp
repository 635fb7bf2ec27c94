// Entry names, the refusals found before anything is written, and the entries' times.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulb/dos_datetime.h"
#include "archive_builder.h"
#include "run_program.h"
#include "ulba/entry_plan.h"
#include "ulb/source_time.h"
#include "ulba/writer_front.h"

namespace {

TEST(EntryName, IsThePathsLastComponent) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"a.txt", "a.txt"},     {"dir/a.txt", "a.txt"}, {"/abs/dir/a b", "a b"},
                 {"dir/sub/", "sub"},    {"dir//", "dir"},       {"./x", "x"},
                 {"", ""},               {"/", ""},              {"a\\b", "a\\b"},
                 {"C:x", "C:x"},         {"..", ".."}};
    for (const auto& c : cases) {
        size_t length;
        const char* name = entry_name_of(c.path, &length);
        EXPECT_EQ(std::string(name, length), c.name) << c.path;
    }
}

TEST(ArchivePath, GetsTheExtensionWhenItHoldsNoDot) {
    const struct {
        const char* given;
        const char* path;
    } cases[] = {{"data", "data.ulb"}, {"data.old", "data.old"}, {"../data", "../data"},
                 {"v1.0/data", "v1.0/data"}, {"/tmp/my archive", "/tmp/my archive.ulb"}};
    for (const auto& c : cases) {
        std::vector<char> buffer(std::strlen(c.given) + 5);
        archive_path_of(buffer.data(), c.given);
        EXPECT_STREQ(buffer.data(), c.path) << c.given;
    }
    // Far longer than the extractor's 149-character names.
    std::string deep(3000, 'd');
    std::vector<char> buffer(deep.size() + 5);
    archive_path_of(buffer.data(), deep.c_str());
    EXPECT_EQ(std::string(buffer.data()), deep + ".ulb");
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
    status_code plan(const std::vector<std::string>& paths, std::vector<PlannedEntry>* entries,
                     const char** bad) {
        std::vector<char*> argv;
        for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
        entries->resize(paths.size());
        std::vector<uint32_t> order(paths.size());
        return plan_entries(argv.data(), static_cast<uint32_t>(argv.size()), entries->data(),
                            order.data(), bad);
    }
    std::string dir;
};

TEST_F(EntryPlan, NamesDifferingInCaseAreDifferentEntries) {
    std::vector<PlannedEntry> entries;
    const char* bad;
    std::vector<std::string> paths = {file("README"), file("readme"), file("ReadMe"),
                                      file("14-characters!")};
    ASSERT_EQ(plan(paths, &entries, &bad), STATUS_OK);
    EXPECT_EQ(std::string(entries[1].name, entries[1].name_length), "readme");
    EXPECT_EQ(entries[3].name_length, 14u);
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
    const char* bad;
    EXPECT_EQ(plan(paths, &entries, &bad), ERR_ENTRY_NAME_REPEATED);
    EXPECT_EQ(std::string(bad), dir + "/d2/zz");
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
