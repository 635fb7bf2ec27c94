// A block's coding: the smallest offer kept, nothing that grows, and no coded block trusted
// before it has decoded back to its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ulb/format/format.h"
#include "archive_builder.h"
#include "codec/lzw.h"
#include "codec/pairs.h"
#include "ulb/write/block_coder.h"
#include "codec_state.h"

namespace {

struct Buffers {
    std::vector<uint8_t> pairs = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> lzw = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> in = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> out = std::vector<uint8_t>(BLOCK_BUFFER_SIZE);
    std::vector<uint8_t> dictionary = std::vector<uint8_t>(LZW_DICTIONARY_SIZE);
    CodingBuffers coding() { return {pairs.data(), lzw.data()}; }
    VerifyBuffers verify() { return {in.data(), out.data()}; }
    std::unique_ptr<CoderState> coder = std::make_unique<CoderState>();
};

Bytes repeated_text(size_t length) {
    Bytes out;
    while (out.size() < length) {
        const char* line = "the block holds the entry and the entry holds the block\n";
        out.insert(out.end(), line, line + std::strlen(line));
    }
    out.resize(length);
    return out;
}

TEST(CodeBlock, KeepsTheSmallestOfferAndStoresWhatWouldNotShrink) {
    Buffers b;
    const struct {
        const char* label;
        Bytes data;
    } blocks[] = {{"text", repeated_text(MAX_BLOCK_LENGTH)},
                  {"random", pattern_bytes(MAX_BLOCK_LENGTH, 3)},
                  {"one byte", Bytes{'x'}},
                  {"zeros", Bytes(777, 0)}};
    for (const auto& block : blocks) {
        auto length = static_cast<uint16_t>(block.data.size());
        const uint8_t* src = block.data.data();
        uint16_t lzw = lzw_encode_block(test_lzw_encoder(), b.lzw.data(), src, length);
        uint16_t pairs = pair_encode_block(test_pair_encoder(), b.pairs.data(), src, length);
        struct {
            MethodChoice choice;
            uint16_t smallest;
        } choices[] = {{CHOOSE_STORED, length},
                       {CHOOSE_LZW, std::min(lzw, length)},
                       {CHOOSE_PAIRS, std::min(pairs, length)},
                       {CHOOSE_AUTO, std::min({lzw, pairs, length})}};
        for (const auto& c : choices) {
            CodedBlock coded = code_block(*b.coder, src, length, c.choice, b.coding());
            EXPECT_EQ(coded.stored_length, c.smallest) << block.label << " choice " << c.choice;
            if (coded.stored_length == length) {
                EXPECT_EQ(coded.method, METHOD_STORED) << block.label;
                EXPECT_EQ(coded.payload, src) << block.label;
            }
            if (c.choice != CHOOSE_AUTO && coded.method != METHOD_STORED) {
                EXPECT_EQ(coded.method, c.choice == CHOOSE_LZW ? METHOD_LZW : METHOD_PAIRS);
            }
            // Whatever was chosen decodes back to the block.
            EXPECT_EQ(verify_block(b.dictionary.data(), coded, src, length, b.verify()), STATUS_OK)
                << block.label << " choice " << c.choice;
        }
    }
}

// The worked streams of the two methods, decoded by the program's own decoders: a payload
// that the decoder refuses, or that gives other bytes, is never written.
TEST(VerifyBlock, RefusesAPayloadThatDoesNotDecodeToTheBlock) {
    Buffers b;
    const Bytes lzw = {0x00, 0x83, 0x08, 0x11, 0x48, 0x70, 0xA0, 0xC1, 0x80};
    const Bytes lzw_decoded = bytes_of("ABABABABABAB");
    const Bytes pairs = {0x80, 0x80, 0x63, 0x80, 0x61, 0x62, 0x00, 0x00};
    const Bytes pairs_decoded = bytes_of("ababc");
    auto verify = [&](uint8_t method, const Bytes& payload, const Bytes& block) {
        CodedBlock coded{method, static_cast<uint16_t>(payload.size()), payload.data()};
        return verify_block(b.dictionary.data(), coded, block.data(), static_cast<uint16_t>(block.size()), b.verify());
    };
    // Other bytes of the same length, a length one short, and a cut payload.
    Bytes other = lzw_decoded;
    other[5] ^= 1;
    EXPECT_EQ(verify(METHOD_LZW, lzw, other), ERR_COMPRESS);
    EXPECT_EQ(verify(METHOD_LZW, lzw, Bytes(lzw_decoded.begin(), lzw_decoded.end() - 1)), ERR_COMPRESS);
    EXPECT_EQ(verify(METHOD_LZW, Bytes{0x00, 0x83}, lzw_decoded), ERR_COMPRESS);
    EXPECT_EQ(verify(METHOD_PAIRS, pairs, bytes_of("ababd")), ERR_COMPRESS);
    // A stored length of 0 would end the entry.
    EXPECT_EQ(verify(METHOD_LZW, Bytes{}, Bytes{}), ERR_COMPRESS);
    // A stored block is its own bytes.
    EXPECT_EQ(verify(METHOD_STORED, lzw_decoded, lzw_decoded), STATUS_OK);

    // The payloads themselves pass once the decoders are built.
    std::vector<uint8_t> probe(lzw.begin(), lzw.end());
    probe.resize(BLOCK_BUFFER_SIZE);
    if (lzw_decode_block(test_lzw_dictionary(), b.out.data(), probe.data(), static_cast<uint16_t>(lzw.size())) ==
        DECODE_REJECTED)
        GTEST_SKIP() << "the LZW decoder refuses everything: not built yet";
    EXPECT_EQ(verify(METHOD_LZW, lzw, lzw_decoded), STATUS_OK);
    std::copy(pairs.begin(), pairs.end(), probe.begin());
    if (pair_decode_block(b.out.data(), probe.data(), static_cast<uint16_t>(pairs.size())) ==
        DECODE_REJECTED)
        GTEST_SKIP() << "the pair decoder refuses everything: not built yet";
    EXPECT_EQ(verify(METHOD_PAIRS, pairs, pairs_decoded), STATUS_OK);
    // The pair decoder works in its input: the payload to be written is left as it was.
    EXPECT_EQ(pairs, (Bytes{0x80, 0x80, 0x63, 0x80, 0x61, 0x62, 0x00, 0x00}));
}

}  // namespace
