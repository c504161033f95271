// Clipping one rectangle against another: which part of it is visible, where that part
// starts inside it and where it lands. Positions and sizes are taken in 64 bits (script
// positions are 64-bit) and the results clamped to 32 bits; a visible part always lies
// inside the clip, so clamping only ever touches parts that are not visible.
#pragma once
#include <cstdint>

struct ClipRec {
    int64_t x, y;  // the rectangle to clip
    int64_t w, h;
    int64_t clip_x, clip_y;  // the clip rectangle
    int64_t clip_w, clip_h;
    uint8_t case_y, case_x;  // bit 1: starts before the clip; bit 0: ends after it
    int32_t src_x, src_y;    // offset of the visible part inside the rectangle
    int32_t dst_x, dst_y;    // position of the visible part
    int32_t out_w, out_h;    // size of the visible part; below 1: nothing visible
};

void comp_clip_rect(ClipRec* rec);
