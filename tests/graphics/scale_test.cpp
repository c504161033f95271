// The scalers by their formulas: positions, the sharpening curve, exact copies at equal
// sizes, job 21 and the plain loop against a per-pixel model, clearing outside the
// source, one-pixel destinations, any worker count, and the Lanczos weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/cfg.h"
#include "core/err.h"
#include "core/quit.h"
#include "graphics/attr.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/scale.h"
#include "tests/support/recording_ui.h"

namespace {

// A source image with the spare row and pixel of every pixel buffer.
struct Image {
    int32_t w, h;
    std::vector<uint8_t> px;
    // The vector starts zeroed and the loop fills just the w * h picture, so the spare row and
    // pixel stay 0. They are sized for the mixing model, which reads one pixel right and one row
    // down from the last pixel: for 7 x 5 that read ends at byte 172, exactly the buffer's size.
    Image(int32_t w_, int32_t h_, int seed) : w(w_), h(h_), px(size_t(w_) * 4 * (h_ + 1) + 4) {
        uint32_t s = uint32_t(seed) * 2654435761u + 1;
        for (size_t i = 0; i < size_t(w) * h * 4; ++i) {
            s = s * 1103515245u + 12345u;
            // The byte comes from bits 16 to 23, since the low bits of such a generator repeat
            // after a short run.
            px[i] = uint8_t(s >> 16);
        }
    }
    // Offsets are not checked: x = w gives the first pixel of the next row, and y = h the spare
    // row.
    const uint8_t* at(int64_t x, int64_t y) const { return px.data() + (y * w + x) * 4; }
};

// Filled with 0xAB, so a byte a scaler leaves unwritten fails a check for zero.
std::vector<uint8_t> canvas(int32_t w, int32_t h) { return std::vector<uint8_t>(size_t(w) * h * 4, 0xAB); }

// Runs the worker pool with a chosen cap for the length of a scope. Workers already running are
// stopped first so that the new cap applies at the start, and the quit flag is cleared on both
// sides. The destructor puts the cap back to 4.
struct Pool {
    explicit Pool(int32_t cap) {
        g_worker_cap = cap;
        app_stop_workers();
        g_quit.store(0);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // start is recorded and the test goes on.
        EXPECT_EQ(app_start_workers(), 0);
    }
    ~Pool() {
        app_stop_workers();
        g_quit.store(0);
        g_worker_cap = 4;
    }
};

// Stretches the fraction by 1.25 around 128, truncates it and clamps it to a byte: 64 becomes -64
// * 1.25 + 128 = 48, and 255 would be 286, so it becomes 255.
uint8_t curve(int k) {
    double x = std::trunc((k - 128) * 1.25 + 128);
    return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
}

// The presentation mapping: destination i sits at 256 * i * (w - 1) / (d - 1).
int64_t present_pos(int64_t i, int32_t w, int32_t d) { return d == 1 ? 0 : 256 * i * (w - 1) / (d - 1); }

// One destination pixel of the smooth scalers, straight from the mixing rule.
void model_pixel(const Image& src, int32_t dw, int32_t dh, int x, int y, bool job21, uint8_t out[4]) {
    // Positions are in 1/256 of a source pixel. From 7 pixels to 19, destination 1 sits at 256 * 6
    // / 18 = 85, which is source pixel 0 with fraction 85.
    const int64_t px_ = present_pos(x, src.w, dw), py = present_pos(y, src.h, dh);
    const int64_t sx = px_ >> 8, sy = py >> 8;
    // Only the horizontal fraction goes through the curve, 85 becoming 74; the vertical one is
    // used as it is.
    const uint32_t fx = curve(int(px_ & 255)), fy = uint32_t(py & 255);
    for (int c = 0; c < 4; ++c) {
        // At the last column or row the fraction is 0, so the neighbour beyond it has no weight;
        // it is read all the same, which is why Image has spare pixels.
        const uint32_t p00 = src.at(sx, sy)[c], p01 = src.at(sx, sy)[4 + c];
        const uint32_t p10 = src.at(sx, sy + 1)[c], p11 = src.at(sx, sy + 1)[4 + c];
        const uint32_t t = p00 * (256 - fx) + p01 * fx, b = p10 * (256 - fx) + p11 * fx;
        // Job 21 drops the low bits of each half separately, the plain loop drops them before and
        // after adding. Four pixels of 255 with fy = 128 give 127 + 127 = 254 in job 21 and 255 in
        // the plain loop.
        uint32_t v = job21 ? ((t * (256 - fy)) >> 16) + ((b * fy) >> 16) : (((t >> 8) * (256 - fy)) + ((b >> 8) * fy)) >> 8;
        out[c] = uint8_t(v > 255 ? 255 : v);
    }
}

}  // namespace

TEST(Scale, SharpeningCurveAndPositions) {
    for (int k = 0; k < 256; ++k) EXPECT_EQ(scale_sharpen(uint8_t(k)), curve(k)) << k;
    // Fixed values beside the model, chosen at the ends of the curve: 26 gives 0.5, truncated to
    // 0, 229 gives 254.25 and 230 gives 255.5.
    EXPECT_EQ(scale_sharpen(26), 0);
    EXPECT_EQ(scale_sharpen(64), 48);
    EXPECT_EQ(scale_sharpen(128), 128);
    EXPECT_EQ(scale_sharpen(192), 208);
    EXPECT_EQ(scale_sharpen(229), 254);
    EXPECT_EQ(scale_sharpen(230), 255);
    // The presentation mapping meets first and last pixels; a one-pixel destination
    // divides by 100, never by zero; a fractional start adds its 1/256 part.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(scale_smooth_position(i, 0, 600, 1300), present_pos(i, 7, 13)) << i;
    // Shrinking 13 pixels to 5 divides by 500 - 100 = 400, so destination 1 sits at 768, exactly
    // source pixel 3.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(scale_smooth_position(i, 0, 1200, 500), (i * 256 + 0) * 1200 / 400) << i;
    EXPECT_EQ(scale_smooth_position(0, 0, 900, 100), 0);
    // Only the part of the start beyond a whole pixel is returned: 250 is two and a half pixels,
    // and the half is 128.
    EXPECT_EQ(scale_smooth_position(0, 250, 900, 700), 128);
    EXPECT_EQ(scale_smooth_position(0, -250, 900, 1300), -128);
    // The source span is 900 + 250 = 1150, more than the 700 of the destination, so -128 is
    // multiplied by 1150 / 600 and truncated to -245. Against 1300 above it stayed -128.
    EXPECT_EQ(scale_smooth_position(0, -250, 900, 700), -128 * 1150 / 600);  // shrinking scales the start too
}

TEST(Scale, EqualSizesCopyExactlyWithEveryScalerAndWorkerCount) {
    kern_select();
    const Image src(13, 9, 1);
    for (int32_t workers : {0, 1, 4}) {
        Pool pool(workers ? workers : 1);
        // The pool is started with one worker and then stopped, which leaves none.
        if (!workers) app_stop_workers();  // posts run on this thread
        auto check = [&](const std::vector<uint8_t>& out, const char* name) {
            // The length is the canvas's 13 * 9 * 4 = 468 bytes, so the image's spare row is left
            // out of the comparison.
            EXPECT_EQ(std::memcmp(out.data(), src.px.data(), out.size()), 0) << name << " " << workers;
        };
        auto out = canvas(13, 9);
        // The nearest scaler takes whole pixels with the last one included, 0 to 12. The smooth
        // ones take hundredths, 0 to 1200, and a destination of 1300. Positions then fall on
        // multiples of 256 with fraction 0, so even the smooth scalers must copy exactly.
        scale_nearest_jobs(out.data(), src.px.data(), 0, 0, 12, 8, 13, 9, 13, 9);
        check(out, "nearest");
        out = canvas(13, 9);
        scale_smooth_jobs(out.data(), src.px.data(), 0, 0, 1200, 800, 13, 9, 1300, 900);
        check(out, "job 21");
        out = canvas(13, 9);
        scale_smooth(out.data(), src.px.data(), 0, 0, 1200, 800, 13, 9, 1300, 900);
        check(out, "plain");
        out = canvas(13, 9);
        scale_smooth_ft(out.data(), src.px.data(), 0, 0, 1200, 800, 13, 9, 1300, 900);
        check(out, "frame thread");
    }
}

TEST(Scale, SmoothScalersFollowTheMixingRule) {
    kern_select();
    const Image src(7, 5, 2);
    // The sizes cover enlarging, shrinking, a single pixel, and one axis kept while the other
    // grows.
    struct Size {
        int32_t w, h;
    } sizes[] = {{19, 11}, {4, 3}, {1, 1}, {7, 13}};
    for (int32_t workers : {1, 4}) {
        Pool pool(workers);
        for (const Size& d : sizes) {
            auto jobs = canvas(d.w, d.h), plain = canvas(d.w, d.h);
            scale_smooth_jobs(jobs.data(), src.px.data(), 0, 0, 600, 400, 7, 5, 100 * d.w, 100 * d.h);
            scale_smooth(plain.data(), src.px.data(), 0, 0, 600, 400, 7, 5, 100 * d.w, 100 * d.h);
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) {
                    uint8_t want21[4], want_plain[4];
                    model_pixel(src, d.w, d.h, x, y, true, want21);
                    model_pixel(src, d.w, d.h, x, y, false, want_plain);
                    const size_t at = (size_t(y) * d.w + x) * 4;
                    for (int c = 0; c < 4; ++c) {
                        ASSERT_EQ(jobs[at + c], want21[c]) << d.w << "x" << d.h << " at " << x << "," << y;
                        ASSERT_EQ(plain[at + c], want_plain[c]) << d.w << "x" << d.h << " at " << x << "," << y;
                        // The two roundings stay within one step of each other.
                        ASSERT_LE(std::abs(int(jobs[at + c]) - int(plain[at + c])), 1);
                    }
                }
        }
    }
}

TEST(Scale, DestinationOutsideTheSourceIsClearedToZero) {
    kern_select();
    const Image src(6, 4, 3);
    // Nearest: three columns before the source and one row beyond it.
    auto out = canvas(6, 4);
    // At 1:1 the rectangle covers source columns -3 to 2 and rows 1 to 4, while the source has
    // columns 0 to 5 and rows 0 to 3.
    scale_nearest_jobs(out.data(), src.px.data(), -3, 1, 2, 4, 6, 4, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint8_t* p = out.data() + (y * 6 + x) * 4;
            const bool outside = x < 3 || y == 3;
            if (outside)
                EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
            else
                EXPECT_EQ(std::memcmp(p, src.at(x - 3, y + 1), 4), 0) << x << "," << y;
        }
    // A source rectangle wholly outside, and one given backwards, clear everything.
    for (int64_t x0 : {int64_t(20), int64_t(-40)}) {
        // Starting at 20 the rectangle lies wholly to the right of the six columns; starting at
        // -40 it ends at -35, wholly to the left.
        out = canvas(6, 4);
        scale_nearest_jobs(out.data(), src.px.data(), x0, 0, x0 + 5, 3, 6, 4, 6, 4);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), long(out.size())) << x0;
        out = canvas(6, 4);
        scale_smooth_jobs(out.data(), src.px.data(), x0 * 100, 0, x0 * 100 + 500, 300, 6, 4, 600, 400);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), long(out.size())) << x0;
    }
    out = canvas(6, 4);
    // The rectangle starts at 500 and ends at 0. It is not mirrored: the whole destination is
    // cleared.
    scale_smooth(out.data(), src.px.data(), 500, 0, 0, 300, 6, 4, 600, 400);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), long(out.size()));
}

TEST(Scale, StretchTakesThePixelUnderEachCentre) {
    const Image src(4, 2, 4);
    auto out = canvas(8, 3);
    // Centres are at (2 * x + 1) / 2 destination pixels: x = 3 takes source column 7 * 4 / 16 = 1,
    // and y = 1 lies exactly on the boundary between the two rows and takes row 1.
    scale_stretch(out.data(), 8, 3, src.px.data(), 4, 2);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(std::memcmp(out.data() + (y * 8 + x) * 4, src.at((2 * x + 1) * 4 / 16, (2 * y + 1) * 2 / 6), 4), 0);
}

TEST(Scale, LanczosWeightsForOrdinaryAndOnePixelAxes) {
    // At 0 the formula sin(x) / x would divide zero by zero, so the value must be given directly.
    EXPECT_DOUBLE_EQ(scale_sinc(0), 1.0);
    EXPECT_EQ(scale_lanczos2(2.0), 0.0);
    EXPECT_EQ(scale_lanczos2(-2.5), 0.0);
    // Equal sizes: factor 1, the weight of the source index itself is 1.0.
    ASSERT_EQ(scale_lanczos_setup(1, 5, 5, 5, 5), 0);
    EXPECT_EQ(g_lanczos_taps, 5);
    for (int i = 0; i <= 5; ++i) {
        // Each destination pixel starts two source pixels early, so row 2 of the weight table
        // holds the source pixel of the same index. A weight of 65536 stands for 1.0. The loop
        // also checks the entry just past the five destination pixels.
        EXPECT_EQ(g_lanczos_first[i], i - 2);
        EXPECT_EQ(g_lanczos_weights[2 * g_lanczos_count + i], 65536);
    }
    // A one-pixel destination from ten: the plain ratio, finite weights.
    ASSERT_EQ(scale_lanczos_setup(1, 10, 3, 1, 3), 0);
    EXPECT_DOUBLE_EQ(g_lanczos_scale_x, 0.1);
    // The filter reaches 2 / 0.1 = 20 source pixels to each side of the middle one, 41 in all,
    // just as a factor of 1 gave 2 + 1 + 2 = 5.
    EXPECT_EQ(g_lanczos_taps, 41);
    ASSERT_GE(g_lanczos_rows, 44);
    int64_t sum = 0;
    // Weights of one destination pixel lie g_lanczos_count apart, so this adds up column 0.
    for (int k = 0; k < g_lanczos_rows; ++k) sum += g_lanczos_weights[k * g_lanczos_count + 0];
    EXPECT_GT(sum, 0);
    // The other axis of the same call uses its own ratio.
    ASSERT_EQ(scale_lanczos_setup(0, 10, 3, 1, 5), 0);
    // The ordinary ratio runs from first pixel to last: (5 - 1) / (3 - 1) = 2. For the one-pixel
    // width that form would give 0, hence the plain 1 / 10 above.
    EXPECT_DOUBLE_EQ(g_lanczos_scale_y, 2.0);
    scale_lanczos_free();
    EXPECT_EQ(g_lanczos_weights, nullptr);
    EXPECT_EQ(scale_lanczos_setup(1, 0, 3, 1, 3), -1);
}

TEST(Scale, LanczosTableTooLargeIsReportedNotMade) {
    // The recorder takes the error dialog, so its call can be checked below.
    RecordingUiScope ui;
    err_reset_state();
    // Shrinking 2^30 rows to 2 makes the filter reach about 2^31 source rows each way, far too
    // many for a table.
    EXPECT_EQ(scale_lanczos_setup(0, 4, 1 << 30, 4, 2), -1);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_FALSE(ui.ui().calls_of(UI_ERROR_DIALOG).empty());
    g_quit.store(0);
    err_reset_state();
}

TEST(Scale, VertexMakerFillsSevenValues) {
    D3dVertex v{};
    d3d_make_vertex(&v, 1.5f, 2.5f, 0.25f, 0x80FF0000u, 0.125f, 0.75f);
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, 2.5f);
    EXPECT_EQ(v.z, 0.25f);
    // rhw is not among the arguments; the maker sets it to 1. The vertex began zeroed, so the 1
    // can come from nowhere else.
    EXPECT_EQ(v.rhw, 1.0f);
    EXPECT_EQ(v.diffuse, 0x80FF0000u);
    EXPECT_EQ(v.u, 0.125f);
    EXPECT_EQ(v.v, 0.75f);
    static_assert(sizeof(D3dVertex) == 21 * 4);
}
