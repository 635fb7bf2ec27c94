// Arbitrary stored bytes into the pair-substitution decoder. Each block buffer is its own heap
// block of exactly BLOCK_BUFFER_SIZE bytes, so the sanitizer catches any access outside them;
// the result must be a refusal or a length that fits, and must match a byte-at-a-time model for
// one pass per scan and for groups of passes with every byte scan the machine runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ulb/format/format.h"
#include "codec/pairs.h"
#include "platform/byte_set_scan.h"

namespace {

// The block algorithm one byte at a time on two plain arrays with room for any pass output,
// refusing what is not well-formed.
bool model_decode(const uint8_t* stored, size_t length, std::vector<uint8_t>& decoded) {
    static std::vector<uint8_t> a(2 * MAX_BLOCK_LENGTH + 2), b(2 * MAX_BLOCK_LENGTH + 2);
    const unsigned computed = stored[length - 1];
    const size_t trailer = computed ? 3 : 2;
    if (length < trailer) return false;
    const unsigned base = computed ? stored[length - 2] : 0;
    const unsigned last_pass = stored[length - trailer];
    uint8_t* input = a.data();
    uint8_t* output = b.data();
    size_t n = length - trailer;
    std::memcpy(input, stored, n);
    for (int pass = static_cast<int>(last_pass); pass >= 0; --pass) {
        const bool is_computed = static_cast<unsigned>(pass) < computed;
        const size_t params = is_computed ? 2 : 3;
        if (n < params) return false;
        const size_t d = n - params;
        const uint8_t second = input[n - 1], first = input[n - 2];
        if (is_computed && static_cast<unsigned>(pass) > base) return false;
        const uint8_t code = is_computed ? static_cast<uint8_t>(base - static_cast<unsigned>(pass)) : input[d];
        if (d > MAX_BLOCK_LENGTH || code == first) return false;
        if (code == second && d > 0 && input[d - 1] == first) return false;
        size_t m = 0;
        for (size_t i = 0; i < d;) {
            const uint8_t x = input[i];
            if (x == code) {
                output[m++] = first;
                output[m++] = second;
                i += 1;
            } else if (x == first && i + 1 < d && input[i + 1] == second) {
                output[m++] = code;
                i += 2;
            } else {
                output[m++] = x;
                i += 1;
            }
        }
        if (m > BLOCK_BUFFER_SIZE) return false;
        n = m;
        uint8_t* swap = input;
        input = output;
        output = swap;
    }
    decoded.assign(input, input + n);
    return true;
}

// One decoding in exact-size heap blocks; behind the stored bytes the input again, so the fuzzer
// also controls what a stray scan would meet there.
uint16_t decode_copy(ByteScan scan, const uint8_t* data, size_t size, std::vector<uint8_t>& decoded) {
    uint8_t* in_block = new uint8_t[BLOCK_BUFFER_SIZE];
    uint8_t* out_block = new uint8_t[BLOCK_BUFFER_SIZE];
    std::memcpy(in_block, data, size);
    for (size_t k = size; k < BLOCK_BUFFER_SIZE; k *= 2)
        std::memcpy(in_block + k, in_block, k < BLOCK_BUFFER_SIZE - k ? k : BLOCK_BUFFER_SIZE - k);
    std::memset(out_block, 0, BLOCK_BUFFER_SIZE);
    const uint16_t n = pair_decode_block_with(scan, out_block, in_block, static_cast<uint16_t>(size));
    if (n != DECODE_REJECTED && n > BLOCK_BUFFER_SIZE) std::abort();
    decoded.assign(out_block, out_block + (n == DECODE_REJECTED ? 0 : n));
    delete[] in_block;
    delete[] out_block;
    return n;
}

}  // namespace

// Every decoder this machine runs (one pass per scan, and groups of passes with each byte scan)
// must give the model's answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > MAX_BLOCK_LENGTH) return 0;
    std::vector<uint8_t> expected;
    const bool well_formed = model_decode(data, size, expected);
    std::vector<uint8_t> decoded;
    for (ByteScan scan : {ByteScan::NONE, ByteScan::SSSE3, ByteScan::AVX2}) {
        if (static_cast<unsigned>(scan) > static_cast<unsigned>(best_byte_scan())) break;
        const uint16_t n = decode_copy(scan, data, size, decoded);
        if (well_formed != (n != DECODE_REJECTED)) std::abort();
        if (well_formed && decoded != expected) std::abort();
    }
    return 0;
}
