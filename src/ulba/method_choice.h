// How the archiver codes blocks: the methods it may choose from, and on how many threads.
#pragma once
#include <cstdint>

enum MethodChoice : uint8_t { CHOOSE_AUTO, CHOOSE_STORED, CHOOSE_PAIRS, CHOOSE_LZW };

// More coding threads than this gain nothing and only hold block buffers.
inline constexpr unsigned MAX_CODING_THREADS = 256;
