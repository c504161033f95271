// One character of text into a layer's pixels: the slot's glyph cell blitted once or
// several times (edges, shadow), smoothed or 1-bit, in a four-corner gradient, turned.
#pragma once
#include <cstdint>

enum TextGradient : uint8_t {
    TEXT_GRAD_SOLID = 0,
    TEXT_GRAD_DOWN = 1,
    TEXT_GRAD_UP = 2,
    TEXT_GRAD_RIGHT = 3,
    TEXT_GRAD_LEFT = 4,
    TEXT_GRAD_DIAG_TL = 5,
    TEXT_GRAD_DIAG_TR = 6,
    TEXT_GRAD_DIAG_BR = 7,
    TEXT_GRAD_DIAG_BL = 8,
};

struct ObjNode;

// The pixels a glyph is drawn into: 4 bytes a pixel (B, G, R, A), rows top-down, stride
// in pixels. A layer's image is one (glyph_target_of); tests use small blocks of their own.
struct GlyphTarget {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
    uint8_t* has_alpha;                // set to 1 by every pass; may be null
    void (*mark_dirty)(void* ctx);     // called after a pass drew; may be null
    void* ctx;
};

// The layer image of a node (its ObjAttr's current pixels), marked dirty up its folders
// after each pass that drew; no pixels when the node has no record or no buffer fitting
// its size.
GlyphTarget glyph_target_of(ObjNode* node);

// Renders the character once into the current slot's cell and draws it with its edge
// passes into the layer; returns its advance width (0 when the slot's font could not be
// made).
int32_t glyph_draw_outlined(const char* ch, uint32_t colour1, uint32_t colour2, uint8_t gradient,
                            uint8_t direction, int32_t size, int32_t height, int32_t bold, uint8_t smooth,
                            int32_t edge, int64_t x, int64_t y, uint8_t compose, ObjNode* node);
// The same into any pixel target.
int32_t glyph_draw_outlined(const char* ch, uint32_t colour1, uint32_t colour2, uint8_t gradient,
                            uint8_t direction, int32_t size, int32_t height, int32_t bold, uint8_t smooth,
                            int32_t edge, int64_t x, int64_t y, uint8_t compose, const GlyphTarget& t);
// One pass of the current slot's cell, 4 x 4 oversampled; returns 0.
int glyph_blit_smooth(uint32_t colour1, uint32_t colour2, uint8_t gradient, uint8_t direction, int32_t size,
                      int32_t height, int64_t x, int64_t y, uint8_t compose, const GlyphTarget& t);
// One pass of the current slot's cell, one cell bit per pixel; returns 0.
int glyph_blit_mono(uint32_t colour1, uint32_t colour2, uint8_t gradient, uint8_t direction, int32_t size,
                    int32_t height, int64_t x, int64_t y, uint8_t compose, const GlyphTarget& t);
// Red, green, blue of the upright cell's top-left, top-right, bottom-left, bottom-right,
// laid out so that a turned cell shows the gradient as upright text does.
void glyph_gradient_corners(uint8_t gradient, uint8_t direction, uint32_t colour1, uint32_t colour2,
                            uint8_t out[12]);
