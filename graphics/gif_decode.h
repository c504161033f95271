// The frames a GIF decode keeps in ObjAttr.gif_frames: one record per image block, of
// which only frame 0 is drawn.
#pragma once
#include <cstdint>

#include "graphics/attr.h"

constexpr int GIF_MAX_FRAMES = 8192;
constexpr int32_t GIF_NO_CODE = 4098;
// All index bytes one decode may keep, over every frame: a few bytes of LZW data can
// claim a 64-megapixel frame, and thousands of them.
constexpr uint64_t GIF_MAX_INDEX_BYTES = uint64_t(1) << 28;

struct GifFrameRec {
    int32_t left, top, width, height;
    int32_t disposal;
    int32_t transparent;
    int32_t delay;  // hundredths of a second, as stored
    int32_t transparent_index;
    int32_t loop_count;
    uint8_t palette[256 * 3];  // R, G, B in file order
    uint64_t capacity;         // index bytes the record has room for
    // width * height colour indexes follow, rows in display order.
    uint8_t* indexes() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* indexes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

// The table behind ObjAttr.gif_frames (GIF_MAX_FRAMES pointers), or null.
GifFrameRec** img_gif_frames(const ObjAttr* image);
// Releases the table and every record (attr_free does it; safe to call twice).
void img_gif_free_frames(ObjAttr* image);
