/*
 * Feeds command lines to parse_writer_arguments and checks what comes back. The first test walks a
 * table, building an argv for each row and comparing the status and the argument named in a
 * refusal, then the parsed options if the row was accepted. The second checks that a request for
 * help is accepted and flagged, whatever stands beside it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ulba/writer_options.h"

namespace {

// One command line and its expected outcome. The fields from force on are compared only when
// parsing succeeds, so in a refused row they are mere filler.
struct OptionsCase {
    const char* label;
    std::vector<const char*> args;  // after the program's name
    status_code status;
    // The whole argument as typed: "-j257" for a glued value, "0" alone for a separate one, the
    // option itself when no value follows; null on success.
    const char* bad;                // the argument named in a refusal
    bool force;
    MethodChoice method;
    // 0 means no -j was given; it cannot be asked for, since "-j 0" is refused.
    unsigned threads;
    const char* archive;
    std::vector<std::string> files;
};

TEST(WriterOptions, ReadsOptionsFirstThenTheArchiveAndItsFiles) {
    // 4294967297 is 2^32 + 1, which a 32-bit unsigned would wrap to 1, a valid count, so the range
    // has to be checked before narrowing. In "-fmstored" the m takes the rest of the cluster as
    // its value.
    const OptionsCase cases[] = {
        {"nothing", {}, STATUS_OK, nullptr, false, CHOOSE_AUTO, 0, nullptr, {}},
        {"archive and files", {"a", "x", "y"}, STATUS_OK, nullptr, false, CHOOSE_AUTO, 0, "a",
         {"x", "y"}},
        {"each option apart", {"-f", "-m", "lzw", "-j", "3", "a", "x"}, STATUS_OK, nullptr, true,
         CHOOSE_LZW, 3, "a", {"x"}},
        {"values glued", {"-mpairs", "-j12", "a"}, STATUS_OK, nullptr, false, CHOOSE_PAIRS, 12,
         "a", {}},
        {"clustered, the value last", {"-fmstored", "a"}, STATUS_OK, nullptr, true,
         CHOOSE_STORED, 0, "a", {}},
        {"the later value counts", {"-m", "lzw", "-m", "auto", "a"}, STATUS_OK, nullptr, false,
         CHOOSE_AUTO, 0, "a", {}},
        {"options end at the archive", {"a", "-f", "-x"}, STATUS_OK, nullptr, false, CHOOSE_AUTO,
         0, "a", {"-f", "-x"}},
        {"-- ends them too", {"-f", "--", "-a", "--"}, STATUS_OK, nullptr, true, CHOOSE_AUTO, 0,
         "-a", {"--"}},
        {"the most threads", {"-j256", "a"}, STATUS_OK, nullptr, false, CHOOSE_AUTO, 256, "a", {}},
        {"an unknown letter", {"-fx", "a"}, ERR_UNKNOWN_OPTION, "-fx", false, CHOOSE_AUTO, 0,
         nullptr, {}},
        {"an unknown long option", {"--force", "a"}, ERR_UNKNOWN_OPTION, "--force", false,
         CHOOSE_AUTO, 0, nullptr, {}},
        {"a lone dash", {"-"}, ERR_UNKNOWN_OPTION, "-", false, CHOOSE_AUTO, 0, nullptr, {}},
        {"methods are lower case", {"-m", "LZW", "a"}, ERR_OPTION_VALUE, "LZW", false,
         CHOOSE_AUTO, 0, nullptr, {}},
        {"no value left", {"-m"}, ERR_OPTION_VALUE, "-m", false, CHOOSE_AUTO, 0, nullptr, {}},
        {"zero threads", {"-j", "0", "a"}, ERR_OPTION_VALUE, "0", false, CHOOSE_AUTO, 0, nullptr,
         {}},
        {"one thread too many", {"-j257", "a"}, ERR_OPTION_VALUE, "-j257", false, CHOOSE_AUTO, 0,
         nullptr, {}},
        {"a number that would wrap", {"-j", "4294967297", "a"}, ERR_OPTION_VALUE, "4294967297",
         false, CHOOSE_AUTO, 0, nullptr, {}},
        {"a sign", {"-j", "+2", "a"}, ERR_OPTION_VALUE, "+2", false, CHOOSE_AUTO, 0, nullptr, {}},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("ulba")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        // Ends the array with a null as main's argv does; the count passed below leaves it out.
        argv.push_back(nullptr);
        WriterOptions options;
        const char* bad = nullptr;
        status_code status =
            parse_writer_arguments(static_cast<int>(argv.size() - 1), argv.data(), &options, &bad);
        EXPECT_EQ(status, c.status) << c.label;
        // STREQ takes two nulls as equal, so this also checks that success names no argument.
        EXPECT_STREQ(bad, c.bad) << c.label;
        if (status != STATUS_OK) continue;
        EXPECT_EQ(options.force, c.force) << c.label;
        EXPECT_EQ(options.method, c.method) << c.label;
        EXPECT_EQ(options.threads, c.threads) << c.label;
        EXPECT_STREQ(options.archive, c.archive) << c.label;
        std::vector<std::string> files(options.files, options.files + options.file_count);
        EXPECT_EQ(files, c.files) << c.label;
    }
}

TEST(WriterOptions, AsksForHelpWithoutLookingFurther) {
    for (std::vector<const char*> args : {std::vector<const char*>{"--help"}, {"-h", "a", "x"},
                                          {"-fh"}}) {
        // The program's name goes first, which makes args[1] the first real argument in the
        // failure message.
        args.insert(args.begin(), "ulba");
        WriterOptions options;
        const char* bad;
        ASSERT_EQ(parse_writer_arguments(static_cast<int>(args.size()),
                                         const_cast<char* const*>(args.data()), &options, &bad),
                  STATUS_OK);
        EXPECT_TRUE(options.help) << args[1];
    }
}

}  // namespace
