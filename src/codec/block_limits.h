// What every block codec is built around: the longest block, the buffers that hold one, and the
// answer for a payload that a decoder refuses. The container's own layout is not the codecs'
// business.
#pragma once
#include <cstdint>

inline constexpr uint16_t MAX_BLOCK_LENGTH = 20000;

// A pair-substitution pass writes a sentinel and a 256-byte class table behind its data,
// so each block buffer holds the longest block plus that work area.
inline constexpr uint16_t PASS_WORK_AREA = 257;
inline constexpr uint16_t BLOCK_BUFFER_SIZE = MAX_BLOCK_LENGTH + PASS_WORK_AREA;

// A decoder's answer for a payload it refuses; never a valid decoded length.
inline constexpr uint16_t DECODE_REJECTED = 0xFFFF;
