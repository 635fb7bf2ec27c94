// Archives written by ulba and extracted by ulbe: the bytes and times come back at every level,
// every block is stored by the method the run asked for at the smallest size the encoders
// offer, level 1 cuts as the writer always did, and the archive does not depend on the number
// of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "ulb/format/format.h"
#include "ulb/write/segment_coder.h"
#include "codec/lzw.h"
#include "codec/pairs.h"
#include "ulba_fixture.h"
#include "codec_state.h"

namespace {

// Words in lines, as prose and source code are: both encoders find something here.
Bytes text_bytes(size_t length, uint32_t seed) {
    static const char* const words[] = {"the", "archive", "block", "entry", "of", "and",
                                        "extractor", "a", "writer", "name", "size", "to",
                                        "int", "return", "status", "{", "}", "(void);"};
    Bytes out;
    uint32_t x = seed;
    while (out.size() < length) {
        x = x * 1103515245u + 12345u;
        const char* word = words[(x >> 16) % (sizeof words / sizeof words[0])];
        out.insert(out.end(), word, word + std::strlen(word));
        out.push_back((x >> 8) % 9 == 0 ? '\n' : ' ');
    }
    out.resize(length);
    return out;
}

// Little-endian records with a counter and a few flags, as program data often is.
Bytes binary_bytes(size_t length) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) {
        size_t record = i / 8;
        size_t field = i % 8;
        out[i] = field < 4 ? static_cast<uint8_t>(record >> (8 * field))
                           : static_cast<uint8_t>(field == 4 ? record % 3 : 0);
    }
    return out;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct SourceFile {
    std::string name;
    Bytes bytes;
    int64_t mtime;
};

// Text, binary records, noise and zeros of each size.
std::vector<SourceFile> sources_of_sizes(const std::vector<size_t>& sizes) {
    std::vector<SourceFile> files;
    int64_t mtime = 1000000000;  // 2001-09-09 01:46:40 UTC; odd and even seconds
    for (size_t size : sizes) {
        std::string n = std::to_string(size);
        files.push_back({"text-" + n, text_bytes(size, static_cast<uint32_t>(size)), mtime += 3});
        files.push_back({"bin-" + n, binary_bytes(size), mtime += 3});
        files.push_back({"rand-" + n, pattern_bytes(size, static_cast<uint32_t>(size)), mtime += 3});
        files.push_back({"zero-" + n, Bytes(size, 0), mtime += 3});
    }
    return files;
}

// The smallest stored length the allowed encoders offer for one block, the block's own length
// when none saves anything.
uint16_t smallest_offer(const uint8_t* src, uint16_t length, const std::string& method,
                        std::vector<uint8_t>* achieving) {
    static uint8_t coded[BLOCK_BUFFER_SIZE];
    uint16_t best = length;
    *achieving = {METHOD_STORED};
    auto offer = [&](uint8_t m, uint16_t size) {
        if (size >= length) return;
        if (size < best) {
            best = size;
            *achieving = {m};
        } else if (size == best && best < length) {
            achieving->push_back(m);
        }
    };
    if (method == "lzw" || method == "auto") offer(METHOD_LZW, lzw_encode_block(test_lzw_encoder(), coded, src, length));
    if (method == "pairs" || method == "auto")
        offer(METHOD_PAIRS, pair_encode_block(test_pair_encoder(), coded, src, length));
    return best;
}

// The DOS stamp of epoch seconds in UTC, the zone the tests run ulba in.
uint32_t utc_dos_date_time(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return dos_date_time(static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                         static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
}

// The archive as the writer made it before it searched for cuts: every block of an entry but
// its last MAX_BLOCK_LENGTH bytes, each in the smallest form the method offers, LZW kept on a
// tie, stored when nothing saves.
Bytes fixed_cut_archive(const std::vector<SourceFile>& files, const std::string& method) {
    TestArchive archive;
    for (const SourceFile& f : files) {
        std::vector<TestBlock> blocks;
        for (size_t at = 0; at < f.bytes.size(); at += MAX_BLOCK_LENGTH) {
            size_t end = std::min(f.bytes.size(), at + size_t{MAX_BLOCK_LENGTH});
            Bytes block(f.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        f.bytes.begin() + static_cast<std::ptrdiff_t>(end));
            std::vector<uint8_t> achieving;
            smallest_offer(block.data(), static_cast<uint16_t>(block.size()), method, &achieving);
            auto offers = [&](uint8_t m) {
                return std::find(achieving.begin(), achieving.end(), m) != achieving.end();
            };
            blocks.push_back(offers(METHOD_LZW)     ? lzw_block(block)
                             : offers(METHOD_PAIRS) ? pairs_block(block)
                                                    : stored_block(block));
        }
        archive.entries.push_back(entry_of(f.name, std::move(blocks), utc_dos_date_time(f.mtime)));
    }
    return build_archive(archive);
}

// The bytes a block decodes to, by the program's own decoders; empty when they refuse it.
Bytes decoded_block(const Bytes& archive, const ParsedBlock& block) {
    const uint8_t* payload = archive.data() + block.payload_offset;
    if (block.method == METHOD_STORED) return Bytes(payload, payload + block.stored_length);
    std::vector<uint8_t> in(payload, payload + block.stored_length);
    in.resize(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> out(BLOCK_BUFFER_SIZE);
    uint16_t length = block.method == METHOD_LZW
                          ? lzw_decode_block(test_lzw_dictionary(), out.data(), in.data(), block.stored_length)
                          : pair_decode_block(out.data(), in.data(), block.stored_length);
    if (length == DECODE_REJECTED) return {};
    out.resize(length);
    return out;
}

// Every block of every entry, wherever the writer cut it, decodes to the entry's next bytes and
// is what the encoders offer at the smallest for them; the trailers hold the sizes of the
// sources.
void expect_blocks_as_offered(const Bytes& archive, const std::vector<SourceFile>& files,
                              const std::string& method) {
    std::vector<ParsedEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_archive(archive, &entries, &error)) << error;
    ASSERT_EQ(entries.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const ParsedEntry& entry = entries[i];
        const Bytes& bytes = files[i].bytes;
        EXPECT_EQ(entry.name, files[i].name);
        EXPECT_EQ(entry.entry_size, bytes.size());
        size_t at = 0;
        for (size_t b = 0; b < entry.blocks.size(); ++b) {
            Bytes decoded = decoded_block(archive, entry.blocks[b]);
            ASSERT_FALSE(decoded.empty()) << entry.name << " block " << b;
            ASSERT_LE(at + decoded.size(), bytes.size()) << entry.name << " block " << b;
            ASSERT_TRUE(std::equal(decoded.begin(), decoded.end(), bytes.begin() + at))
                << entry.name << " block " << b;
            auto length = static_cast<uint16_t>(decoded.size());
            std::vector<uint8_t> achieving;
            uint16_t best = smallest_offer(bytes.data() + at, length, method, &achieving);
            EXPECT_EQ(entry.blocks[b].stored_length, best) << entry.name << " block " << b;
            EXPECT_NE(std::find(achieving.begin(), achieving.end(), entry.blocks[b].method),
                      achieving.end())
                << entry.name << " block " << b << " method " << int(entry.blocks[b].method);
            at += decoded.size();
        }
        EXPECT_EQ(at, bytes.size()) << entry.name;
    }
}

class WriterRoundTrip : public WriterTest {
protected:
    void add_sources(const std::vector<SourceFile>& files) {
        for (const auto& f : files) source(f.name, f.bytes, f.mtime);
    }

    // Writes the files into label.ulb with ulba a and the options, checks every block as the
    // method's encoders offer it, then extracts the archive with ulbe and compares the bytes
    // and times. Returns the archive, empty when it could not be read.
    Bytes write_and_extract(const std::vector<SourceFile>& files,
                            const std::vector<std::string>& options, const std::string& method,
                            const std::string& label) {
        SCOPED_TRACE(label);
        std::vector<std::string> args = {"a"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(label);
        for (const auto& f : files) args.push_back(f.name);
        ProgramResult written = ulba(args);
        EXPECT_EQ(written.exit_status, 0) << written.err;
        std::optional<Bytes> archive = read_file(path(label + ".ulb"));
        if (!archive) {
            ADD_FAILURE() << "no archive";
            return {};
        }
        expect_blocks_as_offered(*archive, files, method);

        ProgramResult extracted = ulbe_in("out-" + label, {"../" + label + ".ulb"});
        EXPECT_EQ(extracted.exit_status, 0) << extracted.out;
        EXPECT_EQ(count_of(extracted.out, "   OK / EXTRACTED\n"), files.size()) << extracted.out;
        for (const auto& f : files) {
            std::string copy = "out-" + label + "/" + f.name;
            EXPECT_TRUE(read_file(path(copy)) == f.bytes) << copy;
            // An odd second comes back rounded down to a two-second unit.
            EXPECT_EQ(local_mtime(copy), utc_calendar(f.mtime - f.mtime % 2)) << copy;
        }
        return *archive;
    }
};

// At the default level, and at level 1 with the archive exactly the one of fixed cuts.
TEST_F(WriterRoundTrip, EverySizeAndKindComesBackWithEachMethod) {
    std::vector<SourceFile> files = sources_of_sizes(
        {0, 1, MAX_BLOCK_LENGTH - 1, MAX_BLOCK_LENGTH, MAX_BLOCK_LENGTH + 1, 2 * 1024 * 1024 + 7});
    add_sources(files);
    for (std::string method : {"auto", "stored", "pairs", "lzw"}) {
        write_and_extract(files, {"-m", method}, method, "arc-" + method);
        Bytes fixed = write_and_extract(files, {"-1", "-m", method}, method, "fixed-" + method);
        EXPECT_TRUE(fixed == fixed_cut_archive(files, method)) << method;
    }
}

// Every level, on entries that end inside a block, on a block's end and on a segment's end;
// every level but the first gives another archive than fixed cuts.
TEST_F(WriterRoundTrip, EveryLevelComesBack) {
    std::vector<SourceFile> files = sources_of_sizes(
        {0, 1, MAX_BLOCK_LENGTH + 1, SEGMENT_LENGTH, SEGMENT_LENGTH + MAX_BLOCK_LENGTH + 1});
    add_sources(files);
    Bytes fixed;
    for (unsigned level = 1; level <= 9; ++level) {
        const std::string digit = std::to_string(level);
        const std::string option = "-" + digit;
        Bytes archive = write_and_extract(files, {option}, "auto", "level" + digit);
        if (level == 1) fixed = archive;
        else EXPECT_FALSE(archive == fixed) << option;
    }
    EXPECT_TRUE(fixed == fixed_cut_archive(files, "auto"));
}

TEST_F(WriterRoundTrip, TheArchiveIsTheSameWithAnyNumberOfThreads) {
    source("text", text_bytes(1000003, 5));
    source("rand", pattern_bytes(150001, 9));
    source("zero", Bytes(333333, 0));
    source("small", bytes_of("a small file\n"));
    // The default level, and the fastest and the most thorough search.
    for (std::string level : {"", "-1", "-9"}) {
        std::optional<Bytes> first;
        for (const char* threads : {"1", "2", "3", "16"}) {
            std::string name = std::string("j") + threads;
            name += level + ".ulb";
            std::vector<std::string> args = {"a", "-j", threads, name, "text", "small", "rand", "zero"};
            if (!level.empty()) args.push_back(level);
            ProgramResult r = ulba(args);
            ASSERT_EQ(r.exit_status, 0) << r.out;
            std::optional<Bytes> archive = read_file(path(name));
            ASSERT_TRUE(archive.has_value());
            if (!first) first = archive;
            EXPECT_TRUE(*archive == *first) << level << " -j " << threads;
        }
    }
}

// The coded methods in use where the encoders save space; skipped while an encoder is still a
// stub that saves nothing, since then every block is rightly stored.
TEST_F(WriterRoundTrip, CompressibleTextIsCodedWhereAnEncoderSaves) {
    Bytes text = text_bytes(60000, 3);
    static uint8_t coded[BLOCK_BUFFER_SIZE];
    bool lzw_saves = lzw_encode_block(test_lzw_encoder(), coded, text.data(), MAX_BLOCK_LENGTH) < MAX_BLOCK_LENGTH;
    bool pairs_save = pair_encode_block(test_pair_encoder(), coded, text.data(), MAX_BLOCK_LENGTH) < MAX_BLOCK_LENGTH;
    if (!lzw_saves && !pairs_save) GTEST_SKIP() << "neither encoder saves anything yet";
    source("text", text);
    const std::map<std::string, bool> saves = {
        {"auto", true}, {"lzw", lzw_saves}, {"pairs", pairs_save}};
    for (const auto& [method, saving] : saves) {
        if (!saving) continue;
        ProgramResult r = ulba({"a", "-m", method, "t-" + method, "text"});
        ASSERT_EQ(r.exit_status, 0) << r.out;
        std::vector<ParsedEntry> entries;
        std::string error;
        ASSERT_TRUE(parse_archive(*read_file(path("t-" + method + ".ulb")), &entries, &error));
        for (const ParsedBlock& block : entries.at(0).blocks) {
            EXPECT_NE(block.method, METHOD_STORED) << method;
            EXPECT_LT(block.stored_length, MAX_BLOCK_LENGTH) << method;
        }
    }
}

TEST_F(WriterRoundTrip, ThousandsOfFilesFitOnOneCommandLine) {
    auto content = [](int i) { return bytes_of(std::to_string(i * 7919)); };
    std::vector<std::string> args = {"a", "many"};
    for (int i = 0; i < 3000; ++i) {
        std::string name = std::to_string(i) + ".f";
        source(name, content(i));
        args.push_back(name);
    }
    ProgramResult r = ulba(args);
    ASSERT_EQ(r.exit_status, 0) << r.err.substr(0, 500);
    EXPECT_NE(r.out.find("  3000 entries\n"), std::string::npos);
    ProgramResult x = ulbe_in("out", {"../many.ulb"});
    ASSERT_EQ(x.exit_status, 0);
    EXPECT_EQ(directory_names(path("out")).size(), 3000u);
    for (int i = 0; i < 3000; i += 299) {
        std::string name = std::to_string(i) + ".f";
        EXPECT_TRUE(read_file(path("out/" + name)) == content(i)) << name;
    }
}

}  // namespace
