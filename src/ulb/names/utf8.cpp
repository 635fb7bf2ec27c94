#include "ulb/names/utf8.h"

#include <cstddef>

Utf8Step utf8_step(const uint8_t* src, const uint8_t* src_end) {
    uint8_t lead = src[0];
    if (lead < 0x80) return {lead, 1, true};
    const Utf8Step lone = {lead, 1, false};

    // The lead byte gives the length, its own payload bits and the lowest value that length may
    // encode; anything below that is an overlong form (0xC0 and 0xC1 leads always are).
    struct LeadForm {
        uint8_t first, last, length, payload_mask;
        uint32_t lowest;
    };
    static constexpr LeadForm FORMS[] = {
        {0xC0, 0xDF, 2, 0x1F, 0x80},
        {0xE0, 0xEF, 3, 0x0F, 0x800},
        {0xF0, 0xF7, 4, 0x07, 0x10000},
    };
    const LeadForm* form = nullptr;
    for (const LeadForm& f : FORMS) {
        if (lead >= f.first && lead <= f.last) form = &f;
    }
    if (form == nullptr) return lone;  // a continuation byte with no lead, or 0xF8-0xFF
    uint8_t length = form->length;
    uint32_t code_point = lead & form->payload_mask;
    if (static_cast<size_t>(src_end - src) < length) return lone;
    for (uint8_t i = 1; i < length; ++i) {
        if ((src[i] & 0xC0) != 0x80) return lone;
        code_point = (code_point << 6) | (src[i] & 0x3Fu);
    }
    if (code_point < form->lowest || code_point > MAX_CODE_POINT) return lone;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return lone;
    return {code_point, length, true};
}

void append_utf8(std::string* text, uint32_t code_point) {
    auto put = [text](uint32_t byte) { text->push_back(static_cast<char>(byte)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}
