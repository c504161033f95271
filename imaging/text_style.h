// The text style of one font slot: what the text commands set and glyph drawing reads.
#pragma once
#include <cstdint>

constexpr int FONT_SLOTS = 8;

struct TextStyle {
    int32_t size;       // 0..256: font size in pixels and glyph cell width
    int32_t height;     // 0..256: drawn glyph height in rows
    int32_t bold;       // 0..1
    uint32_t colour1;   // 0xRRGGBB
    uint32_t colour2;   // 0xRRGGBB
    uint8_t gradient;   // 0..8, TEXT_GRAD_*
    uint8_t direction;  // 0 upright, 1..3 turned
    uint8_t smooth;     // 1: 4 x 4 oversampled drawing; any other value: 1-bit
    uint8_t compose;    // 0: the cell replaces the destination, 1: ink drawn over it
};

// One style per slot; slot 0 is mirrored into the message text.
extern TextStyle g_text_styles[FONT_SLOTS];

// The defaults every slot starts with.
constexpr TextStyle kTextStyleDefault = {20, 20, 0, 0xFFFFFF, 0xFFFFFF, 1, 0, 1, 0};
