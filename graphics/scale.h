// The CPU scalers shared by the presentation and the image resize command: nearest
// neighbour (job 11), smooth with 8-bit weights (job 21 on the workers, and a plain
// loop on the calling thread), the Lanczos-2 weights, and the vertex maker.
//
// Tables are private to each call (kept per thread between calls), never shared: the
// presentation on the main thread and a resize in the frame step cannot disturb each
// other's tables, and their posts to the workers take turns on the pool's post lock.
//
// Sources are pixel buffers with the spare row and pixel of img_alloc_pixels: the
// smooth scalers read one pixel right of the last ones; the last row stands in for the
// row below it.
#pragma once
#include <cstdint>

// Valid destination indexes [first, end) of an axis whose source indexes never decrease:
// one past the last negative one, up to the first one at or past the source size.
struct ScaleRange {
    int32_t first, end;
};

template <class IndexOf>
ScaleRange scale_valid_range(int32_t n, int64_t src_n, IndexOf index_of) {
    ScaleRange r{0, n};
    for (int32_t i = 0; i < n; ++i)
        if (index_of(i) < 0) r.first = i + 1;
    for (int32_t i = r.first; i < n; ++i)
        if (index_of(i) >= src_n) {
            r.end = i;
            break;
        }
    if (r.end < r.first) r.end = r.first;
    return r;
}

// Copies the inclusive source rectangle (sx0, sy0)-(sx1, sy1) of a src_w x src_h image
// into all of a dst_w x dst_h image; destination pixels outside the source are 0.
void scale_nearest_jobs(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                        int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h);
// Smooth scaling; corners and destination size in 1/100 pixel, the destination has
// dst_w100 / 100 x dst_h100 / 100 pixels. The first runs job 21 on the workers.
void scale_smooth_jobs(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                       int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100);
void scale_smooth(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                  int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100);
// The frame thread's form: no jobs, tables of its own.
void scale_smooth_ft(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                     int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100);
// Whole-picture nearest stretch of our own (the "GDI stretch" case): destination pixel i
// takes the source pixel under its centre. Deterministic on every platform.
void scale_stretch(uint8_t* dst, int32_t dst_w, int32_t dst_h, const uint8_t* src, int32_t src_w, int32_t src_h);

// Position of destination index i on one smooth axis, in 1/256 source pixel relative to
// the whole source pixel s0 / 100.
int64_t scale_smooth_position(int64_t i, int64_t s0, int64_t s1, int64_t d100);
// The sharpening curve of the horizontal weights.
uint8_t scale_sharpen(uint8_t weight);

// Lanczos-2 weights of one axis (horizontal when nonzero) into the g_lanczos_ state.
// 0, or -1 after reporting (no memory) or for sizes below 1.
int scale_lanczos_setup(uint8_t horizontal, int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h);
void scale_lanczos_free();
double scale_lanczos2(double x);
double scale_sinc(double x);

extern double g_lanczos_scale_x, g_lanczos_scale_y;
extern double g_lanczos_radius, g_lanczos_inv_scale;
extern int32_t g_lanczos_taps;
extern int32_t g_lanczos_rows;   // taps + 3
extern int32_t g_lanczos_count;  // destination length + 1 (entries per row)
extern int32_t* g_lanczos_first;
extern int32_t* g_lanczos_last;
extern int32_t* g_lanczos_weights;  // row k, column i at k * g_lanczos_count + i (16.16)

// One vertex of the layer drawing: room for 21 floats, seven used.
struct D3dVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
    float spare[14];
};
void d3d_make_vertex(D3dVertex* vertex, float x, float y, float z, uint32_t colour, float u, float v);

// Registers jobs 11 and 21 with the pool.
void scale_register_jobs();
