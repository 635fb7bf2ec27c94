// LZW blocks: decoding hand-built code streams, coding them, and the two together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/lzw_baseline_decode.h"
#include "ulb/format/format.h"
#include "archive_builder.h"
#include "codec/lzw.h"
#include "codec_state.h"

namespace {

constexpr uint32_t SEGMENT_CODES = 3839;

// Emits codes at given widths, least significant bit first, as the stream format packs them.
struct CodeWriter {
    Bytes bytes;
    uint32_t bit_count = 0;

    void put(uint32_t code, uint32_t width) {
        for (uint32_t k = 0; k < width; ++k, ++bit_count) {
            if (bit_count % 8 == 0) bytes.push_back(0);
            if ((code >> k) & 1) bytes.back() |= static_cast<uint8_t>(1u << (bit_count % 8));
        }
    }
};

// The writer's width for the i-th data code of a segment (i from 1).
uint32_t writer_width(uint32_t i) { return i <= 255 ? 9 : i <= 767 ? 10 : i <= 1791 ? 11 : 12; }

// A code stream given as data codes; a segment ends after every SEGMENT_CODES of them, with
// LZW_CLEAR at 12 bits when more follow. Widths follow the writer's schedule throughout.
CodeWriter writer_stream(const std::vector<uint16_t>& codes, bool with_end = true) {
    CodeWriter w;
    w.put(LZW_CLEAR, 9);
    uint32_t i = 0;
    for (size_t n = 0; n < codes.size(); ++n) {
        if (i == SEGMENT_CODES) {
            w.put(LZW_CLEAR, 12);
            i = 0;
        }
        w.put(codes[n], writer_width(++i));
    }
    if (with_end) w.put(LZW_END, writer_width(i == 0 ? 1 : i));
    return w;
}

// Bytes whose adjacent pairs never repeat within 4096 positions: the odd step changes every
// 256 bytes and comes back after 16 changes. The writer therefore codes each byte as a literal
// and the i-th byte of a segment is its i-th data code.
Bytes distinct_pair_bytes(size_t length) {
    Bytes out(length);
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i) {
        out[i] = x;
        x = static_cast<uint8_t>(x + 2 * ((i / 256) % 16) + 1);
    }
    return out;
}

std::vector<uint16_t> literal_codes(const Bytes& data) { return {data.begin(), data.end()}; }

std::vector<uint8_t> dictionary(LZW_DICTIONARY_SIZE);

struct Decoded {
    uint16_t result;
    Bytes bytes;  // the first result bytes of out_block, when the stream was accepted
};

// Decodes the first stored_length bytes of stream the way the walker hands them over: at the
// start of a BLOCK_BUFFER_SIZE in_block whose remaining bytes are all filler.
Decoded decode(const Bytes& stream, size_t stored_length, int filler) {
    std::vector<uint8_t> in_block(BLOCK_BUFFER_SIZE, static_cast<uint8_t>(filler));
    std::copy(stream.begin(), stream.begin() + stored_length, in_block.begin());
    if (filler < 0) {  // filler -1: pseudo-random bytes behind the stream
        Bytes noise = pattern_bytes(BLOCK_BUFFER_SIZE, static_cast<uint32_t>(stored_length));
        std::copy(noise.begin() + stored_length, noise.end(), in_block.begin() + stored_length);
    }
    std::vector<uint8_t> out_block(BLOCK_BUFFER_SIZE, 0xA5);
    uint16_t result = lzw_decode_block(test_lzw_dictionary(), out_block.data(), in_block.data(),
                                       static_cast<uint16_t>(stored_length));
    Decoded d{result, {}};
    if (result != DECODE_REJECTED) d.bytes.assign(out_block.begin(), out_block.begin() + result);
    return d;
}

// The same from an exact-size heap copy, so that AddressSanitizer sees any read past the end.
uint16_t decode_exact(const Bytes& stream, size_t stored_length) {
    auto* in_block = new uint8_t[stored_length];
    std::memcpy(in_block, stream.data(), stored_length);
    auto* out_block = new uint8_t[BLOCK_BUFFER_SIZE];
    uint16_t result = lzw_decode_block(test_lzw_dictionary(), out_block, in_block, static_cast<uint16_t>(stored_length));
    delete[] out_block;
    delete[] in_block;
    return result;
}

Decoded decode_baseline(const Bytes& stream, size_t stored_length) {
    std::vector<uint8_t> out_block(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> memory(LZW_DICTIONARY_SIZE);
    uint16_t result = baseline::decode_block(out_block.data(), stream.data(),
                                             static_cast<uint16_t>(stored_length), memory.data());
    Decoded d{result, {}};
    if (result != DECODE_REJECTED) d.bytes.assign(out_block.begin(), out_block.begin() + result);
    return d;
}

// Checks one stream against its expected outcome, with three kinds of filler behind it (bytes
// past stored_length must never count), from an exact-size buffer, and against the classic
// decoder.
void expect_decodes(const Bytes& stream, size_t stored_length, uint16_t expected_result,
                    const Bytes& expected_bytes) {
    for (int filler : {0x00, 0xFF, -1}) {
        SCOPED_TRACE("filler " + std::to_string(filler));
        Decoded d = decode(stream, stored_length, filler);
        ASSERT_EQ(d.result, expected_result);
        if (expected_result != DECODE_REJECTED) {
            ASSERT_EQ(d.bytes, expected_bytes);
        }
    }
    EXPECT_EQ(decode_exact(stream, stored_length), expected_result);
    Decoded classic = decode_baseline(stream, stored_length);
    EXPECT_EQ(classic.result, expected_result);
    if (expected_result != DECODE_REJECTED) {
        EXPECT_EQ(classic.bytes, expected_bytes);
    }
}

Bytes repeat(const std::string& text, size_t times) {
    std::string s;
    for (size_t k = 0; k < times; ++k) s += text;
    return bytes_of(s);
}

TEST(LzwDecode, FixedStreams) {
    struct Row {
        const char* label;
        Bytes stream;
        Bytes expected;
    };
    const Row rows[] = {
        {"twelve bytes ABAB..., two codes equal to next_code",
         {0x00, 0x83, 0x08, 0x11, 0x48, 0x70, 0xA0, 0xC1, 0x80},
         repeat("AB", 6)},
        {"one literal", {0x00, 0x83, 0x04, 0x04}, {0x41}},
        {"second code already equal to next_code", {0x00, 0xC3, 0x08, 0x0C, 0x08},
         {0x61, 0x61, 0x61}},
        {"LZW_END first", {0x01, 0x01}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expect_decodes(row.stream, row.stream.size(), static_cast<uint16_t>(row.expected.size()),
                       row.expected);
    }
}

// Streams of literal codes only, so the expected bytes are the codes themselves, at the
// lengths where a segment's widths change or it fills up.
TEST(LzwDecode, WidthStepsAndSegments) {
    struct Row {
        const char* label;
        size_t data_codes;
        bool ends_on_byte_boundary;
    };
    const Row rows[] = {
        {"LZW_END after the 255th code, read at 10 bits", 255, false},
        {"256th code at 10 bits", 256, false},
        {"LZW_END after the 767th code, read at 11 bits", 767, false},
        {"768th code at 11 bits", 768, false},
        {"LZW_END after the 1791st code, read at 12 bits", 1791, false},
        {"1792nd code at 12 bits", 1792, true},
        {"one full segment", SEGMENT_CODES, false},
        {"full segment, LZW_CLEAR at 12, then a literal at 9", SEGMENT_CODES + 1, false},
        {"full segment, then 255 codes", SEGMENT_CODES + 255, false},
        // Two full segments and LZW_END after the 767th code of the third, whose 10 bits end
        // exactly at the end of the stored bytes: the 11th bit read lies past stored_length.
        // 11746 stored bytes: bit positions run past 65535.
        {"two full segments, LZW_END after the 767th code on a byte boundary",
         2 * SEGMENT_CODES + 767, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Bytes data = distinct_pair_bytes(row.data_codes);
        CodeWriter w = writer_stream(literal_codes(data));
        ASSERT_EQ(w.bit_count % 8 == 0, row.ends_on_byte_boundary);
        expect_decodes(w.bytes, w.bytes.size(), static_cast<uint16_t>(data.size()), data);
    }
}

// Code sequences whose output is worked out by hand: runs of 'a' make every entry a run.
TEST(LzwDecode, EntriesAndCodesEqualToNextCode) {
    struct Row {
        const char* label;
        std::vector<uint16_t> codes;
        Bytes expected;
    };
    // 'a', then 258 ("aa", equal to next_code), then literals up to the 254th code, then 258
    // again as the 255th: the 256th code is the first at 10 bits, and 512 is next_code, the
    // previous string "aa" followed by its own first byte.
    std::vector<uint16_t> step{'a', 258};
    Bytes step_bytes = bytes_of("aaa");
    for (uint16_t k = 3; k <= 254; ++k) {
        step.push_back('b');
        step_bytes.push_back('b');
    }
    step.push_back(258);
    step.push_back(512);
    for (char c : std::string("aa" "aaa")) step_bytes.push_back(static_cast<uint8_t>(c));
    const Row rows[] = {
        {"a run of a: every code equal to next_code", {'a', 258, 259, 260}, repeat("a", 10)},
        {"entry defined from a literal and reused", {'x', 'y', 258, 259, 258},
         bytes_of("xyxyyxxy")},
        {"code 512 equal to next_code as the first 10-bit code", step, step_bytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CodeWriter w = writer_stream(row.codes);
        expect_decodes(w.bytes, w.bytes.size(), static_cast<uint16_t>(row.expected.size()),
                       row.expected);
    }
}

// A run of 'a' coded as 'a', 258, 259, ...: the k-th code stands for k bytes.
std::vector<uint16_t> run_codes(uint16_t count) {
    std::vector<uint16_t> codes{'a'};
    for (uint16_t k = 2; k <= count; ++k) codes.push_back(static_cast<uint16_t>(256 + k));
    return codes;
}

TEST(LzwDecode, OutputLimit) {
    // 200 run codes give 1 + 2 + ... + 200 = 20100 bytes; entry 413 holds 157 more, which
    // fills out_block's 20257 bytes exactly.
    std::vector<uint16_t> full = run_codes(200);
    full.push_back(413);
    std::vector<uint16_t> over = full;
    over.push_back('b');
    struct Row {
        const char* label;
        CodeWriter stream;
        uint16_t expected;
    };
    // LZW_CLEAR in place of LZW_END, then a literal that has no room left.
    CodeWriter clear_at_limit;
    clear_at_limit.put(LZW_CLEAR, 9);
    for (uint16_t c : full) clear_at_limit.put(c, 9);
    clear_at_limit.put(LZW_CLEAR, 9);
    clear_at_limit.put('b', 9);
    clear_at_limit.put(LZW_END, 9);
    const Row rows[] = {
        {"20100 bytes", writer_stream(run_codes(200)), 20100},
        {"exactly BLOCK_BUFFER_SIZE bytes", writer_stream(full), BLOCK_BUFFER_SIZE},
        {"one literal past BLOCK_BUFFER_SIZE", writer_stream(over), DECODE_REJECTED},
        {"a run string past BLOCK_BUFFER_SIZE", writer_stream(run_codes(201)), DECODE_REJECTED},
        {"literal after LZW_CLEAR past BLOCK_BUFFER_SIZE", clear_at_limit, DECODE_REJECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expect_decodes(row.stream.bytes, row.stream.bytes.size(), row.expected,
                       repeat("a", row.expected == DECODE_REJECTED ? 0 : row.expected));
    }
}

TEST(LzwDecode, RejectedStreams) {
    struct Row {
        const char* label;
        CodeWriter stream;
        size_t cut;  // stored bytes dropped from the end
    };
    auto codes9 = [](std::initializer_list<uint16_t> codes) {
        CodeWriter w;
        for (uint16_t c : codes) w.put(c, 9);
        return w;
    };
    const Row rows[] = {
        {"first code a literal", codes9({'A', LZW_END}), 0},
        {"first code an entry", codes9({258, LZW_END}), 0},
        {"LZW_CLEAR twice", codes9({LZW_CLEAR, LZW_CLEAR, 'A', LZW_END}), 0},
        {"LZW_END right after LZW_CLEAR", codes9({LZW_CLEAR, LZW_END}), 0},
        {"entry right after LZW_CLEAR", codes9({LZW_CLEAR, 258, LZW_END}), 0},
        {"code above next_code", codes9({LZW_CLEAR, 'A', 'B', 260, LZW_END}), 0},
        {"code above next_code, the first after the literal", codes9({LZW_CLEAR, 'A', 259}), 0},
        {"only LZW_CLEAR", codes9({LZW_CLEAR}), 0},
        {"no LZW_END: zero bits would go on as literals", codes9({LZW_CLEAR, 'A', 'B'}), 0},
        {"worked example without its last byte", writer_stream({'A', 'B', 258, 260, 259, 262}),
         1},
        {"full segment, then the stream ends before its LZW_END",
         writer_stream(literal_codes(distinct_pair_bytes(SEGMENT_CODES + 10))), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        expect_decodes(row.stream.bytes, row.stream.bytes.size() - row.cut, DECODE_REJECTED, {});
    }
}

// The writer never sends a data code once next_code is 4096; such codes define nothing and
// decode against the full table.
TEST(LzwDecode, FullTableWithoutClear) {
    Bytes data = distinct_pair_bytes(SEGMENT_CODES);
    CodeWriter w;
    w.put(LZW_CLEAR, 9);
    for (uint32_t i = 1; i <= SEGMENT_CODES; ++i) w.put(data[i - 1], writer_width(i));
    // Entry 4095 is the last two bytes; 4095 and 258 stay what they were.
    w.put(4095, 12);
    w.put('z', 12);
    w.put(258, 12);
    w.put(LZW_END, 12);
    Bytes expected = data;
    expected.insert(expected.end(), data.end() - 2, data.end());
    expected.push_back('z');
    expected.insert(expected.end(), data.begin(), data.begin() + 2);
    expect_decodes(w.bytes, w.bytes.size(), static_cast<uint16_t>(expected.size()), expected);
}

// Damaged copies of good streams: the program's decoder and the classic one must agree on
// every result and every decoded byte.
TEST(LzwDecode, AgreesWithClassicDecoderOnDamagedStreams) {
    std::vector<Bytes> good;
    good.push_back(writer_stream({'A', 'B', 258, 260, 259, 262}).bytes);
    good.push_back(writer_stream(run_codes(150)).bytes);
    good.push_back(writer_stream(literal_codes(distinct_pair_bytes(SEGMENT_CODES + 300))).bytes);
    uint8_t coded[BLOCK_BUFFER_SIZE];
    Bytes text = repeat("the quick brown fox jumps over the lazy dog; ", 300);
    text.resize(MAX_BLOCK_LENGTH);
    uint16_t size = lzw_encode_block(test_lzw_encoder(), coded, text.data(), MAX_BLOCK_LENGTH);
    ASSERT_LT(size, MAX_BLOCK_LENGTH);
    good.emplace_back(coded, coded + size);

    uint32_t x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    uint32_t accepted = 0, rejected = 0;
    for (const Bytes& original : good) {
        for (int round = 0; round < 400; ++round) {
            Bytes stream = original;
            for (uint32_t flips = 1 + next() % 3; flips > 0; --flips) {
                uint32_t bit = next() % (8 * stream.size());
                stream[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            }
            size_t stored = stream.size() - (next() % 4 == 0 ? next() % stream.size() : 0);
            Decoded ours = decode(stream, stored, 0x5A);
            Decoded classic = decode_baseline(stream, stored);
            ASSERT_EQ(ours.result, classic.result) << "round " << round;
            ASSERT_EQ(ours.bytes, classic.bytes) << "round " << round;
            ++(ours.result == DECODE_REJECTED ? rejected : accepted);
        }
    }
    // Both outcomes must have been exercised for the agreement to mean something.
    EXPECT_GT(accepted, 50u);
    EXPECT_GT(rejected, 50u);
}

// ---- The encoder ----

// A coded block as the stream format sees it, read with a reader of its own: widths come from
// a code's place in its segment (the writer's schedule), not from a dictionary.
struct StreamShape {
    std::string problem;  // empty when the stream is well-formed
    uint32_t segments = 0;
    uint32_t last_segment_codes = 0;
    uint32_t data_codes = 0;
    uint64_t end_bit = 0;  // where LZW_END ends, read at the width of the code before it
};

StreamShape stream_shape(const Bytes& stream) {
    StreamShape shape;
    uint64_t bit = 0;
    auto read = [&](uint32_t width) {
        uint64_t b = bit / 8;
        uint32_t v = 0;
        for (uint32_t k = 0; k < 3; ++k)
            if (b + k < stream.size()) v |= static_cast<uint32_t>(stream[b + k]) << (8 * k);
        v = (v >> (bit % 8)) & ((1u << width) - 1);
        bit += width;
        return v;
    };
    auto fail = [&](const char* problem) {
        shape.problem = problem;
        return shape;
    };
    if (read(9) != LZW_CLEAR) return fail("no leading LZW_CLEAR");
    shape.segments = 1;
    uint32_t i = 0;      // data codes so far in this segment
    uint32_t width = 9;  // the width of the last data code
    for (;;) {
        if (bit >= 8 * stream.size()) return fail("stream ends before LZW_END");
        if (i == SEGMENT_CODES) {
            uint32_t code = read(12);
            if (code == LZW_END) break;
            if (code != LZW_CLEAR) return fail("data code after a full segment");
            ++shape.segments;
            i = 0;
            continue;
        }
        // LZW_END keeps the width of the code before it, also where the next data code would
        // be one bit wider.
        if (i > 0) {
            uint64_t at = bit;
            if (read(width) == LZW_END) break;
            bit = at;
        }
        uint32_t code = read(writer_width(i + 1));
        if (code == LZW_END) return fail("empty segment");
        if (code == LZW_CLEAR) return fail("LZW_CLEAR before the segment is full");
        ++i;
        ++shape.data_codes;
        width = writer_width(i);
        if (i == 1 && code > 255) return fail("segment starts with an entry");
        if (code > 256 + i) return fail("code above the entry it may define");
    }
    shape.last_segment_codes = i;
    shape.end_bit = bit;
    if (stream.size() != (bit + 7) / 8) return fail("stored length is not the bits' byte count");
    for (; bit < 8 * stream.size(); ++bit)
        if ((stream[bit / 8] >> (bit % 8)) & 1) return fail("nonzero bits after LZW_END");
    return shape;
}

// Data kinds for the round trip.
Bytes random_bytes(size_t length) { return pattern_bytes(length, 77); }
Bytes letters(size_t length, uint8_t count) {
    Bytes b = pattern_bytes(length, 5);
    for (auto& x : b) x = static_cast<uint8_t>('a' + x % count);
    return b;
}
Bytes runs(size_t length) {
    Bytes b(length);
    for (size_t k = 0; k < length; ++k) b[k] = static_cast<uint8_t>((k / 700) % 2 ? 'x' : 'y');
    return b;
}

// MAX_BLOCK_LENGTH bytes of the first of the machine's files that is long enough, or nothing.
Bytes machine_file(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        auto bytes = read_file(path);
        if (bytes && bytes->size() >= MAX_BLOCK_LENGTH) {
            bytes->resize(MAX_BLOCK_LENGTH);
            return *bytes;
        }
    }
    return {};
}

Bytes header_text() {
    // Headers are short: several of them back to back.
    Bytes text;
    for (const char* path : {"/usr/include/stdio.h", "/usr/include/stdlib.h",
                             "/usr/include/unistd.h", "/usr/include/string.h",
                             "/usr/include/fcntl.h", "/usr/include/signal.h"}) {
        if (auto bytes = read_file(path)) text.insert(text.end(), bytes->begin(), bytes->end());
    }
    if (text.size() < MAX_BLOCK_LENGTH) return {};
    text.resize(MAX_BLOCK_LENGTH);
    return text;
}

Bytes program_bytes() {
    return machine_file({"/usr/bin/ls", "/usr/bin/cmake", "/usr/bin/bash", "/bin/sh"});
}

// Encodes and decodes the first length bytes of data, checking the stream's shape on the way.
// Returns the coded size (length when nothing was saved).
uint16_t round_trip(const Bytes& data, size_t length, StreamShape* shape = nullptr) {
    std::vector<uint8_t> dst(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> out_block(BLOCK_BUFFER_SIZE);
    auto n = static_cast<uint16_t>(length);
    uint16_t size = lzw_encode_block(test_lzw_encoder(), dst.data(), data.data(), n);
    EXPECT_LE(size, n);
    if (size >= n) return size;
    Bytes stream(dst.begin(), dst.begin() + size);
    StreamShape got = stream_shape(stream);
    EXPECT_EQ(got.problem, "");
    if (shape) *shape = got;
    EXPECT_EQ(lzw_decode_block(test_lzw_dictionary(), out_block.data(), stream.data(), size), n);
    EXPECT_TRUE(std::equal(out_block.begin(), out_block.begin() + n, data.begin()));
    return size;
}

TEST(LzwEncode, FixedBlocks) {
    struct Row {
        const char* label;
        Bytes data;
        Bytes expected;  // the coded stream, when it saves space
        uint16_t result;
    };
    const Row rows[] = {
        {"twelve bytes ABAB...", repeat("AB", 6),
         {0x00, 0x83, 0x08, 0x11, 0x48, 0x70, 0xA0, 0xC1, 0x80}, 9},
        {"empty block", {}, {}, 0},
        {"one byte: 4 coded bytes save nothing", {0x41}, {}, 1},
        {"aaa: 5 coded bytes save nothing", bytes_of("aaa"), {}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        uint8_t dst[BLOCK_BUFFER_SIZE];
        uint16_t result =
            lzw_encode_block(test_lzw_encoder(), dst, row.data.data(), static_cast<uint16_t>(row.data.size()));
        ASSERT_EQ(result, row.result);
        if (!row.expected.empty()) {
            EXPECT_EQ(Bytes(dst, dst + result), row.expected);
        }
    }
}

// Literal-only data followed by a long run, so that the block saves space: the stream starts
// exactly like the hand-built one of the decode tests, up to its last literal (the run may
// extend that one).
TEST(LzwEncode, CodesLiteralOnlyDataAsTheWriterStream) {
    for (size_t n : {255u, 256u, 767u, 768u, 1791u, 1792u, 3839u, 3840u, 2 * 3839u + 767u}) {
        SCOPED_TRACE(n);
        Bytes data = distinct_pair_bytes(n);
        CodeWriter expected =
            writer_stream(std::vector<uint16_t>(data.begin(), data.end() - 1), false);
        data.resize(MAX_BLOCK_LENGTH, 'a');
        uint8_t dst[BLOCK_BUFFER_SIZE];
        uint16_t size = lzw_encode_block(test_lzw_encoder(), dst, data.data(), MAX_BLOCK_LENGTH);
        ASSERT_LT(size, MAX_BLOCK_LENGTH);
        size_t whole = expected.bit_count / 8;
        ASSERT_GE(size, whole);
        EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.begin() + whole, dst));
        round_trip(data, MAX_BLOCK_LENGTH);
    }
}

struct Kind {
    const char* label;
    Bytes data;  // MAX_BLOCK_LENGTH bytes, or empty when the machine has no such file
};

std::vector<Kind> kinds() {
    return {
        {"random", random_bytes(MAX_BLOCK_LENGTH)},
        {"three letters", letters(MAX_BLOCK_LENGTH, 3)},
        {"sixteen letters", letters(MAX_BLOCK_LENGTH, 16)},
        {"long runs", runs(MAX_BLOCK_LENGTH)},
        {"distinct pairs", distinct_pair_bytes(MAX_BLOCK_LENGTH)},
        {"header text", header_text()},
        {"program", program_bytes()},
    };
}

TEST(LzwEncode, RoundTripOverLengths) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n = 301; n < MAX_BLOCK_LENGTH; n += 97) lengths.push_back(n);
    lengths.push_back(MAX_BLOCK_LENGTH - 1);
    lengths.push_back(MAX_BLOCK_LENGTH);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.label);
        if (kind.data.empty()) {
            std::printf("no machine file for '%s': skipped\n", kind.label);
            continue;
        }
        for (size_t length : lengths) {
            SCOPED_TRACE(length);
            round_trip(kind.data, length);
            if (HasFailure()) return;
        }
    }
}

// The smallest length at which data's stream holds target data codes, or 0 when it never does.
// Adding a byte to a block either lengthens its last code or adds one, so the code count grows
// by 0 or 1 with the length and a binary search finds each count.
size_t length_with_codes(const Bytes& data, uint32_t target) {
    auto codes_at = [&](size_t length) {
        StreamShape shape;
        round_trip(data, length, &shape);
        return shape.data_codes;
    };
    size_t low = 1, high = data.size();
    if (codes_at(high) < target) return 0;
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (codes_at(mid) >= target) high = mid;
        else low = mid + 1;
    }
    return low;
}

const Kind& kind_named(const std::vector<Kind>& all, const std::string& label) {
    return *std::find_if(all.begin(), all.end(), [&](const Kind& k) { return label == k.label; });
}

// Blocks whose last data code is the 255th, 256th, ... of its segment.
TEST(LzwEncode, RoundTripAtWidthAndSegmentBoundaries) {
    const uint32_t targets[] = {255, 256, 767, 768, 1791, 1792, SEGMENT_CODES, SEGMENT_CODES + 1,
                                SEGMENT_CODES + 255, SEGMENT_CODES + 256};
    std::vector<Kind> all = kinds();
    for (const char* label : {"sixteen letters", "header text"}) {
        const Kind& kind = kind_named(all, label);
        SCOPED_TRACE(label);
        if (kind.data.empty()) {
            std::printf("no machine file for '%s': skipped\n", label);
            continue;
        }
        for (uint32_t target : targets) {
            SCOPED_TRACE(target);
            size_t length = length_with_codes(kind.data, target);
            ASSERT_NE(length, 0u) << "too few codes";
            StreamShape shape;
            round_trip(kind.data, length, &shape);
            ASSERT_EQ(shape.data_codes, target);
            EXPECT_EQ(shape.segments, target > SEGMENT_CODES ? 2u : 1u);
        }
    }
}

// After the 255th, 767th or 1791st code LZW_END keeps the narrower width. Its top bit would be
// 0 at the wider width too, so only the stored length can tell the two apart, and only when the
// narrow LZW_END ends exactly on a byte boundary. The bit count depends on the code count
// alone; within 20000 stored bytes that happens only after the 767th code of a third segment.
TEST(LzwEncode, EndAfterWidthStepOnByteBoundary) {
    Bytes data = letters(MAX_BLOCK_LENGTH, 32);
    uint32_t target = 2 * SEGMENT_CODES + 767;
    size_t length = length_with_codes(data, target);
    ASSERT_NE(length, 0u);
    StreamShape shape;
    uint16_t size = round_trip(data, length, &shape);
    ASSERT_EQ(shape.segments, 3u);
    ASSERT_EQ(shape.last_segment_codes, 767u);
    ASSERT_EQ(shape.end_bit % 8, 0u);
    EXPECT_EQ(size, shape.end_bit / 8);
}

// Incompressible data would run past BLOCK_BUFFER_SIZE at 12 bits a byte; the encoder gives up
// as soon as the stream reaches the block's own size, writing nothing at or past length - 1.
TEST(LzwEncode, IncompressibleBlockStopsAtItsOwnSize) {
    Bytes data = random_bytes(MAX_BLOCK_LENGTH);
    for (uint16_t length : {uint16_t{1}, uint16_t{100}, MAX_BLOCK_LENGTH}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> dst(BLOCK_BUFFER_SIZE, 0xC3);
        ASSERT_EQ(lzw_encode_block(test_lzw_encoder(), dst.data(), data.data(), length), length);
        EXPECT_TRUE(std::all_of(dst.begin() + (length - 1), dst.end(),
                                [](uint8_t b) { return b == 0xC3; }));
    }
}

// A limit ends the coding where the stream could no longer come out below it; under it, the
// stream is the one coded without a limit.
TEST(LzwEncode, LimitGivesUpOnlyWhereTheStreamReachesIt) {
    Bytes data = word_text(MAX_BLOCK_LENGTH, 11);
    std::vector<uint8_t> full(BLOCK_BUFFER_SIZE), limited(BLOCK_BUFFER_SIZE);
    const uint16_t size = lzw_encode_block(test_lzw_encoder(), full.data(), data.data(), MAX_BLOCK_LENGTH);
    ASSERT_LT(size, MAX_BLOCK_LENGTH);
    for (uint16_t limit : {uint16_t(size + 1), uint16_t(size + 100), uint16_t(MAX_BLOCK_LENGTH)}) {
        SCOPED_TRACE(limit);
        ASSERT_EQ(lzw_encode_block(test_lzw_encoder(), limited.data(), data.data(), MAX_BLOCK_LENGTH, limit), size);
        EXPECT_TRUE(std::equal(full.begin(), full.begin() + size, limited.begin()));
    }
    for (uint16_t limit : {size, uint16_t(size / 2), uint16_t{1}}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(lzw_encode_block(test_lzw_encoder(), limited.data(), data.data(), MAX_BLOCK_LENGTH, limit),
                  MAX_BLOCK_LENGTH);
    }
}

// The archive writer codes blocks on several threads at once.
TEST(LzwEncode, ThreadsCodeIndependently) {
    constexpr size_t THREADS = 6;
    std::vector<Bytes> inputs;
    std::vector<Bytes> alone;
    for (size_t t = 0; t < THREADS; ++t) {
        Bytes b = letters(MAX_BLOCK_LENGTH, 3);
        std::rotate(b.begin(), b.begin() + 1000 * t, b.end());
        inputs.push_back(b);
        uint8_t dst[BLOCK_BUFFER_SIZE];
        uint16_t size = lzw_encode_block(test_lzw_encoder(), dst, b.data(), MAX_BLOCK_LENGTH);
        ASSERT_LT(size, MAX_BLOCK_LENGTH);
        alone.emplace_back(dst, dst + size);
    }
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> dst(BLOCK_BUFFER_SIZE);
            for (int round = 0; round < 30; ++round) {
                uint16_t size = lzw_encode_block(test_lzw_encoder(), dst.data(), inputs[t].data(), MAX_BLOCK_LENGTH);
                if (Bytes(dst.begin(), dst.begin() + size) != alone[t]) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(THREADS, 0));
}

}  // namespace
