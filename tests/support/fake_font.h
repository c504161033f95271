// A font backend double: a scripted face list and a rasteriser that paints known ink
// patterns, with counters of what the engine asked for.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/font.h"

struct FakeFace {
    std::string name;  // CP932
    uint8_t non_japanese;
    uint8_t pitch;  // pitch bits
};

// Paints ink into the n x n cell for one draw; height is the font height the font was
// opened with.
using FakePaint = std::function<void(uint8_t* cell, int32_t n, const char* text, int32_t len, int32_t height)>;

struct FakeFontState {
    std::vector<FakeFace> faces;
    bool fail_open = false;
    int opens = 0;
    int closes = 0;
    int draws = 0;
    std::string last_name;  // face name of the last open
    int32_t last_height = 0;
    uint8_t last_bold = 0;
    // Default: a solid block from (0, 0), height rows tall, height wide for two bytes of
    // text and height / 2 for one.
    FakePaint paint;
};

FakeFontState& fake_font();
// Clears the state (faces, counters, painter) and makes the fake the engine's backend.
void fake_font_install();
// Puts the real backend back.
void fake_font_remove();

// Clears the cell bit at (x, y) (ink), when inside the cell.
void fake_font_ink(uint8_t* cell, int32_t n, int32_t x, int32_t y);
void fake_font_ink_rect(uint8_t* cell, int32_t n, int32_t x, int32_t y, int32_t w, int32_t h);

struct FakeFontScope {
    FakeFontScope() { fake_font_install(); }
    ~FakeFontScope() { fake_font_remove(); }
};
