// Turning an object's image about its centre within an image of the same size.
#pragma once
#include <cstdint>

#include "graphics/attr.h"

enum CgRotateVariant : int32_t {
    CG_ROTATE_NEAREST = 11,
    CG_ROTATE_SPAN = 12,
};

// 0, or -1 after a reported error. A positive angle (degrees) turns counter-clockwise.
int cg_rotate(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t has_destination, int32_t variant);
int cg_rotate_smooth(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t has_destination);

// The samplers; destination and source are both w x h.
void cg_rotate_nearest(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle);
void cg_rotate_span(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle);
void cg_rotate_bilinear(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle);
