#include "ulb/names/cp437.h"

#include <array>

#include "ulb/names/utf8.h"

// Every byte's code point. Below 0x80 each byte is its own code point; above, the code page's
// characters, 16 to a row with the glyphs over them (0xFF is the no-break space).
static constexpr std::array<uint16_t, 256> CP437_CODE_POINTS = [] {
    constexpr uint16_t HIGH_HALF[128] = {
        // 80: Ç ü é â ä à å ç ê ë è ï î ì Ä Å
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        // 90: É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        // A0: á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        // B0: ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        // C0: └ ┴ ┬ ├ ─ ┼ ╞ ╟ ╚ ╔ ╩ ╦ ╠ ═ ╬ ╧
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        // D0: ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        // E0: α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        // F0: ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ nbsp
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    std::array<uint16_t, 256> code_points{};
    for (uint16_t byte = 0; byte < 0x80; ++byte) code_points[byte] = byte;
    for (uint16_t byte = 0x80; byte < 0x100; ++byte) code_points[byte] = HIGH_HALF[byte - 0x80];
    return code_points;
}();

bool cp437_byte(uint32_t code_point, uint8_t* byte) {
    if (code_point < 0x80) {
        *byte = static_cast<uint8_t>(code_point);
        return true;
    }
    // A search of the 128 upper entries: names are short, and a sorted copy of the table would
    // be a second table to keep right.
    for (uint16_t b = 0x80; b < 0x100; ++b) {
        if (CP437_CODE_POINTS[b] == code_point) {
            *byte = static_cast<uint8_t>(b);
            return true;
        }
    }
    return false;
}

std::string cp437_to_utf8(const uint8_t* bytes, size_t length) {
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) append_utf8(&text, CP437_CODE_POINTS[bytes[i]]);
    return text;
}

bool utf8_to_cp437(std::string_view utf8, std::string* bytes) {
    bytes->clear();
    const auto* src = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* const src_end = src + utf8.size();
    while (src < src_end) {
        Utf8Step step = utf8_step(src, src_end);
        uint8_t byte;
        if (!step.valid || !cp437_byte(step.code_point, &byte)) {
            bytes->clear();
            return false;
        }
        bytes->push_back(static_cast<char>(byte));
        src += step.length;
    }
    return true;
}
