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
