// Bicubic, supersample and Lanczos resizes byte for byte on small fixtures, against
// images worked out by hand from each resampler's fixed-point positions, tap weights and
// rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graphics/blend.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "imaging/resize.h"
#include "tests/imaging/bare_obj.h"

namespace {

class ResampleBytes : public ::testing::Test {
protected:
    void SetUp() override {
        kern_select();
        blend_tables_init();
        resize_register_jobs();
        g_worker_count = 1;
    }
    // Resizes the source rectangle (1/100 pixel) to w x h into a fresh destination.
    std::vector<uint32_t> resize(BareObj& src, int32_t mode, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                 int32_t w, int32_t h) {
        BareObj dst;
        EXPECT_EQ(cg_resize(&src.node, &dst.node, x1, y1, x2, y2, int64_t(w) * 100, int64_t(h) * 100, 1, mode), 0);
        EXPECT_EQ(dst.attr.width, w);
        EXPECT_EQ(dst.attr.height, h);
        return dst.attr.width == w && dst.attr.height == h ? dst.all() : std::vector<uint32_t>{};
    }
};

// 3 x 2 to 6 x 4. Positions (24.8): rows ((j x 65536) / 4) x 2 >> 8 = 0, 128, 256, 384;
// columns ((i x 65536) / 6) x 3 >> 8 = 0, 127, 255, 384, 511, 639. Tap weights
// trunc(256 W(t)) of the a = -1 cubic (W(0) = 256, W(1/2) = 160, W(3/2) = -32), the
// product of a row's and a column's divided by 256; taps whose place in the image lies
// before its first or past its last pixel drop out (left and right of a row they take
// the neighbouring row's end), and each channel is the weighted sum over the sum of the
// weights, clamped. Pixel (0, 3): row 1 at 1/2 keeps the taps of rows 0 and 1 only,
// (-32 x 0 + 160 x 40) / 128 = 50 for blue; green 300 clamps to 255.
TEST_F(ResampleBytes, Bicubic) {
    BareObj src(3, 2,
                {bgra(0, 0, 0, 255), bgra(90, 30, 200, 255), bgra(255, 60, 10, 128),
                 bgra(40, 240, 80, 0), bgra(200, 200, 200, 255), bgra(10, 20, 30, 64)});
    const std::vector<uint32_t> want = {
        bgra(0, 0, 0, 255), bgra(21, 10, 108, 255), bgra(89, 29, 199, 255), bgra(210, 26, 121, 207), bgra(254, 59, 10, 128), bgra(149, 157, 6, 17),
        bgra(20, 120, 40, 127), bgra(65, 128, 135, 203), bgra(145, 115, 200, 255), bgra(156, 62, 118, 192), bgra(132, 40, 20, 96), bgra(94, 104, 2, 0),
        bgra(40, 240, 80, 0), bgra(115, 255, 168, 133), bgra(199, 200, 199, 254), bgra(112, 95, 118, 177), bgra(10, 20, 30, 64), bgra(0, 0, 0, 16),
        bgra(50, 255, 100, 0), bgra(166, 255, 218, 100), bgra(226, 241, 200, 255), bgra(90, 110, 118, 170), bgra(0, 10, 34, 48), bgra(0, 0, 0, 10)};
    expect_pixels(resize(src, CG_RESIZE_BICUBIC, 0, 0, 200, 100, 6, 4), want, 6);
}

// The supersample fixture: 4 x 3; no sample of the rectangles used reaches its last column.
const std::vector<uint32_t> k_ss_src = {
    bgra(0, 0, 0, 255),       bgra(100, 50, 200, 255), bgra(255, 60, 10, 128),  bgra(7, 7, 7, 7),
    bgra(40, 240, 80, 0),     bgra(200, 200, 200, 255), bgra(10, 20, 30, 64),   bgra(9, 9, 9, 9),
    bgra(255, 255, 255, 255), bgra(0, 128, 64, 32),    bgra(60, 90, 120, 200), bgra(11, 11, 11, 11)};

// Columns 0-2 and rows 0-1 (1/100: (0, 0)-(200, 100)) to 4 x 3. Columns i x 256 x 200 /
// 300 = 0, 170, 341, 512 and at i + 1/2: 85, 256, 426, 597; rows A j x 256 x 100 / 200 =
// 0, 128, 256 and B 64, 192, 320. Four plain bilinear samples per pixel,
// ((T >> 8)(256 - fy) + (B >> 8) fy) >> 8, averaged in pairs rounding up. Pixel (0, 0):
// the samples are 0, 10, 33, 48 in blue, (((0 + 10 + 1) >> 1) + ((33 + 48 + 1) >> 1) + 1)
// >> 1 = 23. Every sample's lower and right neighbours lie inside the image.
TEST_F(ResampleBytes, SupersampleInsideTheImage) {
    BareObj src(4, 3, k_ss_src);
    const std::vector<uint32_t> want = {
        bgra(23, 36, 42, 229), bgra(95, 63, 168, 250), bgra(168, 62, 106, 187), bgra(188, 47, 12, 101),
        bgra(48, 149, 75, 122), bgra(140, 145, 175, 228), bgra(131, 89, 111, 172), bgra(86, 31, 21, 75),
        bgra(85, 233, 115, 64), bgra(157, 200, 169, 194), bgra(95, 110, 112, 154), bgra(15, 26, 36, 69)};
    expect_pixels(resize(src, CG_RESIZE_SUPERSAMPLE, 0, 0, 200, 100, 4, 3), want, 4);
}

// Columns 0-2 and rows 0-2, down to the image's last row, to 4 x 4. Rows A j x 256 x 200
// / 300 = 0, 170, 341, 512 and B 85, 256, 426, 597: row B of the last result row lies in
// the last image row, 85/256 of the way to a row the image does not have; the last row
// is its own lower neighbour, so that sample is the last row's own colour.
TEST_F(ResampleBytes, SupersampleDownToTheLastRow) {
    BareObj src(4, 3, k_ss_src);
    const std::vector<uint32_t> want = {
        bgra(25, 46, 44, 220), bgra(98, 69, 168, 248), bgra(165, 64, 106, 186), bgra(180, 46, 12, 99),
        bgra(58, 196, 89, 78), bgra(158, 179, 177, 219), bgra(117, 101, 114, 165), bgra(44, 24, 24, 64),
        bgra(139, 233, 161, 129), bgra(108, 178, 138, 141), bgra(67, 109, 103, 137), bgra(31, 47, 63, 112),
        bgra(213, 234, 223, 218), bgra(43, 149, 96, 69), bgra(29, 109, 92, 115), bgra(52, 77, 102, 169)};
    expect_pixels(resize(src, CG_RESIZE_SUPERSAMPLE, 0, 0, 200, 200, 4, 4), want, 4);
}

// 5 x 4 to 3 x 3, the whole image whatever the rectangle. Horizontal factor 2/4: radius 4,
// weights trunc(L((x - j) / 2) / 2 x 65536) = 32768, 18781, 0, -2086, 0 at source
// distances 0 to 4; vertical factor 2/3: radius 3, weights 43690, 14940, -3735 at
// distances 0, 1, 2 for result rows 0 and 2, and 34503 at 1/2, -1380 at 5/2 for row 1
// (sums 66158, 66100 and 66246). Indexes outside mirror
// (-k, 2n - 1 - k); each channel is the weighted sum over 1 + the sum of the weights,
// truncated, alpha above 252 and colours above 255 give 255, negatives 0, after each pass.
TEST_F(ResampleBytes, Lanczos) {
    BareObj src(5, 4,
                {bgra(0, 0, 0, 255), bgra(100, 50, 200, 255), bgra(255, 60, 10, 128), bgra(7, 7, 7, 7), bgra(30, 60, 90, 120),
                 bgra(40, 240, 80, 0), bgra(200, 200, 200, 255), bgra(10, 20, 30, 64), bgra(9, 9, 9, 9), bgra(250, 5, 100, 255),
                 bgra(255, 255, 255, 255), bgra(0, 128, 64, 32), bgra(60, 90, 120, 200), bgra(11, 11, 11, 11), bgra(70, 80, 90, 100),
                 bgra(1, 2, 3, 4), bgra(99, 199, 149, 249), bgra(128, 128, 128, 128), bgra(255, 0, 255, 0), bgra(13, 130, 31, 255)});
    const std::vector<uint32_t> want = {
        bgra(82, 99, 125, 217), bgra(119, 47, 56, 111), bgra(88, 23, 68, 132),
        bgra(130, 216, 158, 143), bgra(37, 68, 67, 98), bgra(122, 28, 69, 129),
        bgra(49, 120, 80, 142), bgra(144, 106, 161, 117), bgra(65, 89, 84, 166)};
    expect_pixels(resize(src, CG_RESIZE_LANCZOS, 100, 100, 200, 200, 3, 3), want, 3);
}

}  // namespace
