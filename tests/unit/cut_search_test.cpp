// Where a segment is cut into blocks: cuts that cover it exactly in blocks the format allows,
// level 1 as the writer always cut, results that depend on the bytes alone, and a search that
// finds the seam where the data changes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "codec/lzw.h"
#include "codec/pairs.h"
#include "ulb/format/format.h"
#include "ulb/write/cut_search.h"
#include "ulb/write/segment_coder.h"

namespace {

// A segment coder with memory of its own.
struct TestCoder {
    std::unique_ptr<CoderState> state = std::make_unique<CoderState>();
    std::vector<uint8_t> memory = std::vector<uint8_t>(SEGMENT_CODER_BUFFER_SIZE);
    std::vector<WeighedBlock> work = std::vector<WeighedBlock>(cut_work_entries(SEGMENT_LENGTH));
    std::unique_ptr<SegmentCoder> coder = std::make_unique<SegmentCoder>(
        segment_coder_of(state.get(), memory.data(), work.data()));

    std::vector<uint16_t> cuts(unsigned level, MethodChoice choice, const Bytes& data) {
        std::vector<uint16_t> lengths(SEGMENT_BLOCKS);
        uint32_t count = search_cuts(coder->search, cut_level(level), choice, data.data(),
                                     static_cast<uint32_t>(data.size()), lengths.data());
        lengths.resize(count);
        return lengths;
    }
};

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint16_t> fixed_cuts_of(size_t length) {
    std::vector<uint16_t> cuts;
    for (size_t at = 0; at < length; at += MAX_BLOCK_LENGTH)
        cuts.push_back(static_cast<uint16_t>(std::min<size_t>(MAX_BLOCK_LENGTH, length - at)));
    return cuts;
}

// What the blocks take in the archive, headers included, each coded as the writer codes it.
size_t coded_size(CoderState& state, const Bytes& data, const std::vector<uint16_t>& cuts) {
    std::vector<uint8_t> pairs(BLOCK_BUFFER_SIZE), lzw(BLOCK_BUFFER_SIZE);
    size_t total = 0, at = 0;
    for (uint16_t n : cuts) {
        total += BLOCK_HEADER_SIZE +
                 code_block(state, data.data() + at, n, CHOOSE_AUTO, {pairs.data(), lzw.data()})
                     .stored_length;
        at += n;
    }
    return total;
}

TEST(CutSearch, CutsCoverTheSegmentInBlocksTheFormatAllows) {
    const struct {
        const char* label;
        Bytes data;
    } segments[] = {
        {"one byte", Bytes{'x'}},
        {"one piece and a byte", word_text(FINEST_PIECE + 1, 1)},
        {"a block and a byte", word_text(MAX_BLOCK_LENGTH + 1, 2)},
        {"zeros", Bytes(3 * MAX_BLOCK_LENGTH + 17, 0)},
        {"text, noise, text", joined(joined(word_text(23456, 3), pattern_bytes(7777, 4)),
                                     word_text(31000, 5))},
        {"a whole segment", joined(word_text(SEGMENT_LENGTH / 2, 6),
                                   pattern_bytes(SEGMENT_LENGTH / 2, 7))},
    };
    TestCoder t;
    for (const auto& segment : segments) {
        for (MethodChoice choice : {CHOOSE_AUTO, CHOOSE_PAIRS, CHOOSE_LZW, CHOOSE_STORED}) {
            for (unsigned level = MIN_CUT_LEVEL; level <= MAX_CUT_LEVEL; ++level) {
                SCOPED_TRACE(std::string(segment.label) + " choice " + std::to_string(choice) +
                             " level " + std::to_string(level));
                std::vector<uint16_t> cuts = t.cuts(level, choice, segment.data);
                EXPECT_LE(cuts.size(), max_cut_count(static_cast<uint32_t>(segment.data.size())));
                for (uint16_t n : cuts) {
                    EXPECT_GE(n, 1);
                    EXPECT_LE(n, MAX_BLOCK_LENGTH);
                }
                EXPECT_EQ(std::accumulate(cuts.begin(), cuts.end(), size_t{0}),
                          segment.data.size());
                // Fixed cuts, as the writer always made them, at level 1 and for stored blocks.
                if (level == 1 || choice == CHOOSE_STORED) {
                    EXPECT_EQ(cuts, fixed_cuts_of(segment.data.size()));
                }
            }
        }
    }
}

// Text for a block and a half, then noise: fixed cuts put text and noise in one block, where
// the pair coder finds fewer pairs worth a pass. The search cuts at the seam, or near it.
TEST(CutSearch, FindsTheSeamBetweenTextAndNoise) {
    const Bytes data = joined(word_text(30000, 8), pattern_bytes(30000, 9));
    TestCoder t;
    std::vector<uint16_t> fixed = t.cuts(1, CHOOSE_AUTO, data);
    size_t fixed_size = coded_size(*t.state, data, fixed);
    for (unsigned level = 2; level <= MAX_CUT_LEVEL; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<uint16_t> cuts = t.cuts(level, CHOOSE_AUTO, data);
        EXPECT_LT(coded_size(*t.state, data, cuts), fixed_size);
        size_t at = 0, nearest = data.size();
        for (uint16_t n : cuts) {
            at += n;
            size_t off = at > 30000 ? at - 30000 : 30000 - at;
            nearest = std::min(nearest, off);
        }
        EXPECT_LE(nearest, size_t{FIRST_MOVE});
    }
}

// The search's answer depends on the bytes, the level and the choice: not on what the coder
// coded before, nor on the thread, nor on other threads searching at once.
TEST(CutSearch, GivesTheSameCutsOnAnyThreadAndAfterAnyOtherWork) {
    const Bytes data = joined(word_text(41000, 10), pattern_bytes(9000, 11));
    const Bytes other = word_text(20000, 12);
    TestCoder first;
    const std::vector<uint16_t> expected = first.cuts(DEFAULT_CUT_LEVEL, CHOOSE_AUTO, data);
    ASSERT_NE(expected, fixed_cuts_of(data.size()));
    std::vector<std::vector<uint16_t>> got(3);
    std::vector<std::thread> threads;
    for (auto& result : got)
        threads.emplace_back([&] {
            TestCoder t;
            t.cuts(9, CHOOSE_PAIRS, other);
            result = t.cuts(DEFAULT_CUT_LEVEL, CHOOSE_AUTO, data);
        });
    for (auto& thread : threads) thread.join();
    for (const auto& result : got) EXPECT_EQ(result, expected);
}

// A coded segment's blocks follow its cuts and decode, one after another, to its bytes.
TEST(CodeSegment, BlocksDecodeBackToTheSegment) {
    const Bytes data = joined(joined(word_text(37000, 13), pattern_bytes(5000, 14)),
                              Bytes(21000, 'z'));
    TestCoder t;
    std::vector<SegmentBlock> blocks(SEGMENT_BLOCKS);
    std::vector<uint8_t> payloads(SEGMENT_LENGTH);
    for (unsigned level : {1u, DEFAULT_CUT_LEVEL}) {
        SCOPED_TRACE("level " + std::to_string(level));
        uint32_t count = 0;
        ASSERT_EQ(code_segment(*t.coder, cut_level(level), CHOOSE_AUTO, data.data(),
                               static_cast<uint32_t>(data.size()), blocks.data(),
                               payloads.data(), &count),
                  STATUS_OK);
        std::vector<uint16_t> cuts;
        for (uint32_t i = 0; i < count; ++i) cuts.push_back(blocks[i].length);
        EXPECT_EQ(cuts, t.cuts(level, CHOOSE_AUTO, data));
        Bytes decoded;
        const uint8_t* payload = payloads.data();
        std::vector<uint8_t> in(BLOCK_BUFFER_SIZE), out(BLOCK_BUFFER_SIZE);
        std::vector<uint8_t> dictionary(LZW_DICTIONARY_SIZE);
        for (uint32_t i = 0; i < count; ++i) {
            const SegmentBlock& block = blocks[i];
            std::memcpy(in.data(), payload, block.stored_length);
            uint16_t n = block.stored_length;
            if (block.method == METHOD_LZW)
                n = lzw_decode_block(dictionary.data(), out.data(), in.data(), block.stored_length);
            else if (block.method == METHOD_PAIRS)
                n = pair_decode_block(out.data(), in.data(), block.stored_length);
            else
                std::memcpy(out.data(), in.data(), n);
            ASSERT_EQ(n, block.length) << "block " << i;
            decoded.insert(decoded.end(), out.begin(), out.begin() + n);
            payload += block.stored_length;
        }
        EXPECT_TRUE(decoded == data);
    }
}

}  // namespace
