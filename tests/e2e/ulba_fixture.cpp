/*
 * Gives the end-to-end tests their helpers: an archive walker, control over file times and time
 * zones, and fixture methods that run the programs and check the results. parse_archive reads the
 * container by itself, so a test can judge an archive without trusting the program that wrote it.
 * The fixture methods work inside the test's own directory, and the thread comparison keeps the
 * output of the -j 1 run as the baseline for the later runs.
 */
#include "ulba_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include "ulb/format/format.h"

// Reads n bytes, lowest first, by folding them in from the last one down: bytes 34 12 (hex) give
// 0x12, then 0x1234. There is no bounds check, so callers compare with the size first, and n may
// be at most 4.
static uint32_t le(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// On failure, *entries keeps the entries completed before the bad one. *error is written only on
// failure.
bool parse_archive(const Bytes& a, std::vector<ParsedEntry>* entries, std::string* error) {
    entries->clear();
    auto fail = [error](const std::string& why) {
        *error = why;
        return false;
    };
    if (a.size() < 4) return fail("shorter than its header");
    if (le(a, 0, 4) != a.size()) return fail("archive_length is not the file's size");
    size_t at = 4;
    while (at < a.size()) {
        ParsedEntry entry;
        size_t name_length = a[at++];
        if (name_length > 14 || at + name_length > a.size()) return fail("bad name");
        entry.name.assign(a.begin() + at, a.begin() + at + name_length);
        at += name_length;
        for (;;) {
            if (at + 2 > a.size()) return fail("cut inside a block header");
            uint16_t stored = static_cast<uint16_t>(le(a, at, 2));
            at += 2;
            // A zero length ends the entry's blocks and has no method byte after it. The trailer
            // follows directly, so an entry without blocks is accepted.
            if (stored == 0) break;
            // The extra 1 is the method byte, which stored does not count: with at = 10 and stored
            // = 5, the archive must hold at least 16 bytes.
            if (stored > 20000 || at + 1 + stored > a.size()) return fail("bad block");
            uint8_t method = a[at++];
            if (method > 2) return fail("bad method");
            entry.blocks.push_back({method, stored, at});
            at += stored;
        }
        if (at + 12 > a.size()) return fail("cut inside a trailer");
        entry.entry_size = le(a, at, 4);
        entry.date_time = le(a, at + 4, 4);
        entry.entry_checksum = le(a, at + 8, 4);
        at += 12;
        entries->push_back(entry);
    }
    return true;
}

bool set_mtime(const std::string& path, int64_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int64_t local_epoch(const char* tz, int year, int month, int day, int hour, int minute,
                    int second) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returns. TZ
    // belongs to the whole process, so it is put back before returning.
    std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", tz, 1);
    tzset();
    struct tm local = {};
    // struct tm counts years from 1900 and months from 0: February 2001 is 101 and 1.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out from the zone's rules whether daylight saving applies.
    local.tm_isdst = -1;
    time_t moment = mktime(&local);
    if (saved.empty()) unsetenv("TZ"); else setenv("TZ", saved.c_str(), 1);
    tzset();
    return static_cast<int64_t>(moment);
}

std::string utc_calendar(int64_t seconds) {
    auto moment = static_cast<time_t>(seconds);
    struct tm utc;
    gmtime_r(&moment, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

TestBlock undecodable_block() {
    TestBlock block;
    block.method = METHOD_LZW;
    block.payload = Bytes(40, 0xFF);
    block.decoded = Bytes(100, 'x');
    return block;
}

ProgramResult WriterTest::ulbe_in(const std::string& subdir, const std::vector<std::string>& args,
                                  const std::vector<std::string>& environment) {
    mkdir(path(subdir).c_str(), 0777);
    return run_program({ULBE_BINARY, args, path(subdir), environment, false});
}

void WriterTest::source(const std::string& name, const Bytes& bytes, int64_t mtime) {
    write(name, bytes);
    // The time is set after the write, which would otherwise replace it. A failed assertion leaves
    // only this function, and the calling test goes on.
    ASSERT_TRUE(set_mtime(path(name), mtime)) << name;
}

ProgramResult WriterTest::expect_same_on_any_threads(const std::vector<std::string>& options,
                                                     const std::string& archive,
                                                     const std::vector<std::string>& patterns,
                                                     const std::vector<std::string>& thread_counts,
                                                     std::vector<std::string>* one_files_out) {
    // The later runs are compared with the "1" run, so it has to come first.
    EXPECT_EQ(thread_counts.at(0), "1");
    ProgramResult one;
    std::vector<std::string> one_files;
    for (const std::string& threads : thread_counts) {
        // Each run writes into "out", as its messages say, then keeps its files apart.
        std::string out = "out-" + threads;
        EXPECT_EQ(mkdir(path("out").c_str(), 0777), 0);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-j", threads});
        if (options[0] == "x") args.insert(args.end(), {"-C", "out"});
        args.push_back(archive);
        args.insert(args.end(), patterns.begin(), patterns.end());
        ProgramResult r = ulba(args);
        // Frees the name "out" for the next round, whose mkdir expects it not to exist.
        EXPECT_EQ(rename(path("out").c_str(), path(out).c_str()), 0);
        std::vector<std::string> files = directory_names(path(out));
        if (threads == "1") {
            one = r;
            one_files = files;
            continue;
        }
        EXPECT_EQ(r.exit_status, one.exit_status) << threads;
        EXPECT_EQ(r.out, one.out) << threads;
        EXPECT_EQ(r.err, one.err) << threads;
        EXPECT_EQ(files, one_files) << threads;
        for (const std::string& file : files) {
            EXPECT_TRUE(read_file(path(out + "/" + file)) == read_file(path("out-1/" + file)))
                << threads << " " << file;
            // A partial entry has no time to give its file, which keeps the time it was written.
            if (one.out.find("PARTIAL  " + file + " (") != std::string::npos) continue;
            EXPECT_EQ(local_mtime(out + "/" + file), local_mtime("out-1/" + file)) << file;
        }
    }
    // Removed only after the loop, since each later run is compared with the files in out-1.
    for (const std::string& threads : thread_counts) remove_tree(path("out-" + threads));
    if (one_files_out != nullptr) *one_files_out = one_files;
    return one;
}

void WriterTest::expect_valid_json(const std::string& out) {
    std::string file = dir + "/.json-output";
    ASSERT_TRUE(write_file(file, Bytes(out.begin(), out.end())));
    ProgramResult check = run_program({"/usr/bin/python3",
                                       {ULBE_SOURCE_DIR "/tests/support/validate_json.py",
                                        ULBE_SOURCE_DIR "/doc/ulba-json.schema.json", file},
                                       dir, {}, false});
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err << "\nthe document:\n" << out;
    // The check above is an EXPECT, so a failure still reaches this removal and leaves no extra
    // file in the test's directory.
    std::remove(file.c_str());
}
