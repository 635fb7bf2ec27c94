// Pair-substitution passes in the coding direction, for building chains of passes by hand in
// tests and benchmarks (the program's encoder chooses its own).
#pragma once
#include <cstdint>
#include <vector>

// One pass: every pair f s becomes c and every c becomes f s, then the parameters (c unless
// computed, f, s). Needs f != s, c != f and c != s; the decoder then parses it back.
inline std::vector<uint8_t> code_one_pass(const std::vector<uint8_t>& data, uint8_t c, uint8_t f,
                                          uint8_t s, bool computed = false) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 3);
    for (size_t i = 0; i < data.size();) {
        if (data[i] == c) {
            out.push_back(f);
            out.push_back(s);
            i += 1;
        } else if (i + 1 < data.size() && data[i] == f && data[i + 1] == s) {
            out.push_back(c);
            i += 2;
        } else {
            out.push_back(data[i]);
            i += 1;
        }
    }
    if (!computed) out.push_back(c);
    out.push_back(f);
    out.push_back(s);
    return out;
}

// A whole block of one stored pass: the pass, then last_pass 0 and computed_pair_codes 0.
inline std::vector<uint8_t> one_pass_block(const std::vector<uint8_t>& data, uint8_t c, uint8_t f,
                                           uint8_t s) {
    std::vector<uint8_t> block = code_one_pass(data, c, f, s);
    block.push_back(0);
    block.push_back(0);
    return block;
}

// The bytes of a block that one_pass_block(data, 0x80, 'a', 'b') stores in exactly 20000 bytes
// while they are length bytes long, 19995 to 20257 (all that a block buffer holds): 'A's, then
// length - 19995 pairs "ab", each stored as one byte. Past 20000 they are longer than any block
// a writer cuts.
inline std::vector<uint8_t> long_pair_data(size_t length) {
    const size_t pairs = length - 19995;
    std::vector<uint8_t> data(length - 2 * pairs, 'A');
    for (size_t k = 0; k < pairs; ++k) {
        data.push_back('a');
        data.push_back('b');
    }
    return data;
}
