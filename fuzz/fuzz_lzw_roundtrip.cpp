// Arbitrary blocks through the LZW encoder and back. A block that the encoder says it saved
// space on must decode to exactly its bytes; one that it did not must come back as its own size.
// The coded stream goes into an exact-size heap buffer for the decoder, so that an over-read
// past the stream is caught, and dst is exactly BLOCK_BUFFER_SIZE bytes. The encoder must also
// give what the writer's earlier encoder gave (bench/lzw_encode_baseline.h), byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ulb/format/format.h"
#include "codec/lzw.h"
#include "../bench/lzw_encode_baseline.h"
#include "../tests/support/codec_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_BLOCK_LENGTH) size = MAX_BLOCK_LENGTH;
    static uint8_t* dictionary = static_cast<uint8_t*>(std::malloc(LZW_DICTIONARY_SIZE));
    auto length = static_cast<uint16_t>(size);

    auto* src = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(src, data, size);
    auto* dst = static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE));
    uint16_t coded = lzw_encode_block(test_lzw_encoder(), dst, src, length);
    if (coded > length) std::abort();
    if (length == 0 && coded != 0) std::abort();
    static auto* old_state = new baseline::BaselineLzwEncoder;
    auto* old_dst = static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE));
    const uint16_t old_coded = baseline::lzw_encode_block(*old_state, old_dst, src, length);
    if (old_coded != coded) std::abort();
    if (coded < length && std::memcmp(old_dst, dst, coded) != 0) std::abort();
    std::free(old_dst);
    if (coded < length) {
        if (coded == 0) std::abort();
        auto* stream = static_cast<uint8_t*>(std::malloc(coded));
        std::memcpy(stream, dst, coded);
        auto* out_block = static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE));
        uint16_t decoded = lzw_decode_block(dictionary, out_block, stream, coded);
        if (decoded != length || std::memcmp(out_block, src, length) != 0) std::abort();
        std::free(out_block);
        std::free(stream);
    }
    std::free(dst);
    std::free(src);
    return 0;
}
