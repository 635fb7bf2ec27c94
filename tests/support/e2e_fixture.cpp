/*
 * Gives each end-to-end test a temporary directory from SetUp to TearDown, and resolves file names
 * and program runs against it. The free functions work on text alone: they assemble the listing a
 * run should print, pick one entry's line out of captured output and spell out packed dates, so
 * that tests can compare strings exactly.
 */
#include "e2e_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

const char* const BANNER = "Ulbe 2.01\n";
const char* const HEADER_AND_DASHES =
    "  File               Date    Time          Size        Ratio\n"
    "  ----------------------------------------------------------\n";
const char* const DASHES = "  ----------------------------------------------------------\n";

void ExtractorTest::SetUp() {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
}

void ExtractorTest::TearDown() { remove_tree(dir); }

void ExtractorTest::write(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(write_file(path(name), bytes)) << name;
}

ProgramResult ExtractorTest::ulbe(const std::vector<std::string>& args,
                                  const std::vector<std::string>& environment) {
    return run_program({ULBE_BINARY, args, dir, environment, false});
}

std::string ExtractorTest::local_mtime(const std::string& name, const char* tz) const {
    struct stat info;
    // lstat looks at the name itself, so a symbolic link reports its own time and not its
    // target's.
    if (lstat(path(name).c_str(), &info) != 0) return "missing";
    std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", tz, 1);
    // localtime_r need not reread TZ by itself, so tzset follows each change, here and again once
    // the old zone is back.
    tzset();
    struct tm local;
    localtime_r(&info.st_mtime, &local);
    if (saved.empty()) unsetenv("TZ"); else setenv("TZ", saved.c_str(), 1);
    tzset();
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool ExtractorTest::exists(const std::string& name) const {
    struct stat info;
    return lstat(path(name).c_str(), &info) == 0;
}

std::string listing(const std::vector<std::string>& entry_lines, const std::string& totals) {
    std::string out = std::string(BANNER) + HEADER_AND_DASHES;
    for (const auto& line : entry_lines) out += line;
    return out + DASHES + totals;
}

std::string entry_line(const std::string& out, const std::string& name) {
    // README.TXT has 10 characters and gets 3 spaces, so the text searched for covers the whole
    // 13-column field.
    const std::string start = "  " + name + std::string(name.size() < 13 ? 13 - name.size() : 0, ' ');
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (out.compare(at, start.size(), start) == 0) return out.substr(at, end - at);
        at = end + 1;
    }
    return "";
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string calendar_text(uint32_t date_time) {
    unsigned date = date_time >> 16, time = date_time & 0xFFFF;
    char text[32];
    // 0x1C6570EF splits into date 0x1C65 and time 0x70EF: 14 years after 1980, month 3, day 5,
    // 14:07 and 15 two-second steps, which gives 1994-03-05 14:07:30.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}
