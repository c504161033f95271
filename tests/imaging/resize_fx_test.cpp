// Resize, rotation, effects and blurs on tiny images made here: bare records without a
// tree, images allocated as the engine allocates them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/cfg.h"
#include "core/quit.h"
#include "core/sys.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/blend.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/scale.h"
#include "imaging/blur.h"
#include "imaging/draw.h"
#include "imaging/effects.h"
#include "imaging/resize.h"
#include "imaging/rotate.h"

namespace {

// Runs resizes, rotations, effects and blurs on small generated images and compares the pixels
// with colours worked out by hand, with a slow reference, or with a second run that must give the
// same bytes. A helper object ties a node to a record and owns the pixel buffers, so a test can
// pass node addresses to the engine and read the result straight from the record. The fixture
// prepares the shared kernels, tables and jobs with one worker before each test; tests that change
// the worker count or a hook set it back themselves. Pixels are 32-bit words, blue in the lowest
// byte and alpha in the highest.
uint32_t bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) { return b | (g << 8) | (r << 16) | (uint32_t(a) << 24); }

// node.payload points at the attr beside it, and the destructor frees the buffers, so an Obj has
// to stay where it was built: a copy would refer to the first one's record and free its pixels
// twice.
struct Obj {
    ObjNode node{};
    ObjAttr attr{};
    Obj() { node.payload = &attr; }
    Obj(int32_t w, int32_t h, uint32_t (*fill)(int32_t, int32_t), uint8_t alpha = 1) : Obj() { make(w, h, fill, alpha); }
    ~Obj() {
        // The toned buffer may be the same one as the base image, so it is freed separately just
        // when it differs. attr.pixels is an alias of one of the two and is never freed itself.
        if (attr.xform_pixels && attr.xform_pixels != attr.base_pixels) std::free(attr.xform_pixels);
        std::free(attr.base_pixels);
    }
    // Fills a new image from fill(x, y). ASSERT_NE returns from the function it stands in, so it
    // needs a void function and could not be used in the constructor.
    void make(int32_t w, int32_t h, uint32_t (*fill)(int32_t, int32_t), uint8_t alpha = 1) {
        PixelBuf* px = img_alloc_pixels(nullptr, w, h, "");
        ASSERT_NE(px, nullptr);
        // The buffer can be larger than w x h x 4 bytes; clearing it whole gives the part behind
        // the picture a known content too.
        std::memset(px, 0, img_pixels_size(w, h));
        std::free(attr.base_pixels);
        attr.base_pixels = attr.pixels = px;
        attr.width = attr.alloc_width = w;
        attr.height = attr.alloc_height = h;
        attr.has_alpha = alpha;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) set(x, y, fill(x, y));
    }
    // Reads the base image, not the toned one, with the current width as row length. There is no
    // range check, so x and y must lie inside the image.
    uint32_t at(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, attr.base_pixels + (size_t(y) * attr.width + x) * 4, 4);
        return v;
    }
    void set(int32_t x, int32_t y, uint32_t v) { std::memcpy(attr.base_pixels + (size_t(y) * attr.width + x) * 4, &v, 4); }
    // Row by row, width x height values. Anything the buffer holds behind the last row is left
    // out, so two images can be compared whatever their allocation.
    std::vector<uint32_t> all() const {
        std::vector<uint32_t> v;
        for (int32_t y = 0; y < attr.height; ++y)
            for (int32_t x = 0; x < attr.width; ++x) v.push_back(at(x, y));
        return v;
    }
};

// Blue alone tells the pixels apart while x and y stay below 16: pixel (2, 1) has blue 33, green
// 18 and red 20.
uint32_t ramp(int32_t x, int32_t y) { return bgra(uint8_t(x * 16 + y), uint8_t(y * 16 + x), uint8_t(x * 8 + y * 4), 255); }
// Repeatable noise from the position alone; the products wrap modulo 2^32, which unsigned
// arithmetic defines. Alpha is noise as well.
uint32_t noisy(int32_t x, int32_t y) {
    const uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    return v * 2246822519u;
}
// Full alpha makes each pixel non-zero, so a zero in a result can be told from anything copied out
// of the source.
uint32_t opaque_noise(int32_t x, int32_t y) { return noisy(x, y) | 0xFF000000u; }

class ResizeFx : public ::testing::Test {
protected:
    // Runs before each test. The worker count is global, so it is set here again rather than
    // trusted to be left at 1.
    void SetUp() override {
        kern_select();
        blend_build_products();
        blend_tables_init();
        resize_register_jobs();
        g_worker_count = 1;
    }
};

// ---- resize ----

TEST_F(ResizeFx, BufferChoice) {
    Obj src(4, 3, ramp);
    PixelBuf* before = src.attr.base_pixels;
    // The rectangle is in 1/100 pixel and names its last column and row, so 0 to 300 is all four
    // columns, while the target size 400 x 300 is a plain 4 x 3.
    ASSERT_EQ(cg_resize(&src.node, nullptr, 0, 0, 300, 200, 400, 300, 0, CG_RESIZE_NEAREST), 0);
    EXPECT_NE(src.attr.base_pixels, before) << "in place at the same size still gets a new image";
    EXPECT_EQ(src.all(), Obj(4, 3, ramp).all());

    Obj exact(2, 2, ramp);
    PixelBuf* kept = exact.attr.base_pixels;
    ASSERT_EQ(cg_resize(&src.node, &exact.node, 0, 0, 300, 200, 200, 200, 1, CG_RESIZE_BICUBIC), 0);
    // A destination that already has the result's size keeps its buffer even without keep_buffer.
    EXPECT_EQ(exact.attr.base_pixels, kept);

    struct Case {
        int32_t w, h;
        bool reused;
    } cases[] = {{8, 8, true}, {8, 2, false}, {2, 8, false}};
    // With keep_buffer set, both sides must fit, not the pixel count: 8 x 2 and 2 x 8 hold 16
    // pixels, more than the 9 needed, yet are too low or too narrow for 3 x 3 and get a new
    // buffer.
    for (const Case& c : cases) {
        Obj big(c.w, c.h, ramp);
        big.attr.keep_buffer = 1;
        PixelBuf* old = big.attr.base_pixels;
        ASSERT_EQ(cg_resize(&src.node, &big.node, 0, 0, 300, 200, 300, 300, 1, CG_RESIZE_LINEAR), 0);
        EXPECT_EQ(big.attr.base_pixels == old, c.reused) << c.w << "x" << c.h;
        EXPECT_EQ(big.attr.width, 3);
        // The recorded allocation follows the new image even where the 8 x 8 buffer was reused.
        EXPECT_EQ(big.attr.alloc_height, 3);
    }
}

TEST_F(ResizeFx, NearestReadsTheTonedPixelsTheOthersTheBase) {
    const int32_t modes[] = {CG_RESIZE_NEAREST, CG_RESIZE_LINEAR, CG_RESIZE_BICUBIC, CG_RESIZE_SUPERSAMPLE,
                             CG_RESIZE_LANCZOS};
    for (int32_t mode : modes) {
        Obj src(3, 3, [](int32_t, int32_t) { return bgra(10, 20, 30, 255); });
        PixelBuf* toned = img_alloc_pixels(nullptr, 3, 3, "");
        std::memset(toned, 200, img_pixels_size(3, 3));
        // Base pixels have blue 10 and the toned copy 200 (0xC8) in each byte, far enough apart
        // that the tolerance below cannot confuse the two sources. The Obj now owns the toned
        // buffer.
        src.attr.xform_pixels = src.attr.pixels = toned;
        Obj dst;
        ASSERT_EQ(cg_resize(&src.node, &dst.node, 0, 0, 200, 200, 300, 300, 1, mode), 0);
        // Lanczos divides by one more than its weights: each pass may lose one step.
        const uint32_t got = dst.at(1, 1);
        if (mode == CG_RESIZE_NEAREST)
            EXPECT_EQ(got, 0xC8C8C8C8u);
        else
            EXPECT_NEAR(int(got & 255), 10, 2) << mode;
    }
}

TEST_F(ResizeFx, LanczosOfTinySizesStaysInsideAndOpaque) {
    const int32_t sizes[] = {1, 2, 3};
    // All 81 combinations of source and target sides from 1 to 3, where the filter is wider than
    // the image and most of its taps must be mirrored back in.
    for (int32_t sw : sizes)
        for (int32_t sh : sizes)
            for (int32_t dw : sizes)
                for (int32_t dh : sizes) {
                    Obj src(sw, sh, opaque_noise);
                    Obj dst;
                    // The zero rectangle does not matter here: Lanczos resamples the whole image,
                    // as the same-size case below shows.
                    ASSERT_EQ(cg_resize(&src.node, &dst.node, 0, 0, 0, 0, dw * 100, dh * 100, 1, CG_RESIZE_LANCZOS),
                              0);
                    ASSERT_EQ(dst.attr.width, dw);
                    // Dividing by one more than the weights would bring an opaque 255 down a step;
                    // it must still come out as a full 255.
                    for (uint32_t p : dst.all()) EXPECT_EQ(p >> 24, 255u) << sw << sh << dw << dh;
                }
    // Same size: the image comes back close to itself.
    Obj src(5, 4, ramp);
    Obj dst;
    ASSERT_EQ(cg_resize(&src.node, &dst.node, 0, 0, 0, 0, 500, 400, 1, CG_RESIZE_LANCZOS), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(int((dst.at(x, y) >> (8 * c)) & 255), int((src.at(x, y) >> (8 * c)) & 255), 2);
}

TEST_F(ResizeFx, BicubicTapsWrapToTheNeighbouringRowsOnly) {
    Obj src(3, 2, ramp);
    Obj a, b;
    ASSERT_EQ(cg_resize(&src.node, &a.node, 0, 0, 200, 100, 600, 200, 1, CG_RESIZE_BICUBIC), 0);
    // Result pixel (1, 1) lies about half a pixel into row 1, so its leftmost tap falls one before
    // the row's start, which in memory is the end of row 0. Changing that source pixel must
    // therefore show.
    src.set(2, 0, bgra(255, 255, 255, 255));  // left of row 1's first pixel
    ASSERT_EQ(cg_resize(&src.node, &b.node, 0, 0, 200, 100, 600, 200, 1, CG_RESIZE_BICUBIC), 0);
    EXPECT_NE(a.at(1, 1), b.at(1, 1));
    EXPECT_EQ(a.at(0, 1), b.at(0, 1)) << "a whole-pixel position takes only its own pixel";
}

TEST_F(ResizeFx, RectanglesPastTheSourceKeepTheirScaleAndGiveZero) {
    const int32_t modes[] = {CG_RESIZE_NEAREST, CG_RESIZE_LINEAR, CG_RESIZE_BICUBIC, CG_RESIZE_SUPERSAMPLE};
    for (int32_t mode : modes) {
        Obj src(2, 2, opaque_noise);
        Obj dst;
        // Columns 0 to 3 are asked of a two-column image and drawn four wide, so the scale is one
        // to one. Column 3 has no source and must be zero; squeezing the rectangle into the image
        // would give it a colour.
        ASSERT_EQ(cg_resize(&src.node, &dst.node, 0, 0, 300, 100, 400, 200, 1, mode), 0);
        EXPECT_EQ(dst.at(3, 0), 0u) << mode;
        EXPECT_EQ(dst.at(3, 1), 0u) << mode;
        EXPECT_NE(dst.at(0, 0), 0u) << mode;
    }
}

TEST_F(ResizeFx, OneAndFourWorkersGiveTheSameBytes) {
    const int32_t modes[] = {CG_RESIZE_NEAREST, CG_RESIZE_LINEAR, CG_RESIZE_SUPERSAMPLE};
    std::vector<std::vector<uint32_t>> one;
    for (int32_t mode : modes) {
        Obj src(37, 23, noisy);
        Obj dst;
        // Odd sizes and a rectangle off the pixel grid: 41 result rows do not divide evenly among
        // four workers, so the shares differ in length and begin at fractional source rows.
        ASSERT_EQ(cg_resize(&src.node, &dst.node, 50, 30, 3600, 2200, 5300, 4100, 1, mode), 0);
        one.push_back(dst.all());
    }
    const int32_t cap = g_worker_cap;
    g_worker_cap = 4;
    ASSERT_EQ(app_start_workers(), 0);
    for (size_t i = 0; i < std::size(modes); ++i) {
        Obj src(37, 23, noisy);
        Obj dst;
        ASSERT_EQ(cg_resize(&src.node, &dst.node, 50, 30, 3600, 2200, 5300, 4100, 1, modes[i]), 0);
        EXPECT_EQ(dst.all(), one[i]) << modes[i];
    }
    // Back to a single worker with no quit pending, or the following tests would run in the state
    // left here.
    app_stop_workers();
    g_quit.store(0);
    g_worker_cap = cap;
    g_worker_count = 1;
}

TEST_F(ResizeFx, SupersampleOfTheLastColumnsStaysInside) {
    // The half-pixel sample right of the last column takes that column, not the next
    // row's first pixel.
    Obj src(3, 3, [](int32_t x, int32_t) { return x == 2 ? bgra(200, 100, 50, 255) : bgra(0, 0, 0, 0); });
    Obj dst;
    // Each step is 3/7 of a column, so result column 6 samples at about 2.57 and 2.79. Both lie
    // right of column 2's start and would blend with a column 3 that does not exist.
    ASSERT_EQ(cg_resize(&src.node, &dst.node, 0, 0, 200, 200, 700, 700, 1, CG_RESIZE_SUPERSAMPLE), 0);
    EXPECT_EQ(dst.at(6, 0), bgra(200, 100, 50, 255));
}

TEST_F(ResizeFx, EnlargementsTakeTheLastRowAsItsOwnLowerNeighbour) {
    // The lowest samples mix the last row with itself, not with the buffer's spare row
    // below it: whatever that row holds, the result is the one it gives as a copy of the
    // last row.
    struct Case {
        int32_t mode;
        int64_t sx0, sy0, sx1, sy1, w100, h100;
    } cases[] = {
        {CG_RESIZE_SUPERSAMPLE, 0, 0, 200, 100, 600, 400},  // the whole image
        {CG_RESIZE_SUPERSAMPLE, 0, 0, 200, 150, 600, 400},  // ending inside the last row
        {CG_RESIZE_SUPERSAMPLE, 100, 50, 200, 150, 500, 700},
        {CG_RESIZE_LINEAR, 0, 0, 200, 150, 300, 400},
        {CG_RESIZE_LINEAR, 0, 50, 200, 150, 600, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " to " << c.sy1);
        std::vector<uint32_t> results[2];
        // The same resize twice: first with a recognisable filler behind the picture, then with a
        // copy of the last row there. Equal results mean the filler had no influence.
        for (int spare = 0; spare < 2; ++spare) {
            Obj src(3, 2, opaque_noise);
            // First byte behind the 3 x 2 picture. Writing there relies on the allocation holding
            // one more row than the image shows.
            uint8_t* below = src.attr.base_pixels + 3 * 2 * 4;
            if (spare == 0)
                std::memset(below, 0x5A, 3 * 4);
            else
                std::memcpy(below, below - 3 * 4, 3 * 4);
            Obj dst;
            ASSERT_EQ(cg_resize(&src.node, &dst.node, c.sx0, c.sy0, c.sx1, c.sy1, c.w100, c.h100, 1, c.mode), 0);
            ASSERT_EQ(dst.attr.width, c.w100 / 100);
            ASSERT_EQ(dst.attr.height, c.h100 / 100);
            results[spare] = dst.all();
        }
        EXPECT_EQ(results[0], results[1]);
    }
    // A uniform opaque image enlarged whole stays uniform.
    Obj src(3, 2, [](int32_t, int32_t) { return bgra(40, 80, 120, 255); });
    Obj dst;
    ASSERT_EQ(cg_resize(&src.node, &dst.node, 0, 0, 200, 100, 600, 400, 1, CG_RESIZE_SUPERSAMPLE), 0);
    // 24 is the 6 x 4 result; a blend with anything outside the picture would disturb some of its
    // pixels.
    EXPECT_EQ(dst.all(), std::vector<uint32_t>(24, bgra(40, 80, 120, 255)));
}

TEST_F(ResizeFx, EnlargementsTakeTheLastColumnAsItsOwnRightNeighbour) {
    // A rectangle from column 1 that ends inside the last column: nothing it covers lies in
    // column 0, so the first-column colour (which follows the last column in memory, one row
    // down) must not reach the result.
    struct Case {
        int32_t mode;
        int64_t sx1, sy0, sy1, w100, h100;
    } cases[] = {
        {CG_RESIZE_SUPERSAMPLE, 250, 0, 200, 600, 600},
        {CG_RESIZE_SUPERSAMPLE, 250, 0, 250, 500, 700},  // also ending inside the last row
        {CG_RESIZE_SUPERSAMPLE, 299, 100, 200, 700, 300},
        {CG_RESIZE_LINEAR, 250, 0, 200, 300, 300},
        {CG_RESIZE_LINEAR, 250, 50, 250, 600, 500},
        {CG_RESIZE_LINEAR, 299, 100, 200, 700, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " to " << c.sx1 << ", " << c.sy1);
        std::vector<uint32_t> results[2];
        for (int first = 0; first < 2; ++first) {
            Obj src(3, 3, [](int32_t x, int32_t y) { return x == 0 ? bgra(200, 10, 10, 255) : opaque_noise(x, y); });
            // The second run replaces the odd first column with the last column's colours. A
            // sample that ran past a row's end would read column 0 of the next row and make the
            // two results differ.
            if (first == 1)
                for (int32_t y = 0; y < 3; ++y) src.set(0, y, src.at(2, y));
            Obj dst;
            ASSERT_EQ(cg_resize(&src.node, &dst.node, 100, c.sy0, c.sx1, c.sy1, c.w100, c.h100, 1, c.mode), 0);
            results[first] = dst.all();
        }
        EXPECT_EQ(results[0], results[1]);
    }
    // A uniform image but for its first column, enlarged from column 1, stays uniform.
    Obj src(3, 2, [](int32_t x, int32_t) { return x == 0 ? bgra(200, 10, 10, 255) : bgra(40, 80, 120, 255); });
    Obj dst;
    // Source columns 1 to 2.5 of a picture whose column 0 is the odd one; a result pixel off the
    // uniform colour means that column leaked in.
    ASSERT_EQ(cg_resize(&src.node, &dst.node, 100, 0, 250, 100, 600, 400, 1, CG_RESIZE_SUPERSAMPLE), 0);
    EXPECT_EQ(dst.all(), std::vector<uint32_t>(24, bgra(40, 80, 120, 255)));
}

// ---- rotation ----

using Rotator = int (*)(ObjNode*, ObjNode*, int64_t, uint8_t);
// Fixes the method argument of cg_rotate, so that this one, the span variant and cg_rotate_smooth
// share one signature and the tests can loop over all three.
int rot11(ObjNode* s, ObjNode* d, int64_t a, uint8_t g) { return cg_rotate(s, d, a, g, CG_ROTATE_NEAREST); }
int rot12(ObjNode* s, ObjNode* d, int64_t a, uint8_t g) { return cg_rotate(s, d, a, g, CG_ROTATE_SPAN); }
const Rotator k_rotators[] = {rot11, rot12, cg_rotate_smooth};

TEST_F(ResizeFx, QuarterTurnOfASquareClearsTheLastColumn) {
    for (Rotator rot : k_rotators) {
        Obj src(4, 4, ramp, 0);
        Obj dst;
        ASSERT_EQ(rot(&src.node, &dst.node, 90, 1), 0);
        // Cleared as a whole column, although by the mapping below (3, 1) would read source (3,
        // 3), which exists.
        for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(dst.at(3, y), 0u);
        // Destination (x, y) reads source (cx - (y - cy), cy + (x - cx)).
        EXPECT_EQ(dst.at(0, 0), 0u) << "its source lies past the right edge";
        // The centre is (2, 2): x = 2 - (3 - 2) = 1 and y = 2 + (1 - 2) = 1.
        EXPECT_EQ(dst.at(1, 3), src.at(1, 1));
        EXPECT_EQ(dst.at(2, 1), src.at(3, 2));
        EXPECT_EQ(dst.attr.has_alpha, 1);
    }
}

TEST_F(ResizeFx, FullTurnsCopyNegativeAnglesDrawNothing) {
    for (Rotator rot : k_rotators) {
        // Multiples of a full turn are plain copies that also leave has_alpha at 0, whereas a real
        // turn sets it.
        for (int64_t angle : {360, -360, 0}) {
            Obj src(5, 3, ramp, 0);
            Obj dst;
            ASSERT_EQ(rot(&src.node, &dst.node, angle, 1), 0);
            EXPECT_EQ(dst.all(), src.all()) << angle;
            EXPECT_EQ(dst.attr.has_alpha, 0);
        }
        Obj src(5, 3, ramp);
        Obj dst;
        // A negative angle that is no full turn is not taken as 270: the call succeeds and leaves
        // the destination cleared.
        ASSERT_EQ(rot(&src.node, &dst.node, -90, 1), 0);
        for (uint32_t p : dst.all()) EXPECT_EQ(p, 0u);
        // The same destination is used again, so the cleared picture must be drawn over.
        ASSERT_EQ(rot(&src.node, &dst.node, 180, 1), 0);
        EXPECT_EQ(dst.at(0, 0), src.at(4, 2));
    }
}

TEST_F(ResizeFx, GeneralAnglesSetAlphaAndStayInside) {
    for (Rotator rot : k_rotators)
        for (int64_t angle : {1, 30, 45, 89, 91, 135, 200, 271, 359, 725}) {
            Obj src(9, 5, opaque_noise, 0);
            Obj dst;
            ASSERT_EQ(rot(&src.node, &dst.node, angle, 1), 0);
            EXPECT_EQ(dst.attr.has_alpha, 1);
            EXPECT_EQ(dst.attr.width, 9);
        }
    // A 45 degree nearest turn: the centre stays, the corners are cleared.
    Obj src(9, 9, opaque_noise, 0);
    Obj dst;
    ASSERT_EQ(rot11(&src.node, &dst.node, 45, 1), 0);
    // The centre of a 9 x 9 image maps to itself. A corner is about 5.7 pixels from it, more than
    // the 4.5 to the edge, so turned by 45 degrees it finds no source.
    EXPECT_EQ(dst.at(4, 4), src.at(4, 4));
    EXPECT_EQ(dst.at(0, 0), 0u);
}

TEST_F(ResizeFx, DestinationOfAsManyPixelsKeepsItsSizeAndTakesTheSourceLayout) {
    Obj src(4, 2, ramp);
    Obj fresh;
    ASSERT_EQ(rot11(&src.node, &fresh.node, 180, 1), 0);
    Obj transposed(2, 4, [](int32_t, int32_t) { return 0u; });
    // Drawn pixels differ from the image (a tone): the turn goes into the image.
    PixelBuf* toned = img_alloc_pixels(nullptr, 2, 4, "");
    transposed.attr.xform_pixels = transposed.attr.pixels = toned;
    PixelBuf* base = transposed.attr.base_pixels;
    // Both images have 8 pixels, so the 2 x 4 destination keeps buffer and width while the pixels
    // are written in the source's rows of four.
    ASSERT_EQ(rot11(&src.node, &transposed.node, 180, 1), 0);
    EXPECT_EQ(transposed.attr.base_pixels, base);
    EXPECT_EQ(transposed.attr.width, 2);
    // Compared as raw bytes, since at() would step through this buffer in rows of two.
    EXPECT_EQ(std::memcmp(base, fresh.attr.base_pixels, 4 * 2 * 4), 0);
}

TEST_F(ResizeFx, TallThinImageTurnsWithoutOverflow) {
    // Each pixel carries its row number. The height 70000 does not fit in 16 bits, nor its square,
    // 4,900,000,000, in 32, so narrow arithmetic in a rotation would show.
    Obj src(1, 70000, [](int32_t, int32_t y) { return uint32_t(y) | 0xFF000000u; });
    for (Rotator rot : k_rotators) {
        Obj dst;
        ASSERT_EQ(rot(&src.node, &dst.node, 180, 1), 0);
        EXPECT_EQ(dst.at(0, 0), src.at(0, 69999));
        // No pixel is checked at this angle; the turn just has to come back with success.
        ASSERT_EQ(rot(&src.node, &dst.node, 33, 1), 0);
        ASSERT_EQ(rot(&src.node, &dst.node, 90, 1), 0);
        EXPECT_EQ(dst.at(0, 35000), 0u) << "the single column is the last one";
    }
}

// ---- effects ----

TEST_F(ResizeFx, PerPixelEffects) {
    const uint32_t px = bgra(10, 200, 255, 77);
    struct Case {
        int32_t mode;
        int64_t value;
        uint32_t want;
    } cases[] = {
        {CG_FX_BRIGHTNESS, 128, px},
        {CG_FX_BRIGHTNESS, 0, bgra(0, 72, 127, 77)},
        {CG_FX_BRIGHTNESS, 256, bgra(138, 255, 255, 77)},
        {CG_FX_THRESHOLD, 0, bgra(255, 255, 255, 77)},
        {CG_FX_THRESHOLD, 200, bgra(0, 0, 0, 77)},
        {CG_FX_NEGATIVE, 0, bgra(245, 55, 0, 77)},
        {CG_FX_SEPIA, 0, bgra(150, 194, 212, 77)},
    };
    // Brightness adds value - 128 and clamps: at 0, green is 200 - 128 = 72 and blue 10 - 128
    // becomes 0; at 256, blue is 138 and green 328 becomes 255. Alpha stays 77 throughout.
    for (const Case& c : cases) {
        Obj src(2, 2, [](int32_t, int32_t) { return bgra(10, 200, 255, 77); });
        ASSERT_EQ(cg_effect_apply(c.mode, &src.node, nullptr, 0, 0, 1, 1, c.value, 0, 0, 0), 0);
        EXPECT_EQ(src.at(1, 1), c.want) << c.mode << " " << c.value;
    }
    // Both sepia results fit a grey in green with blue 44 lower and red 18 higher: 194 gives 150
    // and 212, while here 21 gives 39 for red and -23, clamped to 0, for blue.
    Obj dark(1, 1, [](int32_t, int32_t) { return bgra(10, 20, 30, 1); });
    ASSERT_EQ(cg_effect_apply(CG_FX_SEPIA, &dark.node, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(dark.at(0, 0), bgra(0, 21, 39, 1));
}

TEST_F(ResizeFx, FillsSetOrClearAlpha) {
    struct Case {
        uint8_t kind;
        int64_t value;
        bool whole;
        uint8_t has_alpha;
        uint32_t pixel;
    } cases[] = {
        {2, 0xFF, true, 0, bgra(1, 2, 3, 255)},  {2, 0xFF, false, 1, bgra(1, 2, 3, 255)},
        {2, 0x40, true, 1, bgra(1, 2, 3, 64)},   {3, 0xFF102030, true, 0, 0xFF102030u},
        {3, 0xFF102030, false, 1, 0xFF102030u}, {1, 0x00123456, false, 7, 0xFF123456u},
    };
    for (const Case& c : cases) {
        Obj src(3, 3, [](int32_t, int32_t) { return bgra(1, 2, 3, 9); });
        // Neither 0 nor 1, so a fill that leaves the flag alone can be recognised: kind 1 keeps
        // the 7 although it makes the pixels opaque.
        src.attr.has_alpha = 7;
        // Kind 1 sets the colour, 2 the alpha, 3 both. For 2 and 3 the flag drops to 0 just when
        // an opaque fill covers the whole image; an opaque fill of part of it, or alpha 0x40,
        // gives 1.
        ASSERT_EQ(cg_effect_apply(CG_FX_FILL + c.kind - 1, &src.node, nullptr, 0, 0, c.whole ? 2 : 1, 2, c.value, 0,
                                  0, c.kind),
                  0);
        EXPECT_EQ(src.attr.has_alpha, c.has_alpha) << int(c.kind);
        EXPECT_EQ(src.at(0, 0), c.pixel) << int(c.kind);
        if (!c.whole) {
            // The partial fill ends at column 1, so column 2 keeps its old colour and alpha.
            EXPECT_EQ(src.at(2, 0), bgra(1, 2, 3, 9));
        }
    }
}

TEST_F(ResizeFx, AlphaRamps) {
    struct Case {
        int64_t c0, c1;
        int32_t x;
        uint32_t alpha;
    } cases[] = {
        {0, 100, 0, 255},   {0, 100, 50, 128},  {0, 100, 100, 0},   {0, 100, 150, 0},
        {100, 0, 0, 0},     {100, 0, 50, 127},  {100, 0, 100, 255}, {100, 0, 150, 255},
        {50, 50, 50, 255},  {50, 50, 51, 0},
        // Only the low 32 bits of each end count: 2^31 is -2^31, 2^32 + 100 is 100.
        {-2147483648LL, 2147483648LL, 0, 0}, {4294967296LL, 100, 50, 128}, {100, 4294967296LL, 50, 127},
        {0, 4294967396LL, 150, 0},
    };
    // Alpha falls from 255 at c0 to 0 at c1 and stays level beyond the ends. Halfway, 127.5 comes
    // out as 128 when c0 is the left end and 127 when it is the right. With equal ends the ramp is
    // a step: 255 at 50, 0 at 51.
    for (const Case& c : cases) {
        Obj src(200, 2, [](int32_t, int32_t) { return bgra(1, 2, 3, 255); }, 0);
        ASSERT_EQ(cg_effect_apply(CG_FX_ALPHA_RAMP, &src.node, nullptr, 0, 0, 199, 1, c.c0, c.c1, 0, 0), 0);
        EXPECT_EQ(src.at(c.x, 1) >> 24, c.alpha) << c.c0 << ">" << c.c1 << " at " << c.x;
        // The ramp runs along x alone, so both rows agree.
        EXPECT_EQ(src.at(c.x, 0), src.at(c.x, 1));
        EXPECT_EQ(src.attr.has_alpha, 1);
    }
}

TEST_F(ResizeFx, NeutralDistortionsCopy) {
    struct Case {
        int32_t mode;
        int64_t value, value2;
    } cases[] = {{CG_FX_WAVE_H, 0, 33}, {CG_FX_WAVE_V, 0, 5}, {CG_FX_WAVE_HV, 0, 0}, {CG_FX_SWIRL, 0, 0},
                 {CG_FX_SWIRL, 0, 0},   {CG_FX_MOSAIC, 1, 0}, {CG_FX_MOSAIC, 0, 0}, {CG_FX_SCATTER, 1, 0},
                 {CG_FX_COPY, 0, 0},    {CG_FX_TONE, 128, 0}, {CG_FX_COLOUR, 0x808080, 0}};
    // Settings that should change nothing: zero strength, blocks or scatter of one pixel, and 128
    // as the middle of a tone or of each colour channel. The noise must come back bit for bit,
    // without a rounding step.
    for (const Case& c : cases) {
        Obj src(7, 5, opaque_noise);
        const std::vector<uint32_t> before = src.all();
        ASSERT_EQ(cg_effect_apply(c.mode, &src.node, nullptr, 0, 0, 6, 4, c.value, c.value2, 0, 0), 0);
        EXPECT_EQ(src.all(), before) << c.mode;
    }
}

TEST_F(ResizeFx, MirrorFlipAndMosaicOfSubRectangles) {
    Obj src(6, 4, ramp);
    Obj mirror, flip;
    ASSERT_EQ(cg_effect_apply(CG_FX_MIRROR, &src.node, &mirror.node, 1, 1, 2, 2, 0, 0, 1, 0), 0);
    // Mirroring goes by the image's width, not the rectangle's: column 1 of 6 reads column 6 - 1 -
    // 1 = 4, outside the rectangle.
    EXPECT_EQ(mirror.at(0, 0), src.at(4, 1));
    ASSERT_EQ(cg_effect_apply(CG_FX_FLIP, &src.node, &flip.node, 1, 1, 2, 2, 0, 0, 1, 0), 0);
    EXPECT_EQ(flip.at(0, 0), src.at(1, 1));  // row y2 - y: 2 - 1
    // The second result row is y = 2 and reads row 2 - 2 = 0, which lies above the rectangle.
    EXPECT_EQ(flip.at(0, 1), src.at(1, 0));

    // Blocks larger than the image: one per quadrant around ((x2 + 1) / 2, (y2 + 1) / 2).
    Obj m(4, 4, [](int32_t x, int32_t y) { return bgra(uint8_t(x * 10), uint8_t(y * 10), 0, uint8_t(x + y)); });
    ASSERT_EQ(cg_effect_apply(CG_FX_MOSAIC, &m.node, nullptr, 0, 0, 3, 3, 100, 0, 0, 0), 0);
    // The quadrant's columns have blue 0 and 10, averaged to 5, and green does the same by rows;
    // on the right, 20 and 30 give 25. Alpha is not averaged: each pixel keeps its own x + y.
    EXPECT_EQ(m.at(0, 0), bgra(5, 5, 0, 0));
    EXPECT_EQ(m.at(1, 1), bgra(5, 5, 0, 2));
    EXPECT_EQ(m.at(3, 0), bgra(25, 5, 0, 3));
}

TEST_F(ResizeFx, ScatterKeepsTheColoursAndEveryAlpha) {
    Obj src(9, 7, noisy);
    const std::vector<uint32_t> before = src.all();
    cg_scatter_seed(12345);
    ASSERT_EQ(cg_effect_apply(CG_FX_SCATTER, &src.node, nullptr, 0, 0, 8, 6, 6, 0, 0, 0), 0);
    const std::vector<uint32_t> after = src.all();
    EXPECT_NE(after, before);
    std::vector<uint32_t> a, b;
    // Colours may change places but not values, so the sorted lists must match; alpha is compared
    // in place because it does not travel with the colour.
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i] >> 24, before[i] >> 24);
        a.push_back(before[i] & 0xFFFFFF);
        b.push_back(after[i] & 0xFFFFFF);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    // The same seed gives the same picture.
    Obj again(9, 7, noisy);
    // The call above used up random numbers, so the seed has to be set again to repeat the
    // sequence.
    cg_scatter_seed(12345);
    ASSERT_EQ(cg_effect_apply(CG_FX_SCATTER, &again.node, nullptr, 0, 0, 8, 6, 6, 0, 0, 0), 0);
    EXPECT_EQ(again.all(), after);
}

// Where the hook in the next test leaves its findings: the lambda captures nothing, so it reports
// through globals.
ObjAttr* g_handed_from = nullptr;
int g_handovers = 0;

TEST_F(ResizeFx, CopiesHandTheAnimatedPlayerOver) {
    g_cg_emote_handover = [](ObjAttr* s, ObjAttr*) {
        g_handed_from = s;
        ++g_handovers;
    };
    int player = 0;
    // Both modes copy the rectangle and hand the player over once, but CG_FX_COPY_ALL also takes
    // the source's position, whereas CG_FX_COPY leaves the new record's x at 0.
    for (int32_t mode : {CG_FX_COPY_ALL, CG_FX_COPY}) {
        Obj src(3, 3, ramp);
        src.attr.kind = 2;
        // Any address will do, as the replacement hook does not look at what the player points to.
        src.attr.emote_player = &player;
        src.attr.x = 42;
        Obj dst;
        g_handovers = 0;
        ASSERT_EQ(cg_effect_apply(mode, &src.node, &dst.node, 1, 1, 2, 2, 0, 0, 1, 0), 0);
        EXPECT_EQ(g_handovers, 1);
        EXPECT_EQ(g_handed_from, &src.attr);
        EXPECT_EQ(dst.attr.width, 2);
        EXPECT_EQ(dst.at(0, 0), src.at(1, 1));
        EXPECT_EQ(dst.attr.x, mode == CG_FX_COPY_ALL ? 42 : 0);
    }
    // Taken out again so that later copies do not report into this test's globals.
    g_cg_emote_handover = nullptr;
}

// ---- blurs ----

TEST_F(ResizeFx, BlurKernel) {
    // Radius 4 gives 2 x 4 + 1 = 9 weights: 512 in the middle and one step to each side, then
    // halved with each further step.
    EXPECT_EQ(cg_blur_kernel(4), (std::vector<uint32_t>{64, 128, 256, 512, 512, 512, 256, 128, 64}));
    const std::vector<uint32_t> k30 = cg_blur_kernel(30);
    EXPECT_EQ(k30[0], 0u);
    // Index 14 is 16 steps from the centre: with 512 held out to step 7, nine halvings arrive at
    // 1. At the far end nothing is left of the weight.
    EXPECT_EQ(k30[30 - 7 - 9], 1u);
}

// The clamped-window average, one channel, done the slow way.
uint8_t naive(const std::vector<uint8_t>& img, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rx, int32_t ry,
              int c) {
    // n counts the pixels really inside the clipped window. It is at least 1, because the window's
    // centre lies in the image.
    uint32_t sum = 0, n = 0;
    for (int32_t j = std::max(y - ry, 0); j <= std::min(y + ry, h - 1); ++j)
        for (int32_t i = std::max(x - rx, 0); i <= std::min(x + rx, w - 1); ++i, ++n) sum += img[(size_t(j) * w + i) * 4 + c];
    // Divides by the clipped count rather than the full window size and truncates, so edges do not
    // darken.
    return uint8_t(sum / n);
}

TEST_F(ResizeFx, BoxBlursMatchTheClampedWindowAverage) {
    // A fixed seed makes the twenty rounds the same on each run, so a failing one can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Sides from 3 to 11 with radii from 1 to 6, so in many rounds the window is wider than
        // the rectangle and is cut at both ends.
        const int32_t W = 3 + int32_t(rng() % 9), H = 3 + int32_t(rng() % 9), r = 1 + int32_t(rng() % 6);
        const int32_t x1 = int32_t(rng() % 2), y1 = int32_t(rng() % 2), x2 = W - 1, y2 = H - 1;
        const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
        std::vector<uint8_t> src(size_t(W) * H * 4);
        for (uint8_t& b : src) b = uint8_t(rng());
        std::vector<uint8_t> sub(size_t(w) * h * 4);
        // The reference works on a cut-out of the rectangle: the window is clipped to the
        // rectangle, and pixels of the image outside it must not count.
        for (int32_t y = 0; y < h; ++y) std::memcpy(&sub[size_t(y) * w * 4], &src[(size_t(y + y1) * W + x1) * 4], size_t(w) * 4);
        std::vector<uint8_t> out(sub.size()), mid(sub.size());
        cg_fx_box_blur_h(out.data(), src.data(), x1, y1, x2, y2, W, H, w, h, r, 1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) ASSERT_EQ(out[(size_t(y) * w + x) * 4 + c], naive(sub, w, h, x, y, r, 0, c));
        // Kept before the vertical blur overwrites out. The combined blur is checked against this
        // already truncated horizontal result, since it rounds down once in each direction.
        mid = out;
        // Starts from the source again, not from the horizontal result, so the reference is the
        // untouched cut-out.
        cg_fx_box_blur_v(out.data(), src.data(), x1, y1, x2, y2, W, H, w, h, r, 1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) ASSERT_EQ(out[(size_t(y) * w + x) * 4 + c], naive(sub, w, h, x, y, 0, r, c));
        cg_fx_box_blur(out.data(), src.data(), x1, y1, x2, y2, W, H, w, h, r, 1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) ASSERT_EQ(out[(size_t(y) * w + x) * 4 + c], naive(mid, w, h, x, y, 0, r, c));
    }
}

TEST_F(ResizeFx, WeightedBlurOfAZeroKernelWindowIsThePlainAverage) {
    Obj src(14, 3, [](int32_t x, int32_t) { return bgra(uint8_t(x * 10), 0, 0, uint8_t(x * 10)); });
    Obj dst;
    ASSERT_EQ(cg_effect_apply(CG_FX_BLUR, &src.node, &dst.node, 0, 0, 13, 2, 30, 0, 1, 0), 0);
    // The plain average of 0, 10, ... 130 is 910 / 14 = 65, in blue and alpha alike, rather than a
    // value drawn towards the pixel's own 0.
    EXPECT_EQ(dst.at(0, 0), bgra(65, 0, 0, 65));
    // A radius far beyond the image just has to succeed; the result is not looked at.
    ASSERT_EQ(cg_effect_apply(CG_FX_BLUR, &src.node, &dst.node, 0, 0, 13, 2, 256, 0, 1, 0), 0);
    Obj flat(9, 9, [](int32_t, int32_t) { return bgra(40, 50, 60, 70); });
    ASSERT_EQ(cg_effect_apply(CG_FX_BLUR, &flat.node, &dst.node, 0, 0, 8, 8, 3, 0, 1, 0), 0);
    // Weighted averaging must not shift a uniform picture, near the borders either, where part of
    // the window is missing.
    for (uint32_t p : dst.all()) EXPECT_EQ(p, bgra(40, 50, 60, 70));
}

TEST_F(ResizeFx, ShadowsOfAnImageWithoutAlpha) {
    // Alpha stops between columns 2 and 3, although the record says the image has none; the two
    // shadow effects are told apart by what they do at that edge.
    auto fill = [](int32_t x, int32_t y) { return bgra(uint8_t(x * 30), uint8_t(y * 30), 9, x < 3 ? 255 : 0); };
    Obj src(6, 4, fill, 0);
    Obj six, seven;
    ASSERT_EQ(cg_effect_apply(CG_FX_BLUR_SHADOW, &src.node, &six.node, 0, 0, 5, 3, 1, 0, 1, 0), 0);
    // The first shadow is black and its alpha is blurred: just past the edge it must lie strictly
    // between the 255 on the left and the 0 on the right.
    EXPECT_EQ(six.at(0, 0) & 0xFFFFFF, 0u);
    const uint32_t edge = six.at(3, 0) >> 24;
    EXPECT_GT(edge, 0u);
    EXPECT_LT(edge, 255u);
    ASSERT_EQ(cg_effect_apply(CG_FX_BOX_BLUR_SHADOW, &src.node, &seven.node, 0, 0, 5, 3, 1, 0, 1, 0), 0);
    EXPECT_EQ(seven.at(3, 0) >> 24, 0u) << "the source's alpha, not blurred";
    // The second one blurs the colours and leaves alpha as it was. Blue depends on x alone, so the
    // vertical pass does not change the 15.
    EXPECT_EQ(seven.at(0, 0) & 0xFF, 15u);  // (0 + 30) / 2 horizontally
    EXPECT_EQ(seven.attr.has_alpha, 0);
}

}  // namespace
