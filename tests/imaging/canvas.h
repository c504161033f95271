// A small layer-like pixel block for glyph tests, counting dirty marks.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/glyph.h"

// Glyph code under test draws into this block through target(), which hands out raw pointers into
// the canvas, so the canvas must stay alive and unmoved while a target is used.
struct Canvas {
    int32_t w, h;
    std::vector<uint32_t> px;
    uint8_t has_alpha = 0;
    int dirty = 0;

    Canvas(int32_t width, int32_t height, uint32_t fill) : w(width), h(height), px(size_t(width) * height, fill) {}
    uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * w + x]; }
    GlyphTarget target() {
        return {reinterpret_cast<uint8_t*>(px.data()), w, h, w, &has_alpha, [](void* c) { ++static_cast<Canvas*>(c)->dirty; }, this};
    }
};
