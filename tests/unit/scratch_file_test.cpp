// Where scratch files go: the library's (a stream's copy for salvage) and the programs' (a
// conversion's held bytes) are made by one function, under one rule for $TMPDIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "front/platform/output_file.h"
#include "platform/spool_file.h"
#include "run_program.h"

namespace {

// The directory of an open file with no name, as /proc shows it ("/dir/#123 (deleted)").
std::string directory_of(int fd) {
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    std::string path(target, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

class ScratchFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* was = std::getenv("TMPDIR");
        if (was != nullptr) saved = was;
        dir = make_temp_dir();
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr) cwd = here;
    }
    void TearDown() override {
        if (saved) setenv("TMPDIR", saved->c_str(), 1);
        else unsetenv("TMPDIR");
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) ADD_FAILURE() << "back to " << cwd;
        remove_tree(dir);
    }
    std::optional<std::string> saved;
    std::string dir, cwd;
};

TEST_F(ScratchFile, TheLibraryAndTheProgramsTakeTmpdirAlike) {
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir("here", 0700), 0);
    char resolved[4096];
    ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
    struct Case {
        const char* label;
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    const Case cases[] = {
        {"absolute", std::string(resolved) + "/here", std::string(resolved) + "/here"},
        // Relative to whatever the current directory is when the file is made: not taken.
        {"relative", std::string("here"), "/tmp"},
        {"empty", std::string(""), "/tmp"},
        {"unset", std::nullopt, "/tmp"},
    };
    for (const Case& c : cases) {
        if (c.tmpdir) setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else unsetenv("TMPDIR");
        EXPECT_EQ(platform_spool_directory(), c.expected) << c.label;
        FileHandle library = platform_open_spool();
        int error = 0;
        int program = front_scratch_file(&error);
        ASSERT_GE(library, 0) << c.label;
        ASSERT_GE(program, 0) << c.label << ": " << error;
        char realtmp[4096];
        std::string expected = realpath(c.expected.c_str(), realtmp) != nullptr ? realtmp : c.expected;
        EXPECT_EQ(directory_of(library), expected) << c.label;
        EXPECT_EQ(directory_of(program), expected) << c.label;
        close(library);
        close(program);
    }
}

}  // namespace
