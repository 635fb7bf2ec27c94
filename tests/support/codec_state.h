// Working state for the codecs in tests, fuzz targets and benchmarks: one encoder of each kind
// and one dictionary per thread, as the writer keeps one set per coding thread.
#pragma once
#include <cstdint>
#include <memory>

#include "codec/lzw.h"
#include "codec/pairs.h"

inline LzwEncoder& test_lzw_encoder() {
    static thread_local auto encoder = std::make_unique<LzwEncoder>();
    return *encoder;
}

inline PairEncoder& test_pair_encoder() {
    static thread_local auto encoder = std::make_unique<PairEncoder>();
    return *encoder;
}

inline uint8_t* test_lzw_dictionary() {
    static thread_local auto dictionary = std::make_unique<uint8_t[]>(LZW_DICTIONARY_SIZE);
    return dictionary.get();
}
