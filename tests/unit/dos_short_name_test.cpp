// The 8.3 names the archiver gives files for archives that MS-DOS is to extract.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "dos_name_check.h"
#include "ulb/names/cp437.h"
#include "ulb.h"
#include "ulb/names/dos_short_name.h"

namespace {

// These tests turn file names into 8.3 names and check the way back from a file name to the names
// it may have been given. Batches go through dos_short_names together with names already taken,
// and the results are compared with tables or with rules that must hold for any input. One test
// works on a DosNameSet directly, where names taken and names made share one state. The later
// tests use the C interface through kept_forms, and the last one joins both directions: a name
// that was made must be found again among the forms of its file.
TEST(DosShortName, OfOneName) {
    const struct {
        const char* label;
        std::string file_name;
        std::string short_name;  // code page 437
        // Judged on the text, not the bytes: CAFÉ.TXT is stored with the single byte \x90 for its
        // É and still counts as unchanged, while readme.txt counts as changed for its case alone.
        bool changed;
    } cases[] = {
        {"fits already", "README.TXT", "README.TXT", false},
        {"exactly eight and three", "ABCDEFGH.IJK", "ABCDEFGH.IJK", false},
        {"a tail of its own stays", "LONGFI~1.TXT", "LONGFI~1.TXT", false},
        {"only the case changes", "readme.txt", "README.TXT", true},
        {"no extension", "makefile", "MAKEFILE", true},
        {"long base", "LongFileName.txt", "LONGFI~1.TXT", true},
        {"long extension", "index.html", "INDEX~1.HTM", true},
        {"spaces go", "my file.txt", "MYFILE~1.TXT", true},
        {"several dots: the extension is after the last", "archive.tar.gz", "ARCHIV~1.GZ", true},
        {"dots before the extension go", "a.b.c", "AB~1.C", true},
        {"leading dot goes", ".profile", "PROFIL~1", true},
        {"leading dots go, short base", "..rc", "RC~1", true},
        {"dot at the end goes", "name.", "NAME~1", true},
        {"only dots", "...", "_~1", true},
        {"only spaces", "   ", "_~1", true},
        {"empty", "", "_~1", true},
        {"forbidden characters", "a+b=c.txt", "A_B_C~1.TXT", true},
        {"forbidden in the extension", "what.t?t", "WHAT~1.T_T", true},
        {"nothing but forbidden characters", "***", "___~1", true},
        {"brackets and bar", "[x]|y", "_X__Y~1", true},
        {"separators", "a\\b:c", "A_B_C~1", true},
        {"control characters", "\x1b[2K\t", "__2K_~1", true},
        {"accented letter with an upper-case form", "café.txt", "CAF\x90.TXT", true},
        {"the upper-case form itself", "CAFÉ.TXT", "CAF\x90.TXT", false},
        {"umlauts", "öl.ä", "\x99L.\x8E", true},
        {"c-cedilla, n-tilde, ae, a-ring", "çñæå", "\x80\xA5\x92\x8F", true},
        {"accented letter without one stays", "naïve.txt", "NA\x8BVE.TXT", true},
        {"Greek and sharp s stay", "ß.σ", "\xE1.\xE5", false},
        {"outside the code page", "日本.txt", "__~1.TXT", true},
        {"euro sign", "5€", "5_~1", true},
        {"decomposed e-acute: the accent is outside", "cafe\xCC\x81", "CAFE_~1", true},
        {"not UTF-8", "\xFF.txt", "_~1.TXT", true},
        {"device name", "con", "CON~1", true},
        {"device name with an extension", "Con.txt", "CON~1.TXT", true},
        {"device name as typed", "NUL", "NUL~1", true},
        {"numbered port", "LPT9.DOC", "LPT9~1.DOC", true},
        {"another numbered port", "com1", "COM1~1", true},
        {"port 0 is no device", "COM0", "COM0", false},
        {"port 10 is no device", "com10", "COM10", true},
        {"a device name's start is none", "console", "CONSOLE", true},
    };
    for (const auto& c : cases) {
        // One name and nothing taken, so a ~1 here never comes from a clash. It marks a name that
        // had to be cut, lost characters, had some replaced or is a device name.
        std::vector<DosShortName> made = dos_short_names({c.file_name}, {});
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].name, c.short_name) << c.label;
        EXPECT_EQ(made[0].changed, c.changed) << c.label;
        EXPECT_TRUE(is_dos_8_3_name(made[0].name)) << c.label;
    }
}

TEST(DosShortName, ClashesGetTheFirstFreeTail) {
    const struct {
        const char* label;
        std::vector<std::string> taken;  // code page 437, as in an archive
        // UTF-8, unlike taken. Order matters, because a name given to one file is taken for the
        // files after it: readme.txt gets README.TXT, so the file really called README.TXT has to
        // become README~1.TXT.
        std::vector<std::string> file_names;
        std::vector<std::string> short_names;
    } cases[] = {
        {"two files of one name", {}, {"copyright", "copyright"}, {"COPYRI~1", "COPYRI~2"}},
        {"alike once cut", {}, {"LongFileName1.txt", "LongFileName2.txt"},
         {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
        {"a name that fits, once taken, gets a tail", {},
         {"readme.txt", "README.TXT", "Readme.Txt"},
         {"README.TXT", "README~1.TXT", "README~2.TXT"}},
        {"taken names count without case", {"readme.txt", "longfi~1.txt"},
         {"README.TXT", "LongFileName.txt"}, {"README~1.TXT", "LONGFI~2.TXT"}},
        {"taken code page 437 letters count without case", {"caf\x82.txt"}, {"CAFÉ.TXT"},
         {"CAF\x90~1.TXT"}},
        {"a file whose own name is a made one", {}, {"longfilename.txt", "LONGFI~1.TXT"},
         {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
        {"one base, cut alike", {}, {"LongFileA.txt", "LongFileB.txt", "longfi.txt"},
         {"LONGFI~1.TXT", "LONGFI~2.TXT", "LONGFI.TXT"}},
        {"other bases, cut to the same six", {}, {"LongFileName.txt", "LongFiXYZ.txt"},
         {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
        {"other extensions do not clash", {}, {"LongFileName.txt", "LongFileName.doc"},
         {"LONGFI~1.TXT", "LONGFI~1.DOC"}},
        {"short bases are not cut for the tail", {"AB~1"}, {"a b", "a  b"}, {"AB~2", "AB~3"}},
    };
    for (const auto& c : cases) {
        std::vector<DosShortName> made = dos_short_names(c.file_names, c.taken);
        // Fatal, because the loop below indexes both lists by the same i.
        ASSERT_EQ(made.size(), c.short_names.size()) << c.label;
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].name, c.short_names[i]) << c.label << " #" << i;
        }
    }
}

// Base and tail share eight characters. The file at index 8 gets ~9 and keeps six letters, LONGFI;
// index 9 gets ~10, three characters, which leaves five, LONGF; index 999 gets ~1000 and leaves
// only LON.
TEST(DosShortName, TailsGrowAndTheBaseShrinksToMakeRoom) {
    std::vector<std::string> file_names(1200, "longfilename.txt");
    std::vector<DosShortName> made = dos_short_names(file_names, {});
    const struct {
        size_t index;
        const char* name;
    } cases[] = {
        {0, "LONGFI~1.TXT"},   {8, "LONGFI~9.TXT"},    {9, "LONGF~10.TXT"},
        {98, "LONGF~99.TXT"},  {99, "LONG~100.TXT"},   {998, "LONG~999.TXT"},
        {999, "LON~1000.TXT"}, {1199, "LON~1200.TXT"},
    };
    for (const auto& c : cases) EXPECT_EQ(made[c.index].name, c.name) << c.index;
    std::set<std::string> distinct;
    for (const DosShortName& m : made) {
        // Eight characters, the dot and three more: the base is longer than any cut made here, so
        // a shrinking base must be filled up exactly by the growing tail.
        EXPECT_EQ(m.name.size(), 12u) << m.name;
        EXPECT_TRUE(is_dos_8_3_name(m.name)) << m.name;
        distinct.insert(m.name);
    }
    EXPECT_EQ(distinct.size(), made.size());
}

// Random awkward names, many of them alike: every one gets a valid name of its own, and one
// that was kept as it is was already a valid name.
TEST(DosShortName, AwkwardNamesAlwaysGiveValidUniqueNames) {
    // Chosen to collide and to break rules: é and É become the same letter, con is a device name,
    // \x80 and \xFF are not UTF-8 on their own, and LONGNAME fills the base so that any tail has
    // to cut it.
    const std::vector<std::string> pieces = {"a", "B", ".", " ", "~1", "é", "É", "日", "*", "\\",
                                             "con", "\x80", "\xFF", "\x1b", "txt", "LONGNAME"};
    Bytes choices = pattern_bytes(4000, 11);
    std::vector<std::string> file_names;
    for (size_t i = 0; i + 4 <= choices.size(); i += 4) {
        std::string name;
        // The low two bits of a group's first byte give one to four pieces, so no name is empty
        // and i + k stays inside the group of four. The same byte also picks the first piece: 6
        // gives 6 & 3 = 2, hence three pieces, starting with pieces[6], É.
        for (size_t k = 0; k <= (choices[i] & 3u); ++k) {
            name += pieces[choices[i + k] % pieces.size()];
        }
        file_names.push_back(name);
    }
    std::vector<DosShortName> made = dos_short_names(file_names, {"A", "B.TXT"});
    // Starts with the taken names, so that the insert below also fails for a made name that equals
    // one of them, not only for two made names alike.
    std::set<std::string> distinct = {"A", "B.TXT"};
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_TRUE(is_dos_8_3_name(made[i].name)) << file_names[i];
        EXPECT_TRUE(distinct.insert(made[i].name).second) << file_names[i] << " " << made[i].name;
        // The made name is in code page 437 and the file name in UTF-8, so they can only be
        // compared after converting back; É is one byte in the first and two in the second.
        if (!made[i].changed) {
            EXPECT_EQ(cp437_to_utf8(reinterpret_cast<const uint8_t*>(made[i].name.data()),
                                    made[i].name.size()),
                      file_names[i]);
        }
    }
}

// A one-letter base has exactly the tails ~1 to ~999999; with all but the last taken, the last
// is given, and after that there is no name left.
TEST(DosShortName, IsEmptyOnlyWhenEveryTailIsTaken) {
    DosNameSet names;
    take_dos_name(&names, "x.c");
    // Stops one short, leaving ~999999 free. That tail has seven characters and leaves room for
    // just the one-letter base; ~1000000 would fill all eight.
    for (uint32_t n = 1; n < 999999; ++n) take_dos_name(&names, "x~" + std::to_string(n) + ".c");
    DosShortName last = make_dos_short_name(&names, "x.c");
    EXPECT_EQ(last.name, "X~999999.C");
    // Finds nothing only because the call before also put X~999999.C into the set: making a name
    // takes it.
    DosShortName none = make_dos_short_name(&names, "X.C");
    EXPECT_EQ(none.name, "");
    // An empty name is the sign of failure; changed alone does not tell it from an ordinary new
    // name.
    EXPECT_TRUE(none.changed);
    // Running out concerns one base with one extension, so the same set still has room for other
    // names.
    EXPECT_EQ(make_dos_short_name(&names, "y.c").name, "Y.C");
}

// Collects the forms in the order they are reported, each with its flag: 1 for a name with a tail,
// 0 for the file's own 8.3 name.
std::vector<std::pair<std::string, int>> kept_forms(const std::vector<std::string>& kept,
                                                     const char* file_name) {
    ulb_names* names = ulb_names_new(ULB_NAMES_DOS);
    for (const std::string& name : kept) ulb_names_keep(names, name.data(), name.size());
    std::vector<std::pair<std::string, int>> forms;
    // Captures nothing, so that it converts to a plain function pointer; the vector travels
    // through context instead, and the cast must name exactly the type of forms. The bytes are
    // copied by length, without relying on a terminating zero.
    auto take = [](void* context, const uint8_t* stored, size_t length, int numbered) {
        static_cast<std::vector<std::pair<std::string, int>>*>(context)->emplace_back(
            std::string(reinterpret_cast<const char*>(stored), length), numbered);
    };
    // Not an ASSERT, which cannot be used in a function that returns a value; names is also freed
    // this way when the check fails.
    EXPECT_EQ(ulb_names_kept_forms(names, file_name, take, &forms), ULB_OK);
    ulb_names_free(names);
    return forms;
}

// The names an earlier run could have given a file, among those an archive holds: what an
// update compares the file with.
TEST(DosShortName, KeptFormsAreTheNamesAFileCouldHaveBeenGiven) {
    using Forms = std::vector<std::pair<std::string, int>>;
    // Several of these must not be reported for "long file.txt". LONGFI~10 and LONGFI~01 have nine
    // characters before the dot, and LONG~1 is cut shorter than its tail needs. The lower-case
    // longfi~2.txt does count, and comes back in upper case.
    const std::vector<std::string> archive = {
        "LONGFI~1.TXT", "longfi~2.txt", "LONGFI~10.TXT", "LONGF~10.TXT", "LONGFI~1.TEX", "LONGFI~01.TXT",
        "README.TXT",   "README~1.TXT", "CON~1.TXT",     "X",            "X~1",          "MYFILE~1.GZ",
        "ABC~1",        "ABC~12",       "~1.TXT",        "LONG~1.TXT",
    };
    const struct {
        const char* label;
        const char* file_name;
        Forms forms;
    } cases[] = {
        {"a long name: every tail on its cut base, rising", "long file.txt",
         {{"LONGFI~1.TXT", 1}, {"LONGFI~2.TXT", 1}, {"LONGF~10.TXT", 1}}},
        {"another extension is another name", "long file.text", {{"LONGFI~1.TEX", 1}}},
        {"its own 8.3 name first", "readme.txt", {{"README.TXT", 0}, {"README~1.TXT", 1}}},
        {"a device name has no own name", "con.txt", {{"CON~1.TXT", 1}}},
        {"a short base is not cut", "abc", {{"ABC~1", 1}, {"ABC~12", 1}}},
        {"no extension", "x", {{"X", 0}, {"X~1", 1}}},
        {"several dots", "my file.tar.gz", {{"MYFILE~1.GZ", 1}}},
        {"none held", "other.txt", {}},
    };
    // Comparing vectors makes the order count too: the own name first, then tails by number, so
    // ~10 follows ~2.
    for (const auto& c : cases) EXPECT_EQ(kept_forms(archive, c.file_name), c.forms) << c.label;
    // A rule without made names is refused with an error, which keeps it apart from a file that
    // merely has no forms held, such as other.txt above.
    ulb_names* plain = ulb_names_new(ULB_NAMES_CP437);
    auto none = [](void*, const uint8_t*, size_t, int) {};
    EXPECT_EQ(ulb_names_kept_forms(plain, "x", none, nullptr), ULB_E_ARGUMENT) << "a rule that makes no names";
    ulb_names_free(plain);
}

// Whatever name a file was given, with any clashes before it, is among its kept forms.
TEST(DosShortName, EveryMadeNameIsAKeptFormOfItsFile) {
    const std::vector<std::string> files = {
        "README.TXT", "readme.txt", "long file name.txt", "long file name.txt", "Long File Names.txt",
        "con.txt",    "CON.TXT",    "a+b=c.txt",          ".profile",           "...",
        "archive.tar.gz", "x",      "X",                  "caf\xc3\xa9.txt",     "\xe6\x97\xa5\xe6\x9c\xac.txt",
    };
    std::vector<std::string> repeated;
    // Three names in the list are cut to LONGFI with TXT, so twelve copies bring 36 files to that
    // base. Their tails pass ~9, and the search has to recognize the shorter base LONGF as well.
    for (int copy = 0; copy < 12; ++copy) repeated.insert(repeated.end(), files.begin(), files.end());
    std::vector<DosShortName> made = dos_short_names(repeated, {});
    std::vector<std::string> kept;
    for (const DosShortName& name : made) kept.push_back(name.name);
    for (size_t i = 0; i < repeated.size(); ++i) {
        // kept also holds the names given to other files, so a file can have many forms; only the
        // presence of its own is required.
        std::vector<std::pair<std::string, int>> forms = kept_forms(kept, repeated[i].c_str());
        bool found = false;
        for (const auto& form : forms) found = found || form.first == made[i].name;
        // If the cutting rules of the two directions drifted apart, for instance over
        // READM~10.TXT, an update would no longer find the entry a file was stored under.
        EXPECT_TRUE(found) << repeated[i] << " as " << made[i].name;
    }
}

}  // namespace
