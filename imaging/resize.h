// The resize of an object's image with one of five resamplers, and the resamplers of
// our own (bicubic, supersample on the workers as job 41, two-pass Lanczos-2).
#pragma once
#include <cstdint>

#include "graphics/attr.h"

struct JobRec;

enum CgResizeMode : int32_t {
    CG_RESIZE_NEAREST = 10,
    CG_RESIZE_LINEAR = 21,
    CG_RESIZE_BICUBIC = 31,
    CG_RESIZE_SUPERSAMPLE = 41,
    CG_RESIZE_LANCZOS = 51,
};

// Resizes the source's image into the destination (or itself) from the inclusive source
// rectangle; corners and new size in 1/100 pixel. 0, or -1 after a reported error.
int cg_resize(ObjNode* src, ObjNode* dst, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1, int64_t dst_w100,
              int64_t dst_h100, uint8_t has_destination, int32_t mode);

// Each writes the whole dst_w x dst_h destination; sources carry the spare row and pixel.
void cg_resize_bicubic(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                       int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h);
// Corners and destination size in 1/100 pixel.
void cg_resize_supersample(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                           int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100);
// The whole source. 0, or -1 after reporting 104030 (intermediate image or weights).
int cg_resize_lanczos(uint8_t* dst, const uint8_t* src, int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h);

// Job 41: one band of supersampled rows; its parameters come through JobRec.ctx.
void job_scale_band(JobRec* job);
// Registers job 41 with the pool.
void resize_register_jobs();
