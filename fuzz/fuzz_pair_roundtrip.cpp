// Arbitrary data (up to MAX_BLOCK_LENGTH bytes) through the pair-substitution encoder and back
// through the decoder; every buffer is an exact-size heap block for the sanitizer. The encoder
// must also give what the writer's earlier encoder gave (bench/pair_encode_baseline.h), byte for
// byte, so that archives stay identical.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ulb/format/format.h"
#include "codec/pairs.h"
#include "../bench/pair_encode_baseline.h"
#include "../tests/support/codec_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_BLOCK_LENGTH) size = MAX_BLOCK_LENGTH;
    const auto length = static_cast<uint16_t>(size);
    uint8_t* coded = new uint8_t[BLOCK_BUFFER_SIZE];
    const uint16_t coded_size = pair_encode_block(test_pair_encoder(), coded, data, length);
    if (coded_size > length) std::abort();
    static auto* old_state = new baseline::BaselinePairEncoder;
    uint8_t* old_coded = new uint8_t[BLOCK_BUFFER_SIZE];
    const uint16_t old_size = baseline::pair_encode_block(*old_state, old_coded, data, length);
    if (old_size != coded_size) std::abort();
    if (coded_size < length && std::memcmp(old_coded, coded, coded_size) != 0) std::abort();
    delete[] old_coded;
    if (coded_size < length) {
        uint8_t* in_block = new uint8_t[BLOCK_BUFFER_SIZE];
        uint8_t* out_block = new uint8_t[BLOCK_BUFFER_SIZE];
        std::memcpy(in_block, coded, coded_size);
        const uint16_t n = pair_decode_block(out_block, in_block, coded_size);
        if (n != length || std::memcmp(out_block, data, length) != 0) std::abort();
        delete[] in_block;
        delete[] out_block;
    }
    delete[] coded;
    return 0;
}
