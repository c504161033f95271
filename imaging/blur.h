// The blur workers of the image effects: a weighted blur, running-sum box blurs and
// two shadow forms that blur only alpha and paint the colour black. Each reads the
// inclusive rectangle x1..x2, y1..y2 of a W x H source and writes all of a w x h result.
#pragma once
#include <cstdint>
#include <vector>

void cg_fx_blur(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha);
void cg_fx_box_blur_h(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                      int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha);
void cg_fx_box_blur_v(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                      int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha);
void cg_fx_box_blur(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                    int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha);
void cg_fx_blur_shadow(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                       int32_t H, int32_t w, int32_t h, int64_t radius);
void cg_fx_box_blur_shadow(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t W, int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha);

// The weighted blur's kernel K[0..2r] for radius r (at least 1).
std::vector<uint32_t> cg_blur_kernel(int32_t r);
