// Putting a window's picture on screen: one narrow table over the client area of each
// game window (by number), the SDL implementation (the window's surface) and a memory
// double for tests. Every copy and fill clips to the client area. Main thread only.
#pragma once
#include <cstdint>

struct PlatPresentApi {
    // Client-area size of game window `number`; 0, or -1 when it has nothing to draw on.
    int (*client_size)(int32_t number, int32_t* width, int32_t* height);
    // Copies a w x h block of BGRA pixels (row stride in bytes) to (x, y) of the client
    // area; what lies outside the client area is dropped.
    void (*blit)(int32_t number, int32_t x, int32_t y, const uint8_t* pixels, int32_t w, int32_t h, int64_t stride);
    // Fills a rectangle of the client area with black.
    void (*fill_black)(int32_t number, int32_t x, int32_t y, int32_t w, int32_t h);
    // Shows what was drawn since the last call.
    void (*show)(int32_t number);
    // A paint that could not make the window's picture (no buffer to scale it in, no
    // surface, an empty view): nothing is shown this time.
    void (*missed)(int32_t number);
};

const PlatPresentApi* plat_present();
// nullptr restores the SDL table.
void plat_present_use(const PlatPresentApi* api);
const PlatPresentApi* plat_present_sdl();

// The clipped copy and fill both implementations use: dst is a dst_w x dst_h surface of
// 4-byte pixels with dst_stride bytes per row.
void plat_present_copy(uint8_t* dst, int32_t dst_w, int32_t dst_h, int64_t dst_stride, int32_t x, int32_t y,
                       const uint8_t* src, int32_t w, int32_t h, int64_t src_stride);
void plat_present_fill(uint8_t* dst, int32_t dst_w, int32_t dst_h, int64_t dst_stride, int32_t x, int32_t y, int32_t w,
                       int32_t h, uint32_t pixel);
