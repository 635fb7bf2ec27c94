// Conversions through libarchive: x --to into every format it writes and back with a @OTHER,
// the outputs read by unzip, bsdtar and Python, archives made by zip, GNU tar and 7-Zip taken
// in, a member with a bad CRC, hostile names, the refusals of x --to; members that say less
// than they hold, inputs that are no archive or hold nothing, an update from a reversed
// archive; a name twice, a partial entry and a signal in x --to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "json_value.h"
#include "ulba_fixture.h"

namespace {

// Both times have even seconds, so the two-second steps of a DOS time hold them exactly, and Unix
// times from the source files can come back unchanged.
const uint32_t README_TIME = dos_date_time(1994, 3, 5, 14, 7, 30);
const uint32_t BIG_TIME = dos_date_time(2001, 12, 24, 9, 41, 0);

// What must survive a conversion. Methods and block boundaries are left out on purpose: an entry
// that was coded anew with another method still compares equal if its name, size, time and
// contents are the same.
struct EntryFacts {
    std::string name;  // stored bytes
    uint32_t size;
    uint32_t date_time;
    uint32_t checksum;
    bool operator==(const EntryFacts&) const = default;
};

// An entry's checksum, as its trailer holds it.
uint32_t facts_of_bytes(const Bytes& data) {
    // The checksum has to cover the decoded bytes, as the result is compared with entries that
    // ulba coded in its own way. The time of 0 goes no further, because only entry_checksum is
    // taken from the trailer.
    return right_trailer({stored_block(data)}, 0).entry_checksum;
}

// GoogleTest finds this operator through the namespace of EntryFacts and prints readable fields
// when a comparison fails, not the raw bytes of the object.
std::ostream& operator<<(std::ostream& out, const EntryFacts& e) {
    return out << "{" << e.name << " " << e.size << " " << e.date_time << " " << e.checksum << "}";
}

class Convert : public WriterTest {
protected:
    ProgramResult shell(const std::string& script, const std::vector<std::string>& args = {}) {
        // With sh -c, the first argument after the script becomes $0, so a script runs ulba as
        // "$0" and finds the entries of args in $1, $2 and so on. The working directory is the
        // test's own, which lets scripts use bare file names.
        std::vector<std::string> all = {"-c", script, ULBA_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        return run_program({"/bin/sh", all, dir, {}, false});
    }
    // Reads an archive with the test's parser and not with a listing by ulba, so that a mistake in
    // ulba cannot hide itself. EXPECT_TRUE does not stop the function: after a failure the caller
    // gets whatever was parsed, possibly nothing, and its own comparison fails too.
    std::vector<EntryFacts> facts_of(const std::string& archive) {
        std::optional<Bytes> bytes = read_file(path(archive));
        std::vector<ParsedEntry> parsed;
        std::string error;
        // The && keeps a missing file from being dereferenced; it is reported here with an empty
        // error text.
        EXPECT_TRUE(bytes && parse_archive(*bytes, &parsed, &error)) << archive << ": " << error;
        std::vector<EntryFacts> facts;
        for (const ParsedEntry& e : parsed)
            facts.push_back({e.name, e.entry_size, e.date_time, e.entry_checksum});
        return facts;
    }
    // Files on disk with names in UTF-8 that code page 437 holds, made into in.ulb by ulba a.
    void make_ulba_archive() {
        // The sizes matter to later tests: 370 + 45000 + 0 + 70000 gives the 115370 bytes that the
        // summary of x and the output of unzip must show.
        source("CAFÉ.TXT", word_text(370, 1), 762876450);         // 1994-03-05 14:07:30 UTC
        source("ÜBER.DAT", pattern_bytes(45000, 2), 1009186860);  // 2001-12-24 09:41:00
        // 1980 is where DOS dates begin, so this is the earliest time an entry can carry. The
        // empty contents also matter, for the order of entries in a 7z.
        source("EMPTY", {}, 315532800);                           // 1980-01-01 00:00:00
        // 1234567890 is 2009-02-13 23:31:30 UTC, again with even seconds.
        source("BIG.TXT", word_text(70000, 3), 1234567890);
        ProgramResult r = ulba({"a", "-q", "in.ulb", "CAFÉ.TXT", "ÜBER.DAT", "EMPTY", "BIG.TXT"});
        // An ASSERT returns from this helper alone, which must therefore be void; the calling test
        // goes on to its next line.
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    // Every method, and names of code page 437 beyond ASCII, as the builder stores them.
    TestArchive coded_archive() {
        TestArchive archive;
        // In code page 437, \x82 is é and \x9a is Ü. The literal "\x9a" stands apart from
        // "BER.BIN" because B and E are hex digits and would be read as part of the escape. The
        // 45000 stored bytes need at least three blocks, as a block stores 20000 at most.
        archive.entries = {entry_of("LZW.TXT", {lzw_block(word_text(3000, 3))}, README_TIME),
                           entry_of("\x82T\x82.TXT", {pairs_block(word_text(20000, 4)),
                                                      stored_block(bytes_of("tail\n"))}, BIG_TIME),
                           stored_entry("\x9a" "BER.BIN", pattern_bytes(45000, 5), README_TIME)};
        return archive;
    }
};

// One row of the round trip. The options stand between "x -q" and the input, and out must repeat
// the name given to --to, since the test deletes that file before each run and reads it back
// after.
struct FormatCase {
    const char* label;
    std::vector<std::string> options;  // of x, --to and what it needs
    const char* out;                   // the file made
    // libarchive's 7z writer puts the entries without bytes after all the others.
    bool empty_last = false;
};

// Every format and filter x --to writes; each is read back by a @OTHER.
const FormatCase FORMATS[] = {
    {"zip", {"--to", "out.zip"}, "out.zip"},
    {"tar", {"--to", "out.tar"}, "out.tar"},
    {"tar.gz", {"--to", "out.tar.gz"}, "out.tar.gz"},
    {"tgz", {"--to", "out.TGZ"}, "out.TGZ"},
    {"tar.xz", {"--to", "out.tar.xz"}, "out.tar.xz"},
    {"tar.zst", {"--to", "out.tar.zst"}, "out.tar.zst"},
    {"tar.bz2", {"--to", "out.tar.bz2"}, "out.tar.bz2"},
    {"7z", {"--to", "out.7z"}, "out.7z", true},
    {"cpio", {"--to", "out.cpio"}, "out.cpio"},
    {"pax by --format", {"--to", "out.bin", "--format", "pax"}, "out.bin"},
    {"ustar by --format", {"--to", "out.bin", "--format", "ustar"}, "out.bin"},
    {"cpio with --filter xz", {"--to", "out.bin", "--format", "cpio", "--filter", "xz"}, "out.bin"},
    {"zip at level 1 on one thread", {"--to", "out.zip", "-1", "-j", "1"}, "out.zip"},
};

TEST_F(Convert, EveryFormatGoesOutAndComesBackTheSame) {
    make_ulba_archive();
    write_archive("coded.ulb", coded_archive());
    // These facts, the raw bytes of in.ulb and the facts of coded.ulb are taken before the loop,
    // as the references for all the rounds.
    std::vector<EntryFacts> made = facts_of("in.ulb");
    ASSERT_EQ(made.size(), 4u);
    // É, two bytes in the UTF-8 name on disk, must be stored as the single byte 0x90 of code page
    // 437.
    EXPECT_EQ(made[0].name, "CAF\x90.TXT");
    EXPECT_EQ(made[0].date_time, README_TIME);
    std::optional<Bytes> original = read_file(path("in.ulb"));
    std::vector<EntryFacts> coded = facts_of("coded.ulb");
    for (const FormatCase& c : FORMATS) {
        SCOPED_TRACE(c.label);
        for (const char* input : {"in.ulb", "coded.ulb"}) {
            // Several rows share an output name, and x --to keeps an existing file and fails
            // unless -f is given. A back.ulb left over would be updated by a, with old entries
            // among the new.
            std::remove(path(c.out).c_str());
            std::remove(path("back.ulb").c_str());
            std::vector<std::string> args = {"x", "-q"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(input);
            ProgramResult out = ulba(args);
            ASSERT_EQ(out.exit_status, 0) << out.err;
            // Under -q a successful run says nothing on either stream.
            EXPECT_EQ(out.out, "");
            EXPECT_EQ(out.err, "");
            ProgramResult back = ulba({"a", "-q", "back.ulb", std::string("@") + c.out});
            ASSERT_EQ(back.exit_status, 0) << back.err;
            EXPECT_EQ(back.err, "");
            if (std::string(input) == "in.ulb" && !c.empty_last) {
                // The same files at the same level: the same archive, byte for byte.
                EXPECT_TRUE(read_file(path("back.ulb")) == original);
            } else if (std::string(input) == "in.ulb") {
                // Moves the entries without bytes behind the others and keeps the order within
                // both groups: CAFÉ.TXT, ÜBER.DAT, BIG.TXT, EMPTY. The blocks then follow another
                // order than in in.ulb, so facts are compared here and not whole files.
                std::vector<EntryFacts> moved = made;
                std::stable_partition(moved.begin(), moved.end(),
                                      [](const EntryFacts& e) { return e.size > 0; });
                EXPECT_EQ(facts_of("back.ulb"), moved);
            } else {
                // The blocks of coded.ulb come from the test's builder, and a chooses its own
                // coding, so the bytes of the two archives may differ. Equal facts and equal
                // output of p are what is asked. None of these entries is empty, so the order
                // holds for 7z too.
                std::vector<EntryFacts> came_back = facts_of("back.ulb");
                EXPECT_EQ(came_back, coded);
                ProgramResult a = ulba({"p", "coded.ulb"});
                ProgramResult b = ulba({"p", "back.ulb"});
                // EXPECT_TRUE and not EXPECT_EQ, so that a failure does not print both texts of
                // 68005 bytes.
                EXPECT_TRUE(a.out == b.out);
            }
        }
    }
    // Standard output, then standard input.
    ProgramResult piped = shell("\"$0\" x --to - --format zip coded.ulb | \"$0\" a -q piped.ulb @-");
    // The status of a pipeline is that of its last command, here ulba a. A failure of x on the
    // left shows in the comparison of facts that follows.
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(facts_of("piped.ulb"), coded);
}

TEST_F(Convert, OtherProgramsReadTheOutputs) {
    make_ulba_archive();
    // Run without -q, to check the line for each entry and the summary. The names are shown in
    // UTF-8, though the archive holds them in code page 437.
    ProgramResult r = ulba({"x", "--to", "out.zip", "in.ulb"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out,
              "OK       CAFÉ.TXT\nOK       ÜBER.DAT\nOK       EMPTY\nOK       BIG.TXT\n"
              "converted 4 entries, 115370 bytes: all OK\n");
    ASSERT_EQ(ulba({"x", "-q", "--to", "out.tar", "in.ulb"}).exit_status, 0);

    // unzip -t decompresses each member and compares its CRC, so this checks the data as well as
    // the structure.
    ProgramResult tested = shell("unzip -t out.zip");
    EXPECT_EQ(tested.exit_status, 0) << tested.out;
    EXPECT_NE(tested.out.find("No errors detected in compressed data of out.zip."), std::string::npos);
    // The -T option prints times as digits down to the second, and the UTF-8 locale keeps É and Ü
    // readable. The lines are searched for one by one, which leaves the heading of the listing out
    // of the test.
    ProgramResult info = shell("LC_ALL=C.UTF-8 unzip -Z -T out.zip");
    EXPECT_EQ(info.exit_status, 0);
    for (const char* line : {"-rw-r--r--  2.0 unx      370 bX defN 19940305.140730 CAFÉ.TXT\n",
                             "-rw-r--r--  2.0 unx    45000 bX defN 20011224.094100 ÜBER.DAT\n",
                             "-rw-r--r--  2.0 unx        0 bX defN 19800101.000000 EMPTY\n",
                             "-rw-r--r--  2.0 unx    70000 bX defN 20090213.233130 BIG.TXT\n",
                             "4 files, 115370 bytes uncompressed"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;

    ProgramResult listed = shell("LC_ALL=C.UTF-8 bsdtar -tvf out.tar");
    EXPECT_EQ(listed.exit_status, 0);
    // The dates are years old, so bsdtar prints the year in place of the time of day; seconds are
    // checked through Python below.
    EXPECT_EQ(listed.out,
              "-rw-r--r--  0 0      0         370 Mar  5  1994 CAFÉ.TXT\n"
              "-rw-r--r--  0 0      0       45000 Dec 24  2001 ÜBER.DAT\n"
              "-rw-r--r--  0 0      0           0 Jan  1  1980 EMPTY\n"
              "-rw-r--r--  0 0      0       70000 Feb 13  2009 BIG.TXT\n");

    // Python's own readers: the zip's UTF-8 flag, its DOS time and mode; the tar's names,
    // sizes, times and modes.
    ProgramResult python = shell(
        "python3 -c 'import zipfile, tarfile\n"
        "for i in zipfile.ZipFile(\"out.zip\").infolist():\n"
        "    print(i.filename, i.file_size, i.date_time, hex(i.flag_bits & 0x800), oct(i.external_attr >> 16))\n"
        "for m in tarfile.open(\"out.tar\"):\n"
        "    print(m.name, m.size, m.mtime, oct(m.mode), m.isfile())\n"
        "print(tarfile.open(\"out.tar\").extractfile(\"CAFÉ.TXT\").read()[:12])'");
    EXPECT_EQ(python.exit_status, 0) << python.err;
    // Builds the first 12 bytes of CAFÉ.TXT from a shorter text with the same seed, which relies
    // on word_text giving the same beginning for any length. Python prints the bytes as b'...', so
    // they must be plain characters that need no escape.
    std::string head(reinterpret_cast<const char*>(word_text(12, 1).data()), 12);
    // The UTF-8 flag 0x800 is set for the two names beyond ASCII and clear for the plain ones. The
    // zip's mode includes the file type, 0o100644, where the tar's mode field gives the
    // permissions alone, 0o644. The tar's times are the very Unix times of the source files.
    EXPECT_EQ(python.out,
              "CAFÉ.TXT 370 (1994, 3, 5, 14, 7, 30) 0x800 0o100644\n"
              "ÜBER.DAT 45000 (2001, 12, 24, 9, 41, 0) 0x800 0o100644\n"
              "EMPTY 0 (1980, 1, 1, 0, 0, 0) 0x0 0o100644\n"
              "BIG.TXT 70000 (2009, 2, 13, 23, 31, 30) 0x0 0o100644\n"
              "CAFÉ.TXT 370 762876450 0o644 True\n"
              "ÜBER.DAT 45000 1009186860 0o644 True\n"
              "EMPTY 0 315532800 0o644 True\n"
              "BIG.TXT 70000 1234567890 0o644 True\n"
              "b'" + head + "'\n");
}

TEST_F(Convert, RawNamesGoOutAsTheStoredBytes) {
    make_ulba_archive();
    // A zip as PKZIP wrote them: code page 437 names, the UTF-8 flag clear; a tar with the bytes.
    ASSERT_EQ(ulba({"x", "-q", "--raw-names", "--to", "raw.zip", "in.ulb"}).exit_status, 0);
    ASSERT_EQ(ulba({"x", "-q", "--raw-names", "--to", "raw.tar", "in.ulb"}).exit_status, 0);
    ProgramResult python = shell(
        "python3 -c 'import zipfile, tarfile\n"
        "for i in zipfile.ZipFile(\"raw.zip\").infolist()[:2]:\n"
        "    print(i.filename, hex(i.flag_bits & 0x800))\n"
        "for m in list(tarfile.open(\"raw.tar\", encoding=\"latin-1\"))[:2]:\n"
        "    print(repr(m.name))'");
    // With the flag clear, Python decodes zip names as code page 437, so É appearing proves that
    // byte 0x90 was stored. For the tar, latin-1 maps each byte to the character of the same
    // number, and repr shows the bytes 0x90 and 0x9a as they stand.
    EXPECT_EQ(python.out, "CAFÉ.TXT 0x0\nÜBER.DAT 0x0\n'CAF\\x90.TXT'\n'\\x9aBER.DAT'\n") << python.err;
    std::optional<Bytes> original = read_file(path("in.ulb"));
    for (const char* other : {"@raw.zip", "@raw.tar"}) {
        SCOPED_TRACE(other);
        std::remove(path("back.ulb").c_str());
        // The zip's names are read as code page 437, the tar's bytes kept as they are.
        std::vector<std::string> args = {"a", "-q", "back.ulb", other};
        // The option goes in behind the command letter. A tar has no mark for code page 437, so
        // ulba has to be told to keep the bytes.
        if (std::string(other) == "@raw.tar") args.insert(args.begin() + 1, "--raw-names");
        ProgramResult r = ulba(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(read_file(path("back.ulb")) == original);
    }
}

TEST_F(Convert, TakesInArchivesOfZipGnuTarAnd7Zip) {
    ASSERT_EQ(shell("mkdir -p src/sub").exit_status, 0);
    source("src/été.txt", bytes_of("accents\n"), 762876450);
    source("src/sub/NOTES.TXT", word_text(5000, 7), 1009186860);
    ProgramResult made = shell(
        "cd src && ln -s NOTES.TXT sub/link && touch -h -d @762876450 sub/link && "
        "zip -q -r -y ../z.zip . && tar --sort=name -cf ../t.tar . && tar --sort=name -czf ../t.tgz . && "
        "7zz a -bd -snl ../s.7z . >/dev/null && "
        "zip -q -r ../plain.zip . -x sub/link && tar --sort=name --exclude=./sub/link -czf ../plain.tgz .");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const std::vector<EntryFacts> expected = {
        {"\x82t\x82.txt", 8, README_TIME, facts_of_bytes(bytes_of("accents\n"))},
        {"NOTES.TXT", 5000, BIG_TIME, facts_of_bytes(word_text(5000, 7))},
    };
    struct Row {
        const char* archive;
        const char* prefix;  // of the members' paths
        std::vector<std::string> skipped;
    };
    const Row rows[] = {
        // Directories are silent, their files taken; a link is said.
        {"z.zip", "", {"sub/link a link"}},
        {"t.tar", "./", {"./sub/link a link"}},
        {"t.tgz", "./", {"./sub/link a link"}},
        {"s.7z", "", {"sub/link a link"}},
        // An ordinary zip or tarball of files in directories: nothing to say, status 0.
        {"plain.zip", "", {}},
        {"plain.tgz", "./", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        std::remove(path("n.ulb").c_str());
        ProgramResult r = ulba({"a", "-q", "n.ulb", std::string("@") + row.archive});
        EXPECT_EQ(r.exit_status, row.skipped.empty() ? 0 : 1);
        std::vector<std::string> warnings;
        for (const std::string& member : row.skipped) {
            size_t space = member.find(' ');
            warnings.push_back("ulba: '" + std::string(row.archive) + "(" + member.substr(0, space) +
                               ")': " + member.substr(space + 1) + "; skipped");
        }
        std::vector<std::string> said;
        for (size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
            said.push_back(r.err.substr(at, end - at));
        std::sort(said.begin(), said.end());
        std::sort(warnings.begin(), warnings.end());
        EXPECT_EQ(said, warnings) << r.err;
        std::vector<EntryFacts> got = facts_of("n.ulb");
        std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        std::vector<EntryFacts> want = expected;
        std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        EXPECT_EQ(got, want);
    }
    ProgramResult piped = shell("exec \"$0\" a -q --dos-names piped.ulb @- < t.tgz");
    EXPECT_EQ(piped.exit_status, 1) << piped.err;
    EXPECT_NE(piped.err.find("ulba: '-(./sub/link)': a link; skipped\n"), std::string::npos) << piped.err;
    std::vector<EntryFacts> got = facts_of("piped.ulb");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "NOTES.TXT");  // tar --sort=name: "sub" before "été"
    EXPECT_EQ(got[1].name, "\x90T\x90.TXT");
}

TEST_F(Convert, TakesInIsoCabArAndCpio) {
    ASSERT_EQ(shell("mkdir -p src/sub").exit_status, 0);
    source("src/ONE.TXT", bytes_of("one\n"), 762876450);
    source("src/sub/TWO.TXT", bytes_of("two\n"), 1009186860);
    ProgramResult made = shell(
        "genisoimage -quiet -R -o x.iso src && gcab -c x.cab src/ONE.TXT src/sub/TWO.TXT && "
        "(cd src && ar rcU ../x.a ONE.TXT sub/TWO.TXT && "
        "find . | LC_ALL=C sort | bsdcpio -o --format newc > ../x.cpio 2>/dev/null)");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const std::vector<EntryFacts> expected = {
        {"ONE.TXT", 4, README_TIME, facts_of_bytes(bytes_of("one\n"))},
        {"TWO.TXT", 4, BIG_TIME, facts_of_bytes(bytes_of("two\n"))},
    };
    const struct {
        const char* archive;
        std::string err;
    } rows[] = {
        // Directories are silent: their files are taken.
        {"x.iso", ""},
        {"x.cab", ""},
        {"x.a", ""},
        {"x.cpio", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive);
        std::remove(path("n.ulb").c_str());
        ProgramResult r = ulba({"a", "-q", "n.ulb", std::string("@") + row.archive});
        EXPECT_EQ(r.exit_status, row.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(facts_of("n.ulb"), expected);
    }
}

TEST_F(Convert, AMemberWithABadCrcIsRefusedAndKeepGoingSkipsIt) {
    // BAD.TXT's CRC, in its local header and in the central directory, one bit off.
    ProgramResult made = shell(
        "python3 -c 'import zipfile\n"
        "z = zipfile.ZipFile(\"bad.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
        "for name in (\"GOOD.TXT\", \"BAD.TXT\"):\n"
        "    z.writestr(zipfile.ZipInfo(name, (1994, 3, 5, 14, 7, 30)), name.encode() * 100)\n"
        "z.close()\n"
        "b = bytearray(open(\"bad.zip\", \"rb\").read())\n"
        "local = b.rfind(b\"PK\\x03\\x04\", 0, b.find(b\"BAD.TXT\"))\n"
        "central = b.rfind(b\"PK\\x01\\x02\", 0, b.rfind(b\"BAD.TXT\"))\n"
        "b[local + 14] ^= 1\n"
        "b[central + 16] ^= 1\n"
        "open(\"bad.zip\", \"wb\").write(b)'");
    // The script flips the lowest bit of the first CRC byte, at offset 14 of the local header and
    // 16 of the central one. Both copies must change alike, so that the headers agree with each
    // other and only the data contradicts them.
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ProgramResult crc = shell("python3 -c 'import zlib; print(\"%08x\" % zlib.crc32(b\"BAD.TXT\" * 100))'");
    std::string right = crc.out.substr(0, 8);
    std::string wrong = right;
    // The CRC is stored with its low byte first, so the flipped bit falls in the last hex digit. A
    // final 6 becomes 7, and a final f becomes e.
    wrong[7] = "0123456789abcdef"[std::string("0123456789abcdef").find(right[7]) ^ 1];
    // The message names the CRC computed from the data first and the recorded one second, so the
    // altered value stands behind "should be".
    std::string reason = "ZIP bad CRC: 0x" + right + " should be 0x" + wrong;

    ProgramResult refused = ulba({"a", "-q", "new.ulb", "@bad.zip"});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.err, "ulba: 'bad.zip(BAD.TXT)': " + reason + "\n");
    // GOOD.TXT was read without trouble before the bad member, yet no archive may be left behind.
    EXPECT_FALSE(exists("new.ulb"));

    ProgramResult skipped = ulba({"a", "-q", "-k", "new.ulb", "@bad.zip"});
    EXPECT_EQ(skipped.exit_status, 1);
    EXPECT_EQ(skipped.err, "ulba: 'bad.zip(BAD.TXT)': " + reason + "; skipped\n");
    std::vector<EntryFacts> facts = facts_of("new.ulb");
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].name, "GOOD.TXT");

    // In an update, the entry that the skipped member was to replace stays as it was.
    source("BAD.TXT", bytes_of("the old one\n"), 762876450);
    ASSERT_EQ(ulba({"a", "-q", "--new", "old.ulb", "BAD.TXT"}).exit_status, 0);
    std::vector<EntryFacts> before = facts_of("old.ulb");
    // bad.zip offers a BAD.TXT that would replace the entry of that name. Skipping it must not
    // remove the old entry, which stays first, with GOOD.TXT added behind it.
    ProgramResult update = ulba({"a", "-q", "-k", "old.ulb", "@bad.zip"});
    EXPECT_EQ(update.exit_status, 1);
    std::vector<EntryFacts> after = facts_of("old.ulb");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1].name, "GOOD.TXT");
}

TEST_F(Convert, HostileNamesInsideOtherFormatsAreTakenAsFilesAre) {
    // Written by Python's own tar and zip writers, which store any name they are given.
    ProgramResult made = shell(
        "python3 -c 'import tarfile, zipfile, io\n"
        "names = [\"../UP.TXT\", \"C:\\\\DOS.TXT\", \"deep/A VERY LONG NAME.TXT\", \"dir/..\", \"/abs/ROOT.TXT\"]\n"
        "t = tarfile.open(\"h.tar\", \"w\", format=tarfile.GNU_FORMAT)\n"
        "z = zipfile.ZipFile(\"h.zip\", \"w\")\n"
        "for n in names:\n"
        "    i = tarfile.TarInfo(n); i.size = len(n); i.mtime = 762876450\n"
        "    t.addfile(i, io.BytesIO(n.encode()))\n"
        "    z.writestr(zipfile.ZipInfo(n, (1994, 3, 5, 14, 7, 30)), n.encode())\n"
        "t.close(); z.close()'");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    struct Row {
        const char* archive;
        std::vector<std::string> options;
        int exit_status;
        std::string err;
        std::vector<std::string> entries;
    };
    const std::string dots = "names no file of its own; skipped\n";
    const Row rows[] = {
        // A tar keeps the backslash, and the name holds it; a zip's reader takes it for a slash.
        {"h.tar", {}, 2,
         "ulba: 'h.tar(dir/..)': " + dots +
             "ulba: 'h.tar(C:\\DOS.TXT)': a name with \\ or : in it (--dos-names makes 8.3 names; -k skips what cannot be added)\n"
             "ulba: 'h.tar(deep/A VERY LONG NAME.TXT)': a name longer than 14 characters (--dos-names makes 8.3 names; -k skips what cannot be added)\n",
         {}},
        {"h.tar", {"-k"}, 1,
         "ulba: 'h.tar(dir/..)': " + dots +
             "ulba: 'h.tar(C:\\DOS.TXT)': a name with \\ or : in it; skipped (--dos-names makes 8.3 names)\n"
             "ulba: 'h.tar(deep/A VERY LONG NAME.TXT)': a name longer than 14 characters; skipped (--dos-names makes 8.3 names)\n",
         {"UP.TXT", "ROOT.TXT"}},
        {"h.tar", {"--dos-names"}, 1, "ulba: 'h.tar(dir/..)': " + dots,
         {"UP.TXT", "C__DOS~1.TXT", "AVERYL~1.TXT", "ROOT.TXT"}},
        {"h.zip", {"-k"}, 1,
         "ulba: 'h.zip(dir/..)': " + dots +
             "ulba: 'h.zip(deep/A VERY LONG NAME.TXT)': a name longer than 14 characters; skipped (--dos-names makes 8.3 names)\n",
         {"UP.TXT", "DOS.TXT", "ROOT.TXT"}},
        {"h.zip", {"--dos-names"}, 1, "ulba: 'h.zip(dir/..)': " + dots,
         {"UP.TXT", "DOS.TXT", "AVERYL~1.TXT", "ROOT.TXT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.archive) + " " + (row.options.empty() ? "" : row.options[0]));
        std::remove(path("n.ulb").c_str());
        std::vector<std::string> args = {"a", "-q"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back("n.ulb");
        args.push_back(std::string("@") + row.archive);
        ProgramResult r = ulba(args);
        EXPECT_EQ(r.exit_status, row.exit_status);
        EXPECT_EQ(r.err, row.err);
        std::vector<std::string> names;
        if (exists("n.ulb")) {
            for (const EntryFacts& e : facts_of("n.ulb")) names.push_back(e.name);
        }
        EXPECT_EQ(names, row.entries);
    }
}

TEST_F(Convert, HostileAndInvalidEntriesGoOutAsXWritesThem) {
    TestArchive archive;
    archive.entries = {stored_entry("..\\X.TXT", bytes_of("climbs\n"), README_TIME),
                       stored_entry("C:AUTOEXEC", bytes_of("drive\n"), README_TIME),
                       stored_entry("..", bytes_of("nothing\n"), README_TIME),
                       stored_entry("BROKEN.TXT", bytes_of("bytes as they decode\n"), BIG_TIME)};
    // One bit of the stored checksum is flipped, so the blocks decode normally and the entry is
    // wrong in its checksum alone.
    archive.entries[3].trailer->entry_checksum ^= 1;
    write_archive("h.ulb", archive);
    ProgramResult r = ulba({"x", "--to", "out.tar", "h.ulb"});
    // The status is 2 although BROKEN.TXT was written. The 34 bytes are 7 + 6 + 21 for the three
    // entries converted; the 8 bytes of the skipped one are not counted.
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out,
              "OK       ..\\X.TXT\nOK       C:AUTOEXEC\nINVALID  BROKEN.TXT (checksum)\n"
              "converted 3 entries, 34 bytes: 1 INVALID; 1 skipped\n");
    // Takes the first line with its newline. If there were no newline, npos + 1 would wrap to 0
    // and the empty result would fail the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "ulba: '..' names no file of its own; skipped\n");
    EXPECT_NE(r.err.find("ulba: 'BROKEN.TXT' in 'h.ulb' is invalid: its checksum is"), std::string::npos)
        << r.err;
    ProgramResult listed = shell("LC_ALL=C.UTF-8 bsdtar -tf out.tar && bsdtar -xOf out.tar BROKEN.TXT");
    EXPECT_EQ(listed.out, "X.TXT\nAUTOEXEC\nBROKEN.TXT\nbytes as they decode\n");
}

TEST_F(Convert, DamageEndsTheRunWithoutAnOutputAndSalvageRecovers) {
    TestArchive archive;
    archive.entries = {stored_entry("ONE.TXT", word_text(3000, 1), README_TIME),
                       stored_entry("TWO.TXT", word_text(4000, 2), README_TIME),
                       stored_entry("THREE.TXT", word_text(5000, 3), README_TIME)};
    // The offsets give the place where each entry starts. 0xff at the second one reads as a name
    // length of 255, far above the limit of 14.
    std::vector<size_t> at = entry_offsets(archive);
    // Garbage where the second entry's name length stands.
    write("damaged.ulb", with_overwritten(build_archive(archive), at[1], {0xff, 0xff, 0xff}));
    ProgramResult r = ulba({"x", "-q", "--to", "out.zip", "damaged.ulb"});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_NE(r.err.find("(--salvage recovers what is intact)"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("out.zip"));
    // The directory holds the input and nothing else, so no temporary file remains either, even
    // though ONE.TXT could be read before the damage.
    EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"damaged.ulb"}));

    ProgramResult salvaged = ulba({"x", "-q", "--salvage", "--to", "out.zip", "damaged.ulb"});
    EXPECT_EQ(salvaged.exit_status, 2) << salvaged.err;  // damage is a data error, recovered or not
    ProgramResult listed = shell("unzip -Z -1 out.zip");
    // TWO.TXT lost its header and is gone, but THREE.TXT behind it is found again.
    EXPECT_EQ(listed.out, "ONE.TXT\nTHREE.TXT\n");
}

TEST_F(Convert, RefusalsOfXTo) {
    source("A.TXT", bytes_of("a\n"));
    ASSERT_EQ(ulba({"a", "-q", "a.ulb", "A.TXT"}).exit_status, 0);
    write("taken.zip", bytes_of("not to be lost"));
    struct Row {
        std::vector<std::string> args;
        int exit_status;
        std::string err;
    };
    const Row rows[] = {
        // Kept as x keeps a file that stands at an entry's name: a warning.
        {{"x", "--to", "taken.zip", "a.ulb"}, 1, "ulba: 'taken.zip' exists; kept (-f replaces it)\n"},
        {{"x", "-f", "--to", "a.ulb", "--format", "zip", "a.ulb"}, 1,
         "ulba: 'a.ulb' is the archive being read; kept\n"},
        {{"x", "--to", "out.rar", "a.ulb"}, 7,
         "ulba: cannot tell the format of 'out.rar' from its name (--format zip, tar, pax, ustar, 7z or cpio)\n"},
        {{"x", "--to", "-", "a.ulb"}, 7, "ulba: --to - needs --format (zip, tar, pax, ustar, 7z or cpio)\n"},
        {{"x", "--to", "out.zip", "--filter", "gzip", "a.ulb"}, 7,
         "ulba: --filter does not apply to zip (it compresses its entries itself)\n"},
        {{"x", "--to", "out.7z", "--raw-names", "a.ulb"}, 7,
         "ulba: --raw-names does not apply to 7z (its names are Unicode)\n"},
        {{"x", "--format", "zip", "a.ulb"}, 7, "ulba: --format applies to 'x' only with --to\n"},
        {{"x", "-5", "a.ulb"}, 7, "ulba: a level (-1 ... -9) applies to 'x' only with --to\n"},
        {{"x", "--to", "out.tar", "-C", "d", "a.ulb"}, 7, "ulba: -C and --to do not go together\n"},
        {{"x", "--to", "out.tar", "--format", "rar", "a.ulb"}, 7,
         "ulba: 'rar' is not a format (zip, tar, pax, ustar, 7z or cpio)\n"},
        {{"x", "--to", "out.tar", "--filter", "lz4", "a.ulb"}, 7,
         "ulba: 'lz4' is not a filter (gzip, xz, zstd or bzip2)\n"},
        {{"l", "--to", "out.tar", "a.ulb"}, 7, "ulba: option --to does not apply to 'l'\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1] + " " + row.args[2]);
        ProgramResult r = ulba(row.args);
        EXPECT_EQ(r.exit_status, row.exit_status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(directory_names(dir), (std::vector<std::string>{"A.TXT", "a.ulb", "taken.zip"}));
    }
    EXPECT_TRUE(read_file(path("taken.zip")) == bytes_of("not to be lost"));
    // The document of a kept OUT: no entry went anywhere, and its warning says why.
    ProgramResult kept = ulba({"x", "--json", "--to", "taken.zip", "a.ulb"});
    EXPECT_EQ(kept.exit_status, 1);
    std::string error;
    std::optional<JsonValue> doc = parse_json(kept.out, &error);
    ASSERT_TRUE(doc.has_value()) << error << kept.out;
    EXPECT_EQ((*doc)["to"].text, "taken.zip");
    EXPECT_TRUE((*doc)["entries"].items.empty());
    ASSERT_EQ((*doc)["warnings"].items.size(), 1u);
    EXPECT_EQ((*doc)["warnings"].items[0].text, "'taken.zip' exists; kept (-f replaces it)");
    EXPECT_TRUE(read_file(path("taken.zip")) == bytes_of("not to be lost"));
    ProgramResult replaced = ulba({"x", "-q", "-f", "--to", "taken.zip", "a.ulb"});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
    EXPECT_EQ(shell("unzip -Z -1 taken.zip").out, "A.TXT\n");
}

// A member is stopped where it first runs past what its header says, so that a small input
// never fills the disk before it is refused. Each run has a file-size limit of 8 MiB (ulimit
// -f counts 512-byte blocks in sh): past the 64 MiB held in memory, the scratch file of a
// member spooled whole would meet it and the run would end with "File too large" instead.
TEST_F(Convert, MembersThatHoldMoreThanTheyDeclareAreStoppedBeforeTheyAreHeld) {
    ProgramResult made = shell(
        "python3 -c 'import zipfile, struct\n"
        "z = zipfile.ZipFile(\"bomb.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
        "z.writestr(zipfile.ZipInfo(\"SMALL.TXT\", (1994, 3, 5, 14, 7, 30)), b\"small\\n\")\n"
        "i = zipfile.ZipInfo(\"BOMB.BIN\", (1994, 3, 5, 14, 7, 30)); i.compress_type = zipfile.ZIP_DEFLATED\n"
        "z.writestr(i, bytes(200 << 20))\n"
        "z.close()\n"
        "b = bytearray(open(\"bomb.zip\", \"rb\").read())\n"
        "for signature, at in ((b\"PK\\x03\\x04\", 22), (b\"PK\\x01\\x02\", 24)):\n"
        "    header = b.rfind(signature, 0, b.find(b\"BOMB.BIN\", b.find(signature)))\n"
        "    struct.pack_into(\"<I\", b, header + at, 1000)\n"
        "open(\"bomb.zip\", \"wb\").write(b)'\n"
        // A sparse file of 6 GiB with 4 KiB of data at 5 GB, and one of 1 MiB with a block
        // in its middle; the first again with the real size in its header said to be 10000.
        "truncate -s 6G BIG.BIN && printf data | dd of=BIG.BIN bs=1 seek=5000000000 conv=notrunc 2>/dev/null &&"
        " truncate -s 1M HOLES.BIN && printf data | dd of=HOLES.BIN bs=1 seek=500000 conv=notrunc 2>/dev/null &&"
        " tar --sparse --format=gnu -cf six.tar BIG.BIN && tar --sparse --format=gnu -cf holes.tar HOLES.BIN &&"
        " rm BIG.BIN HOLES.BIN && cp six.tar lie.tar && python3 -c 'b = bytearray(open(\"lie.tar\", \"rb\").read())\n"
        "b[483:495] = b\"%011o\\0\" % 10000\n"
        "b[148:156] = b\" \" * 8\n"
        "b[148:156] = b\"%06o\\0 \" % sum(b[:512])\n"
        "open(\"lie.tar\", \"wb\").write(b)'");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ASSERT_LT(read_file(path("bomb.zip"))->size(), 1u << 20);
    ASSERT_EQ(read_file(path("lie.tar"))->size(), 10240u);
    const std::string declares = "it runs past the 1000 bytes its header declares";
    const struct {
        const char* label;
        const char* command;
        int exit_status;
        std::string err;
        std::vector<std::string> entries;  // of new.ulb; none when it is not made
    } rows[] = {
        {"a zip member of 1000 bytes inflating to 200 MiB", "a -q new.ulb @bomb.zip", 2,
         "ulba: 'bomb.zip(BOMB.BIN)': " + declares + "\n", {}},
        {"the same, skipped with -k", "a -q -k new.ulb @bomb.zip", 1,
         "ulba: 'bomb.zip(BOMB.BIN)': " + declares + "; skipped\n", {"SMALL.TXT"}},
        {"the same from standard input", "a -q new.ulb @- < bomb.zip", 2,
         "ulba: '-(BOMB.BIN)': " + declares + "\n", {}},
        {"a sparse map past the size its header says", "a -q new.ulb @lie.tar", 2,
         "ulba: 'lie.tar(BIG.BIN)': it runs past the 10000 bytes its header declares\n", {}},
        {"a sparse member of 6 GiB", "a -q new.ulb @six.tar", 2,
         "ulba: 'six.tar(BIG.BIN)': too large for an entry (4 GiB - 1 bytes at most) "
         "(-k skips what cannot be added)\n", {}},
        {"a sparse member that fits", "a -q new.ulb @holes.tar", 0, "", {"HOLES.BIN"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::remove(path("new.ulb").c_str());
        auto started = std::chrono::steady_clock::now();
        ProgramResult r = shell(std::string("ulimit -f 16384; exec \"$0\" ") + row.command);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.exit_status, row.exit_status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_LT(seconds, 10.0);
        std::vector<std::string> names;
        if (exists("new.ulb")) {
            for (const EntryFacts& e : facts_of("new.ulb")) names.push_back(e.name);
        }
        EXPECT_EQ(names, row.entries);
    }
    // The holes came back as zeros.
    std::string holes(1 << 20, '\0');
    holes.replace(500000, 4, "data");
    EXPECT_TRUE(ulba({"p", "new.ulb"}).out == holes);
}

// Only archive formats are read: a line of text is no mtree manifest, and an input with
// no member at all is said, by its name.
TEST_F(Convert, InputsThatAreNoArchiveOrHoldNoMember) {
    write("empty.zip", {});
    write("manifest.mtree", bytes_of("#mtree\n./A.TXT type=file size=5\n"));
    write("zeros.tar", Bytes(10240, 0));
    const struct {
        const char* command;
        int exit_status;
        std::string err;
        bool made;  // an archive of no entries
    } rows[] = {
        {": | \"$0\" a -q new.ulb @-", 1, "ulba: standard input holds no member\n", true},
        {"\"$0\" a -q new.ulb @empty.zip", 1, "ulba: 'empty.zip' holds no member\n", true},
        {"\"$0\" a -q new.ulb @zeros.tar", 1, "ulba: 'zeros.tar' holds no member\n", true},
        {"\"$0\" a -q new.ulb @/dev/zero", 1, "ulba: '/dev/zero' holds no member\n", true},
        {"echo garbage | \"$0\" a -q new.ulb @-", 2,
         "ulba: cannot read standard input: Unrecognized archive format\n", false},
        {"\"$0\" a -q new.ulb @manifest.mtree", 2,
         "ulba: cannot read 'manifest.mtree': Unrecognized archive format\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        std::remove(path("new.ulb").c_str());
        ProgramResult r = shell(row.command);
        EXPECT_EQ(r.exit_status, row.exit_status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(exists("new.ulb"), row.made);
        if (row.made) {
            EXPECT_TRUE(facts_of("new.ulb").empty());
        }
    }
}

// An update puts each member in the place of the entry it replaces, in the old archive's order:
// from a tar in the reverse order, each member was found by reading the tar again from its
// start (6000 members: 16 s against 0.1 s). Now the tar is read once, the members needed later
// held on the way: the reverse order costs about what the same order does, and gives the same
// archive.
TEST_F(Convert, AnUpdateFromMembersInAnotherOrderReadsThemOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Timing under the sanitizers says nothing of the program: the outputs only, on fewer.
    const int members = 1500;
    const bool timed = false;
#else
    const int members = 6000;
    const bool timed = true;
#endif
    ProgramResult made = shell(
        "python3 -c 'import tarfile, io\n"
        "names = [\"F%05d.TXT\" % i for i in range(" + std::to_string(members) + ")]\n"
        "for label, order in ((\"same\", names), (\"reverse\", names[::-1])):\n"
        "    t = tarfile.open(label + \".tar\", \"w\")\n"
        "    for n in order:\n"
        "        data = n.encode() * 3\n"
        "        i = tarfile.TarInfo(n); i.size = len(data); i.mtime = 762876450\n"
        "        t.addfile(i, io.BytesIO(data))\n"
        "    t.close()' && \"$0\" a -q old.ulb @same.tar");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ASSERT_EQ(facts_of("old.ulb").size(), static_cast<size_t>(members));
    auto fastest = [&](const char* order) {
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            std::string archive = std::string(order) + ".ulb";
            ProgramResult copied = shell("cp old.ulb " + archive);
            auto started = std::chrono::steady_clock::now();
            ProgramResult r = ulba({"a", "-q", archive, std::string("@") + order + ".tar"});
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            EXPECT_EQ(copied.exit_status, 0);
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
        return best;
    };
    double same = fastest("same");
    double reverse = fastest("reverse");
    // Reading the other archive again from its start for each member took 300 times as long.
    if (timed) {
        EXPECT_LT(reverse, 4 * same + 0.5) << "same order " << same << " s, reverse " << reverse << " s";
    }
    EXPECT_TRUE(read_file(path("same.ulb")) == read_file(path("reverse.ulb")));
    std::vector<EntryFacts> facts = facts_of("reverse.ulb");
    ASSERT_EQ(facts.size(), static_cast<size_t>(members));
    EXPECT_EQ(facts.front().name, "F00000.TXT");
    char last[16];
    std::snprintf(last, sizeof last, "F%05d.TXT", members - 1);
    EXPECT_EQ(facts.back().name, last);
}

// A name given twice goes into OUT once, as x makes one file of it: the first, the repeat said
// as x says it; with -f the later, as x -f leaves it.
TEST_F(Convert, ANameGivenTwiceGoesOutOnceAsXWritesIt) {
    TestArchive archive;
    archive.entries = {stored_entry("AAAAA.TXT", bytes_of("first\n"), README_TIME),
                       stored_entry("B.TXT", bytes_of("b\n"), README_TIME),
                       stored_entry("AAAAA.TXT", bytes_of("second one\n"), BIG_TIME)};
    write_archive("twice.ulb", archive);
    const struct {
        const char* command;
        int exit_status;
        std::string out;
        std::string err;
        std::string members;  // unzip -Z -1
        std::string aaaaa;    // its bytes in OUT
    } rows[] = {
        {"\"$0\" x --to out.zip twice.ulb", 1,
         "OK       AAAAA.TXT\nOK       B.TXT\nconverted 2 entries, 8 bytes: 2 OK; 1 kept\n",
         "ulba: 'out.zip(AAAAA.TXT)' exists; kept (-f replaces it)\n", "AAAAA.TXT\nB.TXT\n", "first\n"},
        {"\"$0\" x -f --to out.zip twice.ulb", 0,
         "OK       AAAAA.TXT\nOK       B.TXT\nOK       AAAAA.TXT\n"
         "converted 3 entries, 19 bytes (1 replaced): all OK\n",
         "", "B.TXT\nAAAAA.TXT\n", "second one\n"},
        {"\"$0\" x --to - --format zip twice.ulb > out.zip", 1, "",
         "ulba: '-(AAAAA.TXT)' exists; kept (-f replaces it)\n", "AAAAA.TXT\nB.TXT\n", "first\n"},
        // Standard input cannot be walked twice to find the later one.
        {"\"$0\" x -f --to out.zip - < twice.ulb", 1,
         "OK       AAAAA.TXT\nOK       B.TXT\nconverted 2 entries, 8 bytes: 2 OK; 1 kept\n",
         "ulba: 'out.zip(AAAAA.TXT)' exists; kept\n", "AAAAA.TXT\nB.TXT\n", "first\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        std::remove(path("out.zip").c_str());
        ProgramResult r = shell(row.command);
        EXPECT_EQ(r.exit_status, row.exit_status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(shell("unzip -Z -1 out.zip").out, row.members);
        EXPECT_EQ(shell("unzip -p out.zip AAAAA.TXT").out, row.aaaaa);
    }
    // x itself, for the wording.
    ASSERT_EQ(mkdir(path("d").c_str(), 0777), 0);
    ProgramResult x = ulba({"x", "-q", "-C", "d", "twice.ulb"});
    EXPECT_EQ(x.exit_status, 1);
    EXPECT_EQ(x.err, "ulba: 'd/AAAAA.TXT' exists; kept (-f replaces it)\n");
    ProgramResult json = ulba({"x", "-f", "--json", "--to", "j.zip", "twice.ulb"});
    EXPECT_NE(json.out.find("\"outcome\": \"skipped\", \"to\": \"j.zip\", \"member\": \"AAAAA.TXT\", "
                            "\"cause\": \"a later entry of the name replaces it\""),
              std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"outcome\": \"replaced\""), std::string::npos) << json.out;
    ProgramResult kept = ulba({"x", "--json", "--to", "k.zip", "twice.ulb"});
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_NE(kept.out.find("\"outcome\": \"kept\", \"to\": \"k.zip\", \"member\": \"AAAAA.TXT\", "
                            "\"cause\": \"exists\""),
              std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("\"kept\": 1"), std::string::npos) << kept.out;
}

// A partial entry (salvage found it breaking off after blocks that decode) has no trailer and so
// no time: its member is dated when it is written, as x dates its file, and called partial.
TEST_F(Convert, APartialEntryIsDatedAsXDatesIt) {
    TestArchive archive;
    archive.entries = {stored_entry("BIG.BIN", pattern_bytes(50000, 1), README_TIME)};
    std::vector<size_t> at = entry_offsets(archive);
    Bytes bytes = build_archive(archive);
    write("cut.ulb", Bytes(bytes.begin(), bytes.begin() + at[0] + 1 + 7 + 2 * 20003 + 500));
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    ProgramResult r = ulba({"x", "--salvage", "--to", "out.zip", "cut.ulb"});
    ASSERT_EQ(mkdir(path("d").c_str(), 0777), 0);
    ProgramResult x = ulba({"x", "-q", "--salvage", "-C", "d", "cut.ulb"});
    int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(x.exit_status, 2);
    size_t cut_at = at[0] + 1 + 7 + 2 * 20003;
    EXPECT_EQ(r.out, "PARTIAL  BIG.BIN (40000 bytes kept)\n"
                     "damaged: bytes " + std::to_string(cut_at) + "\u2013" +
                         std::to_string(cut_at + 499) +
                         " skipped (an entry that runs past the end of the file)\n"
                         "converted 1 entry, 40000 bytes: 1 PARTIAL; 1 damaged range skipped (500 bytes)\n");
    const std::string partial = "ulba: 'BIG.BIN' in 'cut.ulb' is partial: it breaks off at offset " +
                                std::to_string(cut_at) +
                                "; 40000 bytes of its blocks kept; the file keeps the time it was written\n";
    EXPECT_NE(r.err.find(partial), std::string::npos) << r.err;
    EXPECT_NE(x.err.find(partial), std::string::npos) << x.err;
    // The zip's DOS time has 2-second steps; the tar's is in seconds.
    ASSERT_EQ(ulba({"x", "-q", "--salvage", "--to", "out.tar", "cut.ulb"}).exit_status, 2);
    ProgramResult times = shell(
        "python3 -c 'import zipfile, tarfile, calendar, os\n"
        "print(calendar.timegm(zipfile.ZipFile(\"out.zip\").infolist()[0].date_time + (0, 0, 0)))\n"
        "print(tarfile.open(\"out.tar\").getmembers()[0].mtime)\n"
        "print(int(os.stat(\"d/BIG.BIN\").st_mtime))'");
    ASSERT_EQ(times.exit_status, 0) << times.err;
    std::vector<int64_t> seconds;
    for (size_t from = 0, end; (end = times.out.find('\n', from)) != std::string::npos; from = end + 1)
        seconds.push_back(std::stoll(times.out.substr(from, end - from)));
    ASSERT_EQ(seconds.size(), 3u);
    EXPECT_GE(seconds[0], before - 2);
    EXPECT_LE(seconds[0], after + 1);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(seconds[i], before);
        EXPECT_LE(seconds[i], after + 1);
    }
}

// OUT has no name until it is complete, so no signal, not even SIGKILL, leaves anything in its
// directory. Where a name cannot be helped, what a killed run left is removed by the next run
// for that OUT; the file of a run still going (it holds its lock) is kept.
TEST_F(Convert, NoSignalLeavesAnythingOfOutBehind) {
    source("RAND.BIN", pattern_bytes(24 << 20, 9));
    ASSERT_EQ(ulba({"a", "-q", "-m", "stored", "big.ulb", "RAND.BIN"}).exit_status, 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0777), 0);
    std::string binary = ULBA_BINARY;
    std::string archive = path("big.ulb");
    std::string out = path("out/big.tar.xz");
    for (int signal_number : {SIGKILL, SIGTERM, SIGINT}) {
        char* argv[] = {binary.data(), const_cast<char*>("x"), const_cast<char*>("-q"),
                        const_cast<char*>("-9"), const_cast<char*>("--to"), out.data(),
                        archive.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended before the signal";
        EXPECT_EQ(directory_names(path("out")), std::vector<std::string>{}) << signal_number;
        kill(pid, signal_number);
        waitpid(pid, &status, 0);
        // An interrupt or a termination is noted and the run stops cleanly; SIGKILL ends it.
        if (signal_number == SIGKILL)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal_number) << status;
        EXPECT_EQ(directory_names(path("out")), std::vector<std::string>{}) << signal_number;
    }

    source("A.TXT", bytes_of("a\n"));
    ASSERT_EQ(ulba({"a", "-q", "a.ulb", "A.TXT"}).exit_status, 0);
    write("out/.a.zip.ulba-tmp", bytes_of("left by a killed run"));
    ProgramResult next = ulba({"x", "-q", "--to", "out/a.zip", "a.ulb"});
    EXPECT_EQ(next.exit_status, 0) << next.err;
    EXPECT_EQ(directory_names(path("out")), std::vector<std::string>{"a.zip"});
    // Held by a run still going: kept, and the -f that needs the name for its rename fails.
    write("out/.a.zip.ulba-tmp", bytes_of("a live run's"));
    int held = open(path("out/.a.zip.ulba-tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ProgramResult busy = ulba({"x", "-q", "-f", "--to", "out/a.zip", "a.ulb"});
    EXPECT_EQ(busy.exit_status, 2);
    EXPECT_EQ(busy.err, "ulba: cannot name 'out/a.zip': File exists\n");
    close(held);
    EXPECT_TRUE(read_file(path("out/.a.zip.ulba-tmp")) == bytes_of("a live run's"));
    ProgramResult replaced = ulba({"x", "-q", "-f", "--to", "out/a.zip", "a.ulb"});
    EXPECT_EQ(replaced.exit_status, 0) << replaced.err;
    EXPECT_EQ(directory_names(path("out")), std::vector<std::string>{"a.zip"});

    // Without /proc OUT is nameless all the same: it is linked by its descriptor where the
    // process may (root, as here), or else copied under its temporary name once it is complete.
    // SIGKILL during the run leaves nothing, and the next run makes its OUT. Waited for: until
    // the killed run is gone it still holds its file.
    // The sanitizers read /proc: LeakSanitizer for the threads it stops, ThreadSanitizer for the
    // program's own name.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (shell("unshare -m true").exit_status == 0) {
        ProgramResult r = shell(
            "unshare -m sh -c 'mount -t tmpfs none /proc && cd out && "
            "{ \"$0\" x -q -9 --to big.tar.xz ../big.ulb & } && sleep 0.4 && ls -A && kill -9 $! && "
            "{ wait $! 2>/dev/null || true; } && ls -A && \"$0\" x -q --to big.tar.xz ../a.ulb && ls -A' \"$0\"");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "a.zip\na.zip\na.zip\nbig.tar.xz\n");
        EXPECT_EQ(r.err, "");
    }
#endif
}

}  // namespace
