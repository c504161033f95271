// The blend modes: the tables against their formulas over the whole byte domain, the row
// routines against the family rule, pixman as an outside oracle, and the table's slots.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/blend.h"
#include "graphics/kern.h"

namespace {

// Expected pixels are worked out apart from the drawing code, by a per-channel formula and a
// per-pixel weighting rule, and compared with what the tables and row routines give. The kernel
// table, its level, the row table and the mask ramp are globals: a test that changes the kernels
// relies on the fixture to select them again, and one that draws through a mask fills the ramp
// first. Rows work in place on the destination, and their lengths count bytes, four to a pixel.
class BlendTest : public testing::Test {
   protected:
    void SetUp() override {
        kern_select();
        blend_tables_init();
        // Read after kern_select, which sets the level for this machine; use_set comes back to it
        // after lowering the level for the MMX set.
        level_ = g_kern_level;
    }
    void TearDown() override {
        kern_select();
        blend_fill_row_table();
    }
    // The kernel set with the row table the program pairs it with: the MMX set only below
    // the SSE2 level, which has no vector rows; the SSE set at the machine's own level.
    void use_set(KernSet set) {
        g_kern_table = kern_set_table(set, false);
        g_kern_level = set == KERN_SET_MMX ? 1 : level_;
        // Comes last because the rows are chosen from the level set just above.
        blend_fill_row_table();
    }
    uint8_t level_ = 1;
};

// The modes written straight from their definitions, in floating point where they divide,
// so an index or orientation slip in the table builder shows.
int expected_channel(int mode, int s, int d) {
    // Truncation is toward zero, as in C++ integer division, so a negative quotient moves up: -0.5
    // gives 0.
    auto q = [](double x) { return int(std::trunc(x)); };
    switch (mode) {
        case BLEND_MUL: return q(s * d / 255.0);
        // A zero destination has no quotient, so it gives 0 for a zero source and 255 for any
        // other.
        case BLEND_DIV: return d == 0 ? (s ? 255 : 0) : std::min(255, q(255.0 * s / d));
        case BLEND_SCREEN: return s + d - q(s * d / 255.0);
        case BLEND_LIGHTEN: return std::max(s, d);
        case BLEND_DARKEN: return std::min(s, d);
        case BLEND_DIFF: return std::abs(s - d);
        case BLEND_EXCL: return s + d - 2 * q(s * d / 255.0);
        case BLEND_OVERLAY:
            // Two slopes meet at d = 128, where the result is s itself. For s = 100, d = 200: 400
            // - 257 = 143, plus 100 * 112 / 255 cut to 43, gives 186.
            return d < 128 ? q(2.0 * s * d / 255) : d == 128 ? s : 2 * d - 257 + q(s * (512.0 - 2 * d) / 255);
        // The divisor runs from 256 down to 1, so no source value divides by zero. s = 128 doubles
        // d: 100 becomes 200.
        case BLEND_DODGE: return std::min(255, q(256.0 * d / (256 - s)));
        // Adding 1 keeps the divisor above zero. At s = 0 only d = 255 survives: d = 254 gives 255
        // - 256, held at 0.
        case BLEND_BURN: return std::max(0, 255 - q(256.0 * (255 - d) / (s + 1)));
        case BLEND_LINBURN: return std::max(0, d + s - 255);
        case BLEND_HARDLIGHT:
            // Overlay with source and destination exchanged, since 255 - (512 - 2s) is 2s - 257.
            return s < 128 ? q(2.0 * s * d / 255) : s == 128 ? d : 255 - (512 - 2 * s) + q(d * (512.0 - 2 * s) / 255);
        case BLEND_SOFTLIGHT: {
            double r = std::sqrt(256.0 - d);
            // Dark destinations under a light source take a smaller factor, paired with the shift
            // of 15 below. For s = 255, d = 0: r = 16, w = 16384 - 16 * 768 = 4096, and 127 * 4096
            // / 32768 is cut to 15.
            long w = s < 128 || d > 32 ? long(16384 - r) : long(16384 - r * (768 - 8 * d));
            long prod = long(s - 128) * w;
            int shift = s >= 128 && d > 32 ? 16 : 15;
            // Floor stands for an arithmetic right shift, which rounds negative products down. For
            // s = 127, d = 100 the product is -16371, which over 32768 becomes -1 and gives 99;
            // truncation would leave 100.
            long f = d + long(std::floor(double(prod) / double(1L << shift)));
            return int(std::clamp(f, 0L, 255L));
        }
        case BLEND_VIVIDLIGHT:
            // The ends are handled apart because 2 * s is zero at s = 0 and 510 - 2 * s is zero at
            // s = 255.
            if (s == 0) return 0;
            if (s < 128) return std::max(0, q(255.0 * (d - 255 + 2 * s) / (2 * s)));
            if (s == 255) return 255;
            return std::min(255, q(255.0 * d / (510 - 2 * s)));
        case BLEND_LINLIGHT: return std::clamp(d + 2 * s - 256, 0, 255);
        case BLEND_PINLIGHT: return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
    }
    return -1;
}

TEST_F(BlendTest, LookupTablesFollowTheirFormulas) {
    // The tables start at BLEND_MUL, hence the subtraction, and the source byte picks the line of
    // 256 entries. Exchanging s and d would go unnoticed in symmetric modes such as multiply but
    // fails in divide or dodge.
    for (int mode = BLEND_MUL; mode < BLEND_MODE_COUNT; ++mode)
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d)
                ASSERT_EQ(g_blend_luts[mode - BLEND_MUL][s * 256 + d], expected_channel(mode, s, d))
                    << "mode " << mode << " s=" << s << " d=" << d;
    // 510 is the largest sum of two bytes. The second table suits an index of s - d + 255: 200
    // over 50 gives 405 and so 150, and a negative difference gives 0.
    for (int x = 0; x <= 510; ++x) {
        ASSERT_EQ(g_blend_lut_add[x], std::min(x, 255));
        ASSERT_EQ(g_blend_lut_sub[x], std::max(0, x - 255));
    }
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 256; ++k) ASSERT_EQ(g_blend_lut_div16[c][k], c ? int(std::floor(256.0 * k / c)) : 0);
}

TEST_F(BlendTest, ProductTablesTruncateTowardZero) {
    // The second index is a signed difference moved up by 255, so k = 305 stands for 50, and c =
    // 128 then gives 25 from both tables. The first index includes 256 because a full weight is
    // 256, not 255.
    for (int c = 0; c <= 256; ++c)
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(g_blend_mul16[c][k], int(std::trunc(c * (k - 255) / 255.0))) << c << "," << k;
            ASSERT_EQ(g_blend_mul16_256[c][k], int(std::trunc(c * (k - 255) / 256.0))) << c << "," << k;
        }
    for (int c = 0; c < 256; ++c)
        for (int v = 0; v < 256; ++v) ASSERT_EQ(g_blend_mul8[c][v], c * v / 255);
    EXPECT_EQ(g_blend_mul16[1][0], -1);
    EXPECT_EQ(g_blend_mul16_256[1][0], 0);  // -255/256 rounds toward zero, not down
}

TEST_F(BlendTest, NamedChannelValues) {
    struct Case {
        int mode, s, d, want;
    };
    const Case cases[] = {
        {BLEND_SUB, 200, 50, 150},   {BLEND_SUB, 50, 200, 0},     {BLEND_DIV, 1, 0, 255},
        {BLEND_DIV, 0, 0, 0},        {BLEND_DIV, 200, 100, 255},  {BLEND_VIVIDLIGHT, 0, 200, 0},
        {BLEND_VIVIDLIGHT, 255, 3, 255}, {BLEND_OVERLAY, 77, 128, 77}, {BLEND_HARDLIGHT, 128, 77, 77},
        {BLEND_ADD, 200, 100, 255},  {BLEND_MUL, 255, 255, 255},  {BLEND_PINLIGHT, 200, 10, 145},
    };
    for (const Case& c : cases) {
        // One pixel with four equal bytes. The opaque row treats alpha like a colour, so looking
        // at byte 0 is enough. The wanted values are literals, so a mistake shared by the routine
        // and blend_formula still shows.
        std::vector<uint8_t> d(4, uint8_t(c.d)), s(4, uint8_t(c.s));
        blend_row_plain(BLEND_ROW_OPAQUE, c.mode, 256)(d.data(), s.data(), 256, 4);
        EXPECT_EQ(d[0], c.want) << "mode " << c.mode << " s=" << c.s << " d=" << c.d;
        EXPECT_EQ(blend_formula(c.mode, c.s, c.d), c.want);
    }
}

// The slots a kernel serves: (row, mode, opacity 256?) -> the kernel's result.
bool kernel_row(int row, int mode, bool full, const KernTable& k, uint8_t* d, const uint8_t* s, int a, size_t n) {
    // At full opacity the switch settles every mode: it either runs a kernel or returns false with
    // the destination untouched, and the caller then falls back on family_row.
    if (row == 0 && full) {
        KernRowFn f = nullptr;
        switch (mode) {
            case BLEND_NORMAL: k.kern_copy(d, s, n); return true;
            case BLEND_ADD: f = k.kern_add_sat; break;
            case BLEND_SUB: f = k.kern_sub_sat; break;
            case BLEND_MUL: f = k.kern_mul; break;
            case BLEND_SCREEN: f = k.kern_screen; break;
            case BLEND_LIGHTEN: f = k.kern_max; break;
            case BLEND_DARKEN: f = k.kern_min; break;
            case BLEND_LINBURN: f = k.kern_linear_burn; break;
            case BLEND_LINLIGHT: f = k.kern_linear_light; break;
            default: return false;
        }
        f(d, s, n);
        return true;
    }
    KernRowOpFn g = nullptr;
    if (row == 0 && mode == BLEND_NORMAL) g = k.kern_blend_opacity;
    if (row == 0 && mode == BLEND_ADD) g = k.kern_add_opacity;
    if (row == 0 && mode == BLEND_SCREEN) g = k.kern_screen_opacity;
    // The full-opacity kernel takes no opacity, so a lambda drops it to fit KernRowOpFn. Only a
    // lambda without captures converts to a function pointer, so it cannot use k and reads
    // g_kern_table, which use_set must have filled.
    if (row == 1 && mode == BLEND_NORMAL) g = full ? [](uint8_t* d, const uint8_t* s, int32_t, size_t n) {
        g_kern_table.kern_blend_alpha(d, s, n);
    } : k.kern_blend_alpha_opacity;
    if (row == 1 && mode == BLEND_ADD) g = full ? [](uint8_t* d, const uint8_t* s, int32_t, size_t n) {
        g_kern_table.kern_add_alpha(d, s, n);
    } : k.kern_add_alpha_opacity;
    if (!g) return false;
    g(d, s, a, n);
    return true;
}

// The family rule, pixel by pixel.
void family_row(int row, int mode, int a, uint8_t* d, const uint8_t* s, const uint8_t* m, size_t n) {
    for (size_t p = 0; p < n / 4; ++p) {
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        int sa = sp[3];
        // The weight comes from the first byte of each mask pixel; its other three bytes are not
        // read.
        int W = g_mask_ramp[m[4 * p]];
        if (row >= 2 && W <= 1) continue;
        // Only the opaque row blends the alpha byte. The other rows keep the destination's.
        for (int c = 0; c < (row == 0 ? 4 : 3); ++c) {
            // Each case moves dv toward f by a weight. Alpha counts as sa + 1, so 255 becomes 256
            // and reaches f exactly; with a = 100 and sa = 127 the weight is 12800 >> 8 = 50. Row
            // 3 has one exception: normal uses sa itself, so with W = 256, sa = 255 and f - dv =
            // 100 it adds 99, where the other modes add 100.
            int dv = dp[c], f = blend_formula(mode, sp[c], dv), out;
            if (row == 0 && a == 256) out = f;
            else if (row == 0 && mode == BLEND_DIFF) out = dv + int(std::trunc((f - dv) * a / 256.0));
            else if (row == 0) out = dv + (((f - dv) * a) >> 8);
            else if (row == 1 && a == 256) out = dv + (((f - dv) * (sa + 1)) >> 8);
            else if (row == 1) out = dv + (((f - dv) * ((a * sa + a) >> 8)) >> 8);
            else if (row == 2) out = dv + (((f - dv) * W) >> 8);
            else out = dv + (((f - dv) * W * (mode == BLEND_NORMAL ? sa : sa + 1)) >> 16);
            // No weight used here goes above full, so out stays between dv and f and the cast
            // loses nothing.
            dp[c] = uint8_t(out);
        }
    }
}

TEST_F(BlendTest, RowRoutinesFollowTheFamilyAndTheirKernels) {
    std::mt19937 rng(3);
    for (auto& w : g_mask_ramp) w = int32_t(rng() % 297) - 40;  // -40..256
    // 17 pixels are 68 bytes: four 16-byte blocks and one pixel over, so a vector loop and its
    // tail are both used.
    constexpr size_t kN = 17 * 4;
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE}) {
        use_set(set);
        KernTable ref = kern_ref_table(set);
        for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode)
            for (int row = 0; row < 4; ++row)
                for (int a : {0, 1, 100, 128, 255, 256})
                    for (int rep = 0; rep < 20; ++rep) {
                        std::vector<uint8_t> d(kN), s(kN), m(kN);
                        for (size_t i = 0; i < kN; ++i) {
                            d[i] = uint8_t(rng());
                            // About a third of the source bytes are 0 or 255, so the ends of the
                            // alpha range turn up often.
                            s[i] = uint8_t(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
                            m[i] = uint8_t(rng());
                        }
                        auto want = d;
                        bool full = a == 256;
                        // A masked normal row at full opacity has a kernel of its own and must
                        // match it, called with the same 180 and 256 as the row below. Other
                        // masked rows go straight to family_row, because kernel_row knows rows 0
                        // and 1 only.
                        if (row >= 2 && mode == BLEND_NORMAL && row == 2 && full) {
                            ref.kern_mask_transition(want.data(), s.data(), m.data(), 180, 256, kN);
                        } else if (row >= 2 || !kernel_row(row, mode, full, ref, want.data(), s.data(), a, kN)) {
                            family_row(row, mode, a, want.data(), s.data(), m.data(), kN);
                        }
                        if (row < 2) {
                            blend_row_plain(row, mode, a)(d.data(), s.data(), a, kN);
                        } else {
                            blend_row_masked(row, mode, a)(d.data(), s.data(), m.data(), 180, 256, kN);
                        }
                        ASSERT_EQ(d, want) << "set " << int(set) << " mode " << mode << " row " << row << " a=" << a;
                    }
    }
}

TEST_F(BlendTest, RowEdgeCases) {
    // Row 1 at 256: source alpha 255 writes F exactly; alpha 0 still weighs 1/256.
    uint8_t d[8] = {0, 0, 0, 77, 10, 20, 30, 99}, s[8] = {255, 255, 255, 0, 200, 100, 50, 255};
    // The first pixel has alpha 0, so its weight is 1: F is 255 - 0, and 255 >> 8 adds nothing.
    // The second has alpha 255, weight 256, and takes 200 - 10 = 190 whole.
    blend_row_plain(BLEND_ROW_ALPHA, BLEND_SUB, 256)(d, s, 256, 8);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[3], 77);
    EXPECT_EQ(d[4], 190);
    EXPECT_EQ(d[5], 80);
    EXPECT_EQ(d[6], 20);
    EXPECT_EQ(d[7], 99);  // alpha kept
    // Difference below 256 rounds toward zero: F - d = -1 at a = 255 leaves d; darken lowers it.
    uint8_t dd[4] = {100, 100, 100, 100}, ds[4] = {1, 1, 1, 1};  // |1 - 100| - 100 = -1
    blend_row_plain(BLEND_ROW_OPAQUE, BLEND_DIFF, 255)(dd, ds, 255, 4);
    EXPECT_EQ(dd[0], 100);
    uint8_t dk[4] = {100, 100, 100, 100}, sk[4] = {99, 99, 99, 99};
    blend_row_plain(BLEND_ROW_OPAQUE, BLEND_DARKEN, 255)(dk, sk, 255, 4);
    EXPECT_EQ(dk[0], 99);
    // Normal at 256 copies alpha; at 128 every byte moves halfway.
    uint8_t n0[8] = {0, 0, 0, 0, 0, 0, 0, 0}, n1[8] = {200, 100, 50, 10, 200, 100, 50, 10};
    blend_row_plain(BLEND_ROW_OPAQUE, BLEND_NORMAL, 128)(n0, n1, 128, 8);
    EXPECT_EQ(n0[0], 100);
    EXPECT_EQ(n0[3], 5);
    blend_row_plain(BLEND_ROW_OPAQUE, BLEND_NORMAL, 256)(n0, n1, 256, 8);
    EXPECT_EQ(0, std::memcmp(n0, n1, 8));
}

TEST_F(BlendTest, MaskWeightOfOneOrLessLeavesThePixel) {
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE}) {
        // Only the kernel table changes here; the row table stays as SetUp filled it.
        g_kern_table = kern_set_table(set, false);
        for (int i = 0; i < 256; ++i) g_mask_ramp[i] = i < 3 ? i - 1 : 256;  // -1, 0, 1, then full
        for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode)
            for (int row : {2, 3})
                for (int a : {100, 256}) {
                    uint8_t d[16], s[16], m[16];
                    for (int i = 0; i < 16; ++i) {
                        d[i] = uint8_t(40 + i);
                        s[i] = uint8_t(250 - i);
                        // Mask bytes 0, 1 and 2 fall on the first three pixels and 200 on the
                        // last, so bytes 0 to 11 must not change while the colours of the last
                        // pixel may.
                        m[i] = uint8_t(i / 4 == 3 ? 200 : i / 4);  // weights -1, 0, 1, 256
                    }
                    uint8_t before[16];
                    std::memcpy(before, d, 16);
                    blend_row_masked(row, mode, a)(d, s, m, 200, 256, 16);
                    EXPECT_EQ(0, std::memcmp(d, before, 12)) << "mode " << mode << " row " << row;
                    EXPECT_EQ(d[15], before[15]) << "alpha kept";
                }
    }
}

TEST_F(BlendTest, EverySlotHoldsARoutineAndUnknownModesDrawAsNormal) {
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < BLEND_ROW_SLOTS; ++k)
            EXPECT_TRUE(r < 2 ? g_blend_row_table[r][k].plain != nullptr : g_blend_row_table[r][k].masked != nullptr)
                << r << "," << k;
    for (int mode : {19, 20, 128, 255, -1, 100000})
        for (int a : {0, 255, 256, 300, -5}) {
            // Opacity is clamped before a routine is picked: 300 selects as 256 does and -5 as 0
            // does. Function pointers are compared, so nothing is drawn.
            int ca = std::clamp(a, 0, 256);
            EXPECT_EQ(blend_row_plain(0, mode, a), blend_row_plain(0, BLEND_NORMAL, ca));
            EXPECT_EQ(blend_row_plain(1, mode, a), blend_row_plain(1, BLEND_NORMAL, ca));
            EXPECT_EQ(blend_row_masked(2, mode, a), blend_row_masked(2, BLEND_NORMAL, ca));
            // Opacity plays no part in choosing a row 3 routine, so 0 serves as the reference for
            // all of them.
            EXPECT_EQ(blend_row_masked(3, mode, a), blend_row_masked(3, BLEND_NORMAL, 0));
        }
}

// pixman's separable blend operators on opaque pixels: every source byte over every
// destination byte, colour bytes compared.
TEST_F(BlendTest, AgreesWithPixmanWhereTheOperatorsMeanTheSame) {
    struct Case {
        int mode;
        pixman_op_t op;
        int tolerance;
    };
    // Both alphas are 255, which makes OVER the same as SRC and reduces the other operators to
    // their colour formula. The tolerance is the largest difference allowed in one channel, for
    // modes where the two sides round differently.
    const Case cases[] = {
        {BLEND_NORMAL, PIXMAN_OP_SRC, 0},       {BLEND_NORMAL, PIXMAN_OP_OVER, 0},
        {BLEND_ADD, PIXMAN_OP_ADD, 0},          {BLEND_LIGHTEN, PIXMAN_OP_LIGHTEN, 0},
        {BLEND_DARKEN, PIXMAN_OP_DARKEN, 0},    {BLEND_DIFF, PIXMAN_OP_DIFFERENCE, 0},
        {BLEND_MUL, PIXMAN_OP_MULTIPLY, 1},     {BLEND_SCREEN, PIXMAN_OP_SCREEN, 1},
        {BLEND_EXCL, PIXMAN_OP_EXCLUSION, 2},   {BLEND_OVERLAY, PIXMAN_OP_OVERLAY, 4},
        {BLEND_HARDLIGHT, PIXMAN_OP_HARD_LIGHT, 4},
    };
    constexpr int W = 256, H = 256;
    std::vector<uint32_t> src(W * H), dst(W * H);
    for (int s = 0; s < H; ++s)
        for (int d = 0; d < W; ++d) {
            // Each channel meets every pair: blue (s, d), green (255 - s, d), red (s, 255 - d).
            src[s * W + d] = 0xFF000000u | (uint32_t(s) << 16) | (uint32_t(255 - s) << 8) | uint32_t(s);
            dst[s * W + d] = 0xFF000000u | (uint32_t(255 - d) << 16) | (uint32_t(d) << 8) | uint32_t(d);
        }
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE}) {
        g_kern_table = kern_set_table(set, false);
        for (const Case& c : cases) {
            // pixman takes a pointer to writable pixels, so it gets a copy of the source, while
            // our rows read the original.
            std::vector<uint32_t> ours = dst, theirs = dst, s = src;
            pixman_image_t* si = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, s.data(), W * 4);
            pixman_image_t* di = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, theirs.data(), W * 4);
            pixman_image_composite32(c.op, si, nullptr, di, 0, 0, 0, 0, 0, 0, W, H);
            // Dropping the image frees only pixman's own structure. The pixels belong to the
            // vectors, so theirs can still be read below.
            pixman_image_unref(si);
            pixman_image_unref(di);
            BlendRowFn row = blend_row_plain(BLEND_ROW_OPAQUE, c.mode, 256);
            for (int y = 0; y < H; ++y)
                row(reinterpret_cast<uint8_t*>(&ours[y * W]), reinterpret_cast<const uint8_t*>(&src[y * W]), 256, W * 4);
            int worst = 0;
            // Shifts 0, 8 and 16 cover the colours. Alpha is left out because the opaque row
            // blends it as well: difference turns 255 over 255 into 0.
            for (int i = 0; i < W * H; ++i)
                for (int sh = 0; sh < 24; sh += 8)
                    worst = std::max(worst, std::abs(int((ours[i] >> sh) & 255) - int((theirs[i] >> sh) & 255)));
            EXPECT_LE(worst, c.tolerance) << "mode " << c.mode << " set " << int(set);
        }
    }
}

}  // namespace
