// What tells a ULB archive from other files outside the programs: file(1) with the magic entry
// in dist/, and shared-mime-info's type (the same structure, in its fixed offsets) read by gio
// from a database made with update-mime-database, with the desktop entry that extracts one.
// Each row is a file from the test-side builder, named without .ulb so that only its bytes count.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e_fixture.h"

namespace {

// DOS times count in steps of two seconds, so an even 30 survives the round trip and the extracted
// file's time can be compared to the second.
const uint32_t STAMP = dos_date_time(1994, 3, 5, 14, 7, 30);
// An absolute path, because the programs are run in the test's own directory, where the case files
// are named by relative names.
const std::string MAGIC = std::string(ULBE_SOURCE_DIR) + "/dist/ulb.magic";
const std::string DESKTOP_ENTRY = std::string(ULBE_SOURCE_DIR) + "/dist/ulba.desktop";

bool runnable(const char* program) { return access(program, X_OK) == 0; }

// The two expectations stand apart because the MIME type is the looser of the two tests. Every row
// that file names as an archive is one for gio too, but several rows are "data" to file and still
// application/x-ulb to gio, such as the one whose second block has method 3.
struct Case {
    const char* label;
    Bytes bytes;
    std::string file_says;  // file -b with the magic entry alone
    bool mime;              // gio's content type is application/x-ulb
};

// Only the entries are set; whatever else TestArchive holds keeps its default until a caller
// changes it, as the glued row does with appended.
TestArchive archive_of(std::vector<TestEntry> entries) {
    TestArchive a;
    a.entries = std::move(entries);
    return a;
}

// One entry whose first block has these fields, its right trailer otherwise.
Bytes first_block(uint8_t method, std::optional<uint16_t> stored_length, size_t payload = 100) {
    // The payload keeps its own length whatever stored_length claims: first_block(0, 20001) writes
    // a length field of 20001 in front of 100 bytes. The decoded bytes are left empty, since these
    // archives are only identified and never extracted.
    TestEntry e = entry_of("A.TXT", {TestBlock{method, pattern_bytes(payload, 1), stored_length, {}}},
                           STAMP);
    return build_archive(archive_of({e}));
}

// Only the first 16 bytes are those of an ELF file. Read as an archive, byte 4 (2) is the length
// of a name, bytes 5 and 6 (1 and 1) are its characters, and the zeros from byte 7 on stand where
// the first block's length and method would be.
Bytes elf_header() {
    Bytes elf = pattern_bytes(4064, 8);
    // Seven values are given; the language sets the remaining nine to zero.
    const uint8_t identity[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1};  // then zeros, to byte 16
    std::copy(identity, identity + 16, elf.begin());
    return elf;
}

// Builds all rows afresh on each call. The rows up to the sample must be named by both programs.
// The later ones each break one rule of the structure, so that a row that fails points to the rule
// that was lost.
std::vector<Case> cases() {
    const std::string named = "ULB archive data, first entry ";
    TestEntry one = stored_entry("README.TXT", bytes_of("readme\n"), STAMP);
    // The name has 14 characters, the longest that is accepted here; FIFTEEN.CHARSXX below has 15
    // and is refused by both programs. The 30000 bytes make a second block.
    TestEntry two_blocks = stored_entry("FOURTEEN.CHARS", pattern_bytes(30000, 2), STAMP);
    TestEntry coded = entry_of("WORDS.TXT", {lzw_block(word_text(20000, 3)), pairs_block(word_text(9000, 4))},
                               STAMP);
    TestEntry empty = stored_entry("EMPTY", {}, STAMP);
    // file prints bytes outside ASCII as octal escapes, so 0x80 and 0x90 are expected as \200 and
    // \220 in the row's text.
    TestEntry accented = stored_entry(std::string("\x80T\x90.TXT"), bytes_of("x"), STAMP);

    // The 40 bytes come off the far end. The 30000 bytes of the first entry lie before it, so the
    // first name and the first block are untouched, and these are what must still identify the
    // file.
    Bytes cut_short = build_archive(archive_of({two_blocks, one}));
    cut_short.resize(cut_short.size() - 40);
    // The second archive follows the first one directly. The expected name is still README.TXT,
    // because identification looks from the start of the file.
    TestArchive glued = archive_of({one});
    glued.appended = build_archive(archive_of({coded}));

    // The 30000 bytes are needed for blocks[1] to exist. The first block stays right in this entry
    // and the next, so only a test that steps over it to the second block's header can refuse
    // them: file does, the MIME type does not.
    TestEntry second_too_long = stored_entry("B.TXT", pattern_bytes(30000, 5), STAMP);
    second_too_long.blocks[1].stored_length = 20001;
    TestEntry second_method = stored_entry("B.TXT", pattern_bytes(30000, 5), STAMP);
    second_method.blocks[1].method = 3;
    TestEntry oversized = stored_entry("C.TXT", bytes_of("c"), STAMP);
    // The entry holds the single byte "c" (0x63), but its trailer claims 20258 bytes, more than
    // its one block could give.
    oversized.trailer = TestTrailer{20258, STAMP, 0x63};
    TestEntry empty_checksum = stored_entry("D.TXT", {}, STAMP);
    // An entry without bytes whose trailer gives the checksum 1. The EMPTY entry above is the same
    // shape with its right trailer and is accepted.
    empty_checksum.trailer = TestTrailer{0, STAMP, 1};
    TestEntry no_name = stored_entry("", bytes_of("x"), STAMP);
    TestEntry long_name = stored_entry("FIFTEEN.CHARSXX", bytes_of("x"), STAMP);
    // The control character is tried at both ends of a name because the programs differ there: gio
    // refuses it as the first character and accepts it as the last, while file refuses both.
    TestEntry control = stored_entry("\x01NAME", bytes_of("x"), STAMP);
    TestEntry control_last = stored_entry("NAME\x1b", bytes_of("x"), STAMP);

    // The first row has to stay an archive that begins with README.TXT: the check beside the
    // system's magic takes cases()[0] and expects that name.
    return {
        {"one stored block", build_archive(archive_of({one, coded})), named + "\"README.TXT\"", true},
        {"two blocks, a name of 14", build_archive(archive_of({two_blocks})),
         named + "\"FOURTEEN.CHARS\"", true},
        {"LZW then pairs", build_archive(archive_of({coded})), named + "\"WORDS.TXT\"", true},
        {"an empty first entry", build_archive(archive_of({empty, one})), named + "\"EMPTY\"", true},
        {"code page 437 letters", build_archive(archive_of({accented})),
         named + "\"\\200T\\220.TXT\"", true},
        {"cut short", cut_short, named + "\"FOURTEEN.CHARS\"", true},
        {"another archive glued behind", build_archive(glued), named + "\"README.TXT\"", true},
        {"the sample", *read_file(std::string(ULBE_SOURCE_DIR) + "/examples/sample.ulb"),
         named + "\"README.TXT\"", true},

        {"no entries", {4, 0, 0, 0}, "data", false},
        {"a first name of length 0", build_archive(archive_of({no_name, one})), "data", false},
        {"a first name of length 15", build_archive(archive_of({long_name})), "data", false},
        {"a control character first", build_archive(archive_of({control})), "data", false},
        {"a control character last", build_archive(archive_of({control_last})), "data", true},
        {"first stored length 20001", first_block(0, 20001), "data", true},
        {"first method 3", first_block(3, std::nullopt), "data", false},
        {"second stored length 20001", build_archive(archive_of({second_too_long})), "data", true},
        {"second method 3", build_archive(archive_of({second_method})), "data", true},
        {"one block, more bytes than a block holds", build_archive(archive_of({oversized})), "data",
         true},
        {"an empty first entry with a checksum", build_archive(archive_of({empty_checksum})), "data",
         true},
        {"random bytes", pattern_bytes(5000, 7), "data", false},
        // A 64-bit ELF file: its class byte 2 reads as a name length, its zeros as a block.
        {"an ELF header", elf_header(), "data", false},
    };
}

using Identification = ExtractorTest;

// Asks file three times about each case, for the description, the MIME type and the extension,
// since one magic entry supplies all three and they have to agree on which files are archives.
TEST_F(Identification, FileNamesArchivesByTheirStructure) {
    if (!runnable("/usr/bin/file")) GTEST_SKIP() << "no /usr/bin/file (apt-get install file)";
    int n = 0;
    for (const Case& c : cases()) {
        std::string name = "case" + std::to_string(n++) + ".bin";
        write(name, c.bytes);
        // With -m, file uses the given magic in place of its usual one, so whatever the entry does
        // not match comes out as plain "data", the ELF header included.
        ProgramResult r = run_program({"/usr/bin/file", {"-b", "-m", MAGIC, name}, dir, {}, false});
        EXPECT_EQ(r.exit_status, 0) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, c.file_says + "\n") << c.label;
        bool named = c.file_says != "data";
        r = run_program({"/usr/bin/file", {"-b", "--mime-type", "-m", MAGIC, name}, dir, {}, false});
        // Compares two truths, so it fails both when an archive lacks the type and when another
        // file is given it.
        EXPECT_EQ(r.out == "application/x-ulb\n", named) << c.label << ": " << r.out;
        r = run_program({"/usr/bin/file", {"-b", "--extension", "-m", MAGIC, name}, dir, {}, false});
        EXPECT_EQ(r.out == "ulb\n", named) << c.label << ": " << r.out;
    }
    // Beside the system's own entries, an archive is still one, and other files are what they were.
    write("text.txt", bytes_of("plain words\n"));
    write("sample.bin", cases()[0].bytes);
    // A colon joins several magic files into one list. With -b the names are left out, so the
    // answers are told apart by their order, which is that of the arguments.
    ProgramResult r = run_program({"/usr/bin/file", {"-b", "-m", MAGIC + ":/usr/share/misc/magic",
                                                     "sample.bin", "text.txt"}, dir, {}, false});
    EXPECT_EQ(r.out, "ULB archive data, first entry \"README.TXT\"\nASCII text\n");
}

// Gives gio a private world: a data directory under the test's directory that holds the ULB type
// and its desktop entry and nothing from the system, so that the results do not depend on what is
// installed.
class DesktopIdentification : public Identification {
protected:
    void SetUp() override {
        Identification::SetUp();
        for (const char* program : {"/usr/bin/update-mime-database", "/usr/bin/gio"})
            if (!runnable(program))
                GTEST_SKIP() << "no " << program << " (apt-get install shared-mime-info libglib2.0-bin)";
        // A data directory of the type and the desktop entry alone, as the packages install them.
        ASSERT_EQ(mkdir(path("share").c_str(), 0755), 0);
        // mkdir makes one level at a time, so each parent has to come before its child.
        ASSERT_EQ(mkdir(path("share/mime").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("share/mime/packages").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("share/applications").c_str(), 0755), 0);
        write("share/mime/packages/ulb.xml", *read_file(ULB_MIME_XML));
        write("share/applications/ulba.desktop", *read_file(DESKTOP_ENTRY));
        // Takes the mime directory itself, not packages under it, and compiles the XML found there
        // into mime.cache, the file gio looks types up in.
        ProgramResult r = run_program({"/usr/bin/update-mime-database", {path("share/mime")}, dir, {}, false});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        ASSERT_TRUE(exists("share/mime/mime.cache"));
    }
    // XDG_DATA_DIRS and XDG_DATA_HOME keep the system's and the user's databases out. The build
    // directory comes first on PATH, so a command that a desktop entry names without a path is
    // this build's and not an installed one.
    ProgramResult gio(const std::vector<std::string>& args) {
        return run_program({"/usr/bin/gio", args, dir,
                            {"XDG_DATA_DIRS=" + path("share"), "XDG_DATA_HOME=" + path("home"),
                             "HOME=" + path("home"), "PATH=" + build_directory() + ":/usr/bin:/bin"},
                            false});
    }
    // Cuts the value out of gio's listing, from behind the attribute's label to the end of that
    // line. A failure comes back as text in parentheses, so that gio's reason appears in the
    // test's message.
    std::string content_type(const std::string& name) {
        ProgramResult r = gio({"info", "-a", "standard::content-type", name});
        size_t at = r.out.find("standard::content-type: ");
        if (r.exit_status != 0 || at == std::string::npos) return "(gio: " + r.err + ")";
        size_t from = at + std::string("standard::content-type: ").size();
        return r.out.substr(from, r.out.find('\n', from) - from);
    }
    // Everything before the last slash: "/build/ulba" gives "/build".
    static std::string build_directory() {
        std::string ulba = ULBA_BINARY;
        return ulba.substr(0, ulba.rfind('/'));
    }
};

TEST_F(DesktopIdentification, TheTypeGoesByNameOrByStructure) {
    int n = 0;
    for (const Case& c : cases()) {
        std::string name = "case" + std::to_string(n++) + ".bin";
        write(name, c.bytes);
        std::string type = content_type(name);
        EXPECT_EQ(type == "application/x-ulb", c.mime) << c.label << ": " << type;
    }
    // By its name, whatever it holds, in either case (DOS wrote names in capitals).
    write("random.ulb", pattern_bytes(5000, 7));
    // These are the same 5000 bytes as the "random bytes" row, which is not an archive under a
    // .bin name, so here the name alone decides.
    EXPECT_EQ(content_type("random.ulb"), "application/x-ulb");
    write("GAMES.ULB", pattern_bytes(5000, 7));
    EXPECT_EQ(content_type("GAMES.ULB"), "application/x-ulb");
    write("notes.txt", bytes_of("plain words\n"));
    // The database describes only the ULB type, so this shows that the type leaves an ordinary
    // text file to gio's own judgement.
    EXPECT_EQ(content_type("notes.txt"), "text/plain");
}

TEST_F(DesktopIdentification, TheDesktopEntryIsOfferedForTheType) {
    // What Debian's trigger makes of the applications directory: the entry for the type.
    if (!runnable("/usr/bin/update-desktop-database"))
        GTEST_SKIP() << "no /usr/bin/update-desktop-database (apt-get install desktop-file-utils)";
    ProgramResult r = run_program({"/usr/bin/desktop-file-validate", {DESKTOP_ENTRY}, dir, {}, false});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // The validator prints warnings and still exits with 0, so its silence is checked as well as
    // its status.
    EXPECT_EQ(r.out, "");
    r = run_program({"/usr/bin/update-desktop-database", {path("share/applications")}, dir, {}, false});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The whole file is compared: the entry must be listed for this one type and for no other.
    EXPECT_EQ(read_file(path("share/applications/mimeinfo.cache")),
              bytes_of("[MIME Cache]\napplication/x-ulb=ulba.desktop;\n"));
}

TEST_F(DesktopIdentification, TheDesktopEntryExtractsBesideTheArchive) {
    // The entry's own command line, run without the terminal it asks for (there is none here).
    Bytes entry = *read_file(DESKTOP_ENTRY);
    std::string text(entry.begin(), entry.end());
    size_t at = text.find("Terminal=true");
    // Has to stop the test here, as replace throws when its position is npos. The 13 in that call
    // is the length of "Terminal=true".
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 13, "Terminal=false");
    write("here.desktop", Bytes(text.begin(), text.end()));
    // The archive lies one level below the working directory, so extraction beside the archive and
    // extraction into the current directory give different places.
    ASSERT_EQ(mkdir(path("shelf").c_str(), 0755), 0);
    TestArchive a = archive_of({stored_entry("README.TXT", bytes_of("readme\n"), STAMP),
                                stored_entry("NOTES.TXT", bytes_of("notes\n"), STAMP)});
    // A space and both kinds of quote in the name break any command line that passes it on without
    // quoting it properly.
    write("shelf/two's \"disk\".ulb", build_archive(a));
    // Already there under the name of the archive's second entry. Its old text must survive, so
    // the entry's command may not overwrite files.
    write("shelf/NOTES.TXT", bytes_of("kept\n"));
    ProgramResult r = gio({"launch", path("here.desktop"), path("shelf/two's \"disk\".ulb")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // gio starts the command and returns: wait for the file that is made.
    for (int i = 0; i < 100 && !exists("shelf/README.TXT"); ++i) usleep(50000);
    EXPECT_EQ(read_file(path("shelf/README.TXT")), bytes_of("readme\n"));
    EXPECT_EQ(read_file(path("shelf/NOTES.TXT")), bytes_of("kept\n"));
    EXPECT_EQ(local_mtime("shelf/README.TXT"), "1994-03-05 14:07:30");
    // Not in the directory gio was started from, which is what a command that ignores the
    // archive's folder would fill.
    EXPECT_FALSE(exists("README.TXT"));
}

}  // namespace
