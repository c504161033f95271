// The moving effects pixel for pixel: wave, swirl and scatter on small fixtures whose
// every pixel differs, against maps worked out by hand from each effect's integer and
// trigonometric formulas. A map entry names the source pixel a result pixel comes from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graphics/blend.h"
#include "graphics/kern.h"
#include "imaging/draw.h"
#include "imaging/effects.h"
#include "tests/imaging/bare_obj.h"

namespace {

using Map = std::vector<std::pair<int32_t, int32_t>>;

// Every position its own bytes, alpha included.
uint32_t tag(int32_t x, int32_t y) {
    return bgra(uint8_t(x), uint8_t(y * 40), uint8_t(x * 3 + y * 7), uint8_t(250 - x - y * 10));
}

class DistortionBytes : public ::testing::Test {
protected:
    void SetUp() override {
        kern_select();
        blend_tables_init();
    }
    // Runs the effect on the rectangle into a destination and compares the result,
    // row by row, with the source pixels the map names.
    void expect_map(int32_t mode, int32_t w, int32_t h, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                    int64_t value, int64_t value2, const Map& map) {
        BareObj src(w, h, tag);
        BareObj dst;
        ASSERT_EQ(cg_effect_apply(mode, &src.node, &dst.node, x1, y1, x2, y2, value, value2, 1, 0), 0);
        const int32_t rw = int32_t(x2 - x1 + 1), rh = int32_t(y2 - y1 + 1);
        ASSERT_EQ(dst.attr.width, rw);
        ASSERT_EQ(dst.attr.height, rh);
        ASSERT_EQ(map.size(), size_t(rw) * size_t(rh));
        for (int32_t y = 0; y < rh; ++y)
            for (int32_t x = 0; x < rw; ++x) {
                const auto [sx, sy] = map[size_t(y) * size_t(rw) + size_t(x)];
                EXPECT_EQ(bgra_text(dst.at(x, y)), bgra_text(src.at(sx, sy)))
                    << "result (" << x << ", " << y << ") from (" << sx << ", " << sy << ")";
            }
    }
};

// Offsets: horizontal dx(y) = trunc(a sin((y + phase) k)), vertical dy(x) =
// trunc(a cos((x + phase) k)), k = 0.01745329238474369 (the single-precision degree),
// on absolute rows and columns; the sampled place is clamped into the rectangle.
TEST_F(DistortionBytes, Waves) {
    // Amplitude 200, phase -2: rows 0-3 lie at -2, -1, 0, 1 degrees, dx = -6 (-6.98
    // truncated toward zero), -3, 0, 3.
    expect_map(CG_FX_WAVE_H, 5, 4, 0, 0, 4, 3, 200, -2,
               {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1},
                {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2},
                {3, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}});
    // Amplitude 200, phase 88: columns 0-4 lie at 88-92 degrees, dy = 6, 3, 0, -3, -6.
    expect_map(CG_FX_WAVE_V, 5, 4, 0, 0, 4, 3, 200, 88,
               {{0, 3}, {1, 3}, {2, 0}, {3, 0}, {4, 0},
                {0, 3}, {1, 3}, {2, 1}, {3, 0}, {4, 0},
                {0, 3}, {1, 3}, {2, 2}, {3, 0}, {4, 0},
                {0, 3}, {1, 3}, {2, 3}, {3, 0}, {4, 0}});
    // Both, on the rectangle (90, 1)-(92, 3) of a 93 x 5 image, phase -2: rows 1-3 give
    // dx = -3, 0, 3 and columns 90-92 (88-90 degrees) dy = 6, 3, 0; the offsets follow the
    // image's rows and columns, not the rectangle's.
    expect_map(CG_FX_WAVE_HV, 93, 5, 90, 1, 92, 3, 200, -2,
               {{90, 3}, {90, 3}, {90, 1},
                {90, 3}, {91, 3}, {92, 2},
                {92, 3}, {92, 3}, {92, 3}});
}

// N = trunc((sqrt(w^2 + h^2) + 1) / 2 + 1) angles from value / 10 degrees down by
// value / (10 N) per step, cosines and sines x 256 truncated; centre (w / 2, h / 2);
// distance d = trunc(sqrt(dx^2 + dy^2)); result (k, j) reads
// (gx + ((-dy s + dx c) >> 8), gy + ((dx s + dy c) >> 8)), clamped into the rectangle.
TEST_F(DistortionBytes, Swirls) {
    // 5 x 3 at (1, 1) of a 7 x 5 image, 100 degrees: N = 4, angles 100, 75, 50, 25:
    // cos -44, 66, 164, 232 and sin 252, 247, 196, 108. Corner (0, 0) of the rectangle:
    // d = 2, o = 2 + ((196 - 328) >> 8) = 1, r = 1 + ((-392 - 164) >> 8) = -2 -> 0.
    expect_map(CG_FX_SWIRL, 7, 5, 1, 1, 5, 3, 1000, 0,
               {{2, 1}, {3, 1}, {3, 1}, {4, 2}, {5, 2},
                {1, 1}, {2, 1}, {3, 2}, {3, 2}, {4, 3},
                {1, 1}, {1, 1}, {2, 2}, {2, 3}, {3, 3}});
    // The whole 8 x 5 image, -95 degrees (another size: the distances are made anew):
    // N = 6, angles -95 up by 95/6 per step, cos -22, 48, 114, 172, 217, 246 and sin -255,
    // -251, -228, -188, -134, -69. Corner (0, 0): d = 4, o = 4 + ((2 x -134 - 4 x 217) >> 8)
    // = 4 - 5 -> 0, r = 2 + ((-4 x -134 - 2 x 217) >> 8) = 2.
    expect_map(CG_FX_SWIRL, 8, 5, 0, 0, 7, 4, -950, 0,
               {{0, 2}, {0, 2}, {1, 2}, {1, 2}, {2, 1}, {2, 0}, {3, 0}, {4, 0},
                {0, 3}, {1, 3}, {2, 3}, {2, 2}, {3, 1}, {3, 0}, {4, 0}, {5, 0},
                {0, 4}, {1, 4}, {3, 3}, {3, 2}, {4, 2}, {4, 1}, {4, 0}, {6, 0},
                {1, 4}, {2, 4}, {4, 4}, {4, 3}, {4, 2}, {5, 1}, {5, 0}, {6, 0},
                {1, 4}, {3, 4}, {4, 4}, {5, 3}, {5, 2}, {6, 2}, {6, 1}, {7, 1}});
}

// Generator state x 214013 + 2531011, r = (state >> 16) & 0x7FFF; from seed 1 the draws
// are 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145.
// Strength 4 on 5 x 4: pass 0 forward cells (0,0) (2,0) (0,2) (2,2), backward (3,2)
// (1,2) (3,0) (1,0); pass 1 forward (1,1) (3,1), backward (2,2) (0,2). Each cell takes
// the permutation r % 24 of its four colours; alphas stay where they are.
TEST_F(DistortionBytes, ScatterFromAKnownSeed) {
    cg_scatter_seed(1);
    const uint32_t draws[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145};
    for (uint32_t r : draws) EXPECT_EQ(cg_scatter_next(), r);

    const Map map = {{0, 0}, {3, 1}, {0, 1}, {4, 1}, {3, 0},
                     {1, 1}, {1, 3}, {1, 0}, {4, 2}, {2, 1},
                     {1, 2}, {2, 3}, {2, 0}, {3, 2}, {4, 0},
                     {3, 3}, {0, 3}, {4, 3}, {0, 2}, {2, 2}};
    BareObj src(5, 4, tag);
    cg_scatter_seed(1);
    ASSERT_EQ(cg_effect_apply(CG_FX_SCATTER, &src.node, nullptr, 0, 0, 4, 3, 4, 0, 0, 0), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const auto [sx, sy] = map[size_t(y) * 5 + size_t(x)];
            EXPECT_EQ(bgra_text(src.at(x, y)), bgra_text((tag(sx, sy) & 0xFFFFFFu) | (tag(x, y) & 0xFF000000u)))
                << "(" << x << ", " << y << ") takes the colour of (" << sx << ", " << sy << ")";
        }
}

}  // namespace
