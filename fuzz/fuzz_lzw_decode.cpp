// Arbitrary stored bytes into the LZW decoder. The input is copied into a heap buffer of exactly
// stored_length bytes and the output goes to one of exactly BLOCK_BUFFER_SIZE bytes, so that
// AddressSanitizer stops any read past the stored bytes or write past out_block. The classic
// prefix-chain decoder decodes the same bytes as a second opinion: both must give the same
// result and the same decoded bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../bench/lzw_baseline_decode.h"
#include "ulb/format/format.h"
#include "codec/lzw.h"
#include "../tests/support/codec_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > MAX_BLOCK_LENGTH) return 0;  // the walker never passes such lengths
    static uint8_t* dictionary = static_cast<uint8_t*>(std::malloc(LZW_DICTIONARY_SIZE));
    static uint8_t* classic_dictionary = static_cast<uint8_t*>(std::malloc(LZW_DICTIONARY_SIZE));
    auto stored_length = static_cast<uint16_t>(size);

    auto* in_block = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(in_block, data, size);
    auto* out_block = static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE));
    auto* classic_out = static_cast<uint8_t*>(std::malloc(BLOCK_BUFFER_SIZE));

    uint16_t result = lzw_decode_block(dictionary, out_block, in_block, stored_length);
    if (result != DECODE_REJECTED && result > BLOCK_BUFFER_SIZE) std::abort();
    if (std::memcmp(in_block, data, size) != 0) std::abort();  // in_block stays unchanged

    uint16_t classic = baseline::decode_block(classic_out, in_block, stored_length,
                                              classic_dictionary);
    if (classic != result) std::abort();
    if (result != DECODE_REJECTED && std::memcmp(out_block, classic_out, result) != 0) std::abort();

    std::free(classic_out);
    std::free(out_block);
    std::free(in_block);
    return 0;
}
