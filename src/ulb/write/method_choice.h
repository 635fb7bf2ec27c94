// How the archiver codes blocks: the methods it may choose from, how hard it searches for where
// to cut them, and on how many threads.
#pragma once
#include <cstdint>

enum MethodChoice : uint8_t { CHOOSE_AUTO, CHOOSE_STORED, CHOOSE_PAIRS, CHOOSE_LZW };

// Level 1 cuts every MAX_BLOCK_LENGTH bytes, as the writer always did; the others merge
// neighbouring grid pieces and then move the cuts, more finely the higher the level.
inline constexpr unsigned MIN_CUT_LEVEL = 1;
inline constexpr unsigned MAX_CUT_LEVEL = 9;
inline constexpr unsigned DEFAULT_CUT_LEVEL = 6;
