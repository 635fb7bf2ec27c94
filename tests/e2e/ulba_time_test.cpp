// The entries' dates and times: local time in two-second units, clamped to the years the format
// holds, and the same moment again once ulbe has stamped the extracted file, daylight saving
// included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ulba_fixture.h"

namespace {

using WriterTime = WriterTest;

struct TimeCase {
    const char* label;
    int64_t mtime;
    long nanoseconds;
    const char* listed;     // the date and time columns of the entry line
    const char* extracted;  // the extracted file's time, in the run's zone
};

std::string file_name(size_t i) {
    std::string name = "f";
    return name.append(std::to_string(i));
}

class WriterTimes : public WriterTest {
protected:
    // Archives one file per case in the zone tz and extracts them again there.
    void check_times(const char* tz, const std::vector<TimeCase>& cases) {
        ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
        std::vector<std::string> args = {"a", "times"};
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string name = file_name(i);
            write(name, bytes_of(cases[i].label));
            ASSERT_TRUE(set_mtime(path(name), cases[i].mtime, cases[i].nanoseconds));
            args.push_back(name);
        }
        std::vector<std::string> environment = {std::string("TZ=") + tz};
        ProgramResult written = ulba(args, environment);
        ASSERT_EQ(written.exit_status, 0) << written.out;
        ProgramResult extracted = ulbe_in("out", {"../times.ulb"}, environment);
        ASSERT_EQ(extracted.exit_status, 0) << extracted.out;
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string name = file_name(i);
            // ulbe's listing: the name in its 13 columns, three spaces, then date and time.
            std::string listed = "  " + name + std::string(14, ' ') + cases[i].listed + "   ";
            EXPECT_NE(extracted.out.find(listed), std::string::npos) << cases[i].label;
            // ulba's: the stored fields in full, then the checksum, then the name last.
            size_t end = written.out.find("  " + name + "\n");
            ASSERT_NE(end, std::string::npos) << cases[i].label;
            size_t start = written.out.rfind('\n', end) + 1;
            EXPECT_NE(written.out.substr(start, end - start).find(std::string("  ") + cases[i].extracted + "  0x"),
                      std::string::npos)
                << cases[i].label << "\n" << written.out;
            EXPECT_EQ(local_mtime("out/" + name, tz), cases[i].extracted) << cases[i].label;
        }
    }
};

TEST_F(WriterTimes, UtcTimesRoundDownToTwoSecondsAndClampToTheFormatsYears) {
    check_times("UTC",
                {{"an odd second with a fraction", local_epoch("UTC", 1999, 12, 31, 23, 59, 59),
                  900000000, "12-31-99   23:59", "1999-12-31 23:59:58"},
                 {"an even second", local_epoch("UTC", 2024, 2, 29, 12, 34, 56), 0,
                  " 2-29-124   12:34", "2024-02-29 12:34:56"},
                 {"the epoch, before 1980", 0, 0, " 1-01-80    0:00", "1980-01-01 00:00:00"},
                 {"one second before 1980", local_epoch("UTC", 1979, 12, 31, 23, 59, 59), 0,
                  " 1-01-80    0:00", "1980-01-01 00:00:00"},
                 {"the last moment the format holds", local_epoch("UTC", 2107, 12, 31, 23, 59, 59),
                  0, "12-31-207   23:59", "2107-12-31 23:59:58"},
                 {"after 2107", local_epoch("UTC", 2200, 6, 1, 12, 0, 0), 0,
                  "12-31-207   23:59", "2107-12-31 23:59:58"}});
}

TEST_F(WriterTimes, LocalTimesKeepTheirMomentAcrossDaylightSaving) {
    const char* berlin = "Europe/Berlin";
    check_times(berlin,
                {{"summer time (UTC+2)", local_epoch(berlin, 2021, 7, 1, 14, 30, 10), 0,
                  " 7-01-121   14:30", "2021-07-01 14:30:10"},
                 {"winter time (UTC+1)", local_epoch(berlin, 2021, 1, 15, 8, 0, 0), 0,
                  " 1-15-121    8:00", "2021-01-15 08:00:00"},
                 {"just after the spring change", local_epoch(berlin, 2021, 3, 28, 3, 0, 0), 0,
                  " 3-28-121    3:00", "2021-03-28 03:00:00"}});
    // The same moments as UTC clocks: stored as Berlin's local time, not as UTC.
    EXPECT_EQ(local_mtime("out/f0", "UTC"), "2021-07-01 12:30:10");
    EXPECT_EQ(local_mtime("out/f1", "UTC"), "2021-01-15 07:00:00");
}

}  // namespace
