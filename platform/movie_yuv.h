// Planar 4:2:0 YCbCr pictures (studio range, BT.601, as movie decoders hand them out) to
// BGRA with alpha 255 at the same size, written row by row wherever the caller's rows lie.
// The movie player and the OGV decoder library convert every picture through here.
#pragma once
#include <cstddef>
#include <cstdint>

struct PlatYuvPicture {
    const uint8_t* plane[3];  // Y, Cb, Cr
    ptrdiff_t stride[3];      // bytes from one row of the plane to the next
    int32_t w, h;             // in luma samples; the chroma planes hold (w + 1) / 2 x (h + 1) / 2
};

// Where destination row r (0 = top) goes; null skips the row.
using PlatYuvRowFn = uint8_t* (*)(void* ctx, int32_t r);

// True when the vector path runs (AVX2). Without it the same arithmetic runs one pixel at
// a time, slower than the scaler library's own routines, which callers then use instead.
bool plat_yuv420_fast();
// Tests switch the vector path off to run the other paths on any processor; switching it
// on has no effect on a processor without AVX2.
void plat_yuv420_set_fast(bool on);

// Converts the whole picture. Each chroma sample covers its 2 x 2 luma samples (the last
// column and row of an odd size use the last chroma sample).
void plat_yuv420_bgra(const PlatYuvPicture& pic, PlatYuvRowFn row, void* ctx);
// The same into one buffer of rows `dst_stride` bytes apart. With `stream` the vector path
// writes around the caches: for a picture that is read again only later, on another
// thread, where whole pictures would only push the decoder's own data out of them.
void plat_yuv420_bgra_buffer(const PlatYuvPicture& pic, uint8_t* dst, ptrdiff_t dst_stride, bool stream = false);
