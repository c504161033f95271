// The drawing command (slot 2): the one command through which scripts change the pixels
// of existing objects, and the two-object pixel operations it owns (blits, cross-fade,
// differences, alpha trim, canvas resize).
#pragma once
#include <cstdint>

#include "graphics/attr.h"

struct ObjNode;

enum DrawParam : uint8_t {
    DRAW_P_SRC = 0,
    DRAW_P_DST = 1,
    DRAW_P_SRC2 = 2,
    DRAW_P_SRC3 = 3,
    DRAW_P_NUMS = 4,  // 4-7: the numbers of ids 0-3
    DRAW_P_VALUE = 9,
    DRAW_P_VALUE2 = 10,
    DRAW_P_TEXT = 11,
    DRAW_P_RECT = 12,     // 12-15: x1, y1, x2, y2
    DRAW_P_SIZE = 16,     // 16, 17: width, height
    DRAW_P_RECT100 = 18,  // 18-23: x1, y1, x2, y2, width, height in 1/100 pixel
    DRAW_OP_RESIZE_NEAREST = 24,
    DRAW_OP_RESIZE_LINEAR = 25,
    DRAW_OP_RESIZE_BICUBIC = 26,
    DRAW_OP_RESIZE_SUPERSAMPLE = 27,
    DRAW_OP_RESIZE_LANCZOS = 28,
    DRAW_OP_ROTATE = 29,
    DRAW_OP_ROTATE_SMOOTH = 30,
    DRAW_OP_TONE = 31,
    DRAW_OP_COLOUR = 32,
    DRAW_OP_SEPIA = 33,
    DRAW_OP_BLIT = 34,
    DRAW_OP_BLIT_DST = 35,
    DRAW_OP_CROSSFADE = 36,
    DRAW_OP_NONE37 = 37,
    DRAW_OP_DIFF_CHANGED = 38,
    DRAW_OP_DIFF_SAME = 39,
    DRAW_OP_TRIM = 40,
    DRAW_OP_CANVAS = 41,
    DRAW_OP_BRIGHTNESS = 42,
    DRAW_OP_THRESHOLD = 43,
    DRAW_OP_FLIP = 44,
    DRAW_OP_MIRROR = 45,
    DRAW_OP_MOSAIC = 46,
    DRAW_OP_BLUR = 47,
    DRAW_OP_BOX_BLUR_H = 48,
    DRAW_OP_BOX_BLUR_V = 49,
    DRAW_OP_BOX_BLUR = 50,
    DRAW_OP_BLUR_SHADOW = 51,
    DRAW_OP_BOX_BLUR_SHADOW = 52,
    DRAW_OP_SCATTER = 53,
    DRAW_OP_WAVE_H = 54,
    DRAW_OP_WAVE_V = 55,
    DRAW_OP_WAVE_HV = 56,
    DRAW_OP_NEGATIVE = 57,
    DRAW_OP_FILL_RGB = 58,
    DRAW_OP_FILL_ALPHA = 59,
    DRAW_OP_FILL_ARGB = 60,
    DRAW_OP_ALPHA_RAMP = 61,
    DRAW_OP_SWIRL = 62,
    DRAW_P_FONT_SLOT = 63,
    DRAW_OP_TEXT = 64,
    DRAW_OP_COPY_ALL = 65,
    DRAW_OP_COPY = 66,
    DRAW_OP_SWAP = 67,
    DRAW_OP_SWAP_ALL = 68,
    DRAW_OP_PASTE_SPRITE = 69,
    DRAW_OP_CAPTURE = 70,
};

// Image effect modes, as the effect entry receives them.
enum CgEffectMode : int32_t {
    CG_FX_BRIGHTNESS = 1,
    CG_FX_BLUR = 2,
    CG_FX_BOX_BLUR_H = 3,
    CG_FX_BOX_BLUR_V = 4,
    CG_FX_BOX_BLUR = 5,
    CG_FX_BLUR_SHADOW = 6,
    CG_FX_BOX_BLUR_SHADOW = 7,
    CG_FX_COPY_ALL = 8,
    CG_FX_COPY = 9,
    CG_FX_SCATTER = 10,
    CG_FX_MIRROR = 11,
    CG_FX_COLOUR = 12,
    CG_FX_THRESHOLD = 19,
    CG_FX_MOSAIC = 20,
    CG_FX_WAVE_H = 21,
    CG_FX_WAVE_V = 22,
    CG_FX_WAVE_HV = 23,
    CG_FX_FILL = 24,  // 24-26
    CG_FX_ALPHA_RAMP = 27,
    CG_FX_NEGATIVE = 28,
    CG_FX_TONE = 30,
    CG_FX_FLIP = 38,
    CG_FX_SEPIA = 39,
    CG_FX_SWIRL = 40,
};

// The operations other modules own, reached through one table the program fills. Every
// entry answers 0 on success and -1 after a reported error; until its module is built
// each does nothing and answers 0. Rectangles are inclusive; resizes take theirs and
// their sizes in 1/100 pixel.
struct DrawOps {
    int (*resize)(ObjNode* src, ObjNode* dst, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t width,
                  int64_t height, uint8_t dst_given, int32_t mode);
    int (*rotate)(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t dst_given, int32_t variant);
    int (*rotate_smooth)(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t dst_given);
    int (*effect)(int32_t mode, ObjNode* src, ObjNode* dst, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                  int64_t value, int64_t value2, uint8_t dst_given, uint8_t fill_kind);
    int (*paste_sprite)(ObjNode* src, ObjNode* dst);
    int (*capture)(ObjNode* src, ObjNode* dst);
};
extern DrawOps g_draw_ops;
extern const DrawOps g_draw_ops_defaults;

// The handler of the command list's drawing row (slot 2).
int32_t cmd_draw();

// The pixels an operation reads and writes: the record's own image (the compositor
// makes the toned and coloured copy from it), or null when the record has none or its
// buffer is smaller than its size.
PixelBuf* draw_image_of(const ObjAttr* attr);

// Source-over of the whole source image placed at (x, y) into the destination,
// clipped to it, at the source's opacity.
int cg_blit_over(ObjNode* src, ObjNode* dst, int64_t x, int64_t y);
// The same with the destination's opacity (and the source's when below 256).
int cg_blit_over_dst(ObjNode* src, ObjNode* dst, int64_t x, int64_t y);
// Output rows := source row + (destination row - source row) x level / 256, the
// rectangle clipped to the output and the destination; level = min(value, 255) + 1.
int cg_blit_crossfade(ObjNode* src, ObjNode* dst, ObjNode* out, int64_t x, int64_t y, int64_t value);
// Where a destination pixel equals the source's: changed -> 0, same -> the pixel;
// where it differs: changed -> the source pixel, same -> 0.
int cg_diff_changed(ObjNode* src, ObjNode* dst, int64_t x, int64_t y);
int cg_diff_same(ObjNode* src, ObjNode* dst, int64_t x, int64_t y);
// Cuts the image to the box of the pixels whose alpha passes the threshold, on the
// sides the flags name (8 top, 4 bottom, 2 left, 1 right). Into another layer the source
// is read as drawn (its toned or coloured copy while it has one), in place as stored.
int cg_trim(ObjNode* src, ObjNode* dst, uint8_t dst_given, uint32_t flags, int64_t threshold);
// Grows or cuts the canvas by the four margins (negative cuts); new area transparent grey.
int cg_canvas_resize(ObjNode* src, ObjNode* dst, uint8_t dst_given, int64_t left, int64_t right, int64_t top,
                     int64_t bottom);
// Copies the part of the old w x h image placed at (left, top) that lies inside the new
// nw x nh canvas.
void cg_canvas_copy(PixelBuf* canvas, const PixelBuf* old, int64_t left, int64_t top, int32_t w, int32_t h,
                    int32_t nw, int32_t nh);
