/*
 * Checks glyph drawing to the exact pixel by deciding beforehand which cell pixels carry ink. A
 * fake font backend paints the cell, glyph_draw_outlined turns it into coverage and colour on a
 * small canvas or a layer record, and the tests compare the result with fixed values. The paint
 * function has to be in place before the draw call, because the cell is rendered during that call.
 * In smooth mode a 4 x 4 block of cell pixels makes one output pixel; in 1-bit mode a single cell
 * pixel does. Several tests run the same cases through both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/quit.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "imaging/font.h"
#include "imaging/glyph.h"
#include "tests/imaging/canvas.h"
#include "tests/support/fake_font.h"

namespace {

// The three bytes differ, so a swapped colour channel shows up in the expected values.
constexpr uint32_t kInk = 0x102030;

// Lists a single face whose width is measured from its ink, so the painted pixels also decide the
// advance that a draw returns.
struct GlyphFixture : ::testing::Test {
    FakeFontScope fake;
    void SetUp() override {
        fake_font().faces = {{"P", 0, 2}};  // measured by ink
        font_list_build();
    }
    // A font that cannot be opened sets g_quit, which would otherwise carry over into the next
    // test.
    void TearDown() override { g_quit.store(0); }
    // The fake paints exactly these cell pixels.
    void ink(std::vector<std::pair<int, int>> pixels) {
        // The pixel list is captured by value because the paint function runs later, after the
        // argument of ink() has gone.
        fake_font().paint = [pixels](uint8_t* cell, int32_t n, const char*, int32_t, int32_t) {
            for (auto [x, y] : pixels) fake_font_ink(cell, n, x, y);
        };
    }
    // Fills the whole n x n cell, so coverage is full at every output pixel and only colour and
    // extent are left to test.
    void ink_all() {
        fake_font().paint = [](uint8_t* cell, int32_t n, const char*, int32_t, int32_t) {
            fake_font_ink_rect(cell, n, 0, 0, n, n);
        };
    }
};

using Pixels = std::set<std::pair<int, int>>;

}  // namespace

// Size 3 and height 3 read a 12 x 12 area of the cell, one 4 x 4 block for each output pixel. An
// ink pixel adds 18 to the level, which is held at 255: 16 pixels give 0xFF, 14 give 252 (0xFC)
// and 1 gives 18 (0x12).
TEST_F(GlyphFixture, SmoothInkCountsToCoverage) {
    // Source blocks of 4 x 4: 16 ink pixels, 14, and 1.
    std::vector<std::pair<int, int>> px;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px.push_back({x, y});
    for (int y = 0; y < 3; ++y)
        for (int x = 4; x < 8; ++x) px.push_back({x, y});
    // Two more pixels on the fourth row bring the second block from 12 to 14.
    px.push_back({4, 3});
    px.push_back({5, 3});
    px.push_back({8, 0});
    ink(px);

    Canvas cv(3, 3, 0xFF445566);
    int32_t adv = glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, 3, 3, 0, 1, 0, 0, 0, 0,
                                      cv.target());
    // The rightmost ink column is 8, so the measured width is 8/4 + 4 = 6, capped at the size, 3.
    EXPECT_EQ(adv, 3);
    EXPECT_EQ(cv.at(0, 0), 0xFF102030u);
    EXPECT_EQ(cv.at(1, 0), 0xFC102030u);
    EXPECT_EQ(cv.at(2, 0), 0x12102030u);
    // Replacing leaves alpha 0 wherever there is no ink, even on an opaque image.
    for (int y = 1; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(cv.at(x, y), 0x00102030u) << x << "," << y;
    EXPECT_EQ(cv.has_alpha, 1);
    EXPECT_EQ(cv.dirty, 1);
}

// Composing mixes the glyph into what is there instead of replacing it. Where the destination
// alpha is 0 the pixel takes the glyph's colour even without ink, so 0x00ABCDEF turns into
// 0x00FFFFFF and stays invisible.
TEST_F(GlyphFixture, SmoothDrawOver) {
    struct Case {
        uint32_t dst;
        int ink;  // pixels of the 4 x 4 block
        uint32_t colour;
        uint32_t want;
    } cases[] = {
        {0x00000000, 16, kInk, 0xFF102030},      // onto transparent: the glyph colour, opaque
        {0xFF000000, 1, 0xFFFFFF, 0xFF121212},   // level 18 over opaque black
        {0x00ABCDEF, 0, 0xFFFFFF, 0x00FFFFFF},   // no ink on alpha 0 keeps alpha 0
        {0x80400000, 14, 0x00FF00, 0xFE01FD00},  // level 252 over half alpha
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> px;
        // Fills the block row by row: with 14 pixels, three full rows and two pixels of the last.
        for (int k = 0; k < c.ink; ++k) px.push_back({k % 4, k / 4});
        ink(px);
        Canvas cv(1, 1, c.dst);
        glyph_draw_outlined("A", c.colour, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, 1, 1, 0, 1, 0, 0, 0, 1, cv.target());
        EXPECT_EQ(cv.at(0, 0), c.want) << std::hex << c.dst << " ink " << std::dec << c.ink;
    }
}

// The cell has 4 x 2 = 8 source rows for 4 output rows, so output row y reads the four rows from
// 2y on. Ink in source row 5 falls into rows 2 to 5 (y = 1) and 4 to 7 (y = 2), four pixels each
// time, hence 4 x 18 = 72. The blocks overlap, so one source row counts twice.
TEST_F(GlyphFixture, SmoothRowsFollowTheHeight) {
    // Height 4 over size 2: each cell row starts two source rows further down.
    ink({{0, 5}, {1, 5}, {2, 5}, {3, 5}});
    Canvas cv(2, 4, 0);
    glyph_draw_outlined("A", 0, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, 2, 4, 0, 1, 0, 0, 0, 0, cv.target());
    const uint32_t want[] = {0, 72, 72, 0};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(cv.at(0, y) >> 24, want[y]) << y;
}

// In 1-bit mode each cell pixel maps straight to an output pixel. Replacing writes opaque black
// where there is no ink, unlike smooth mode, which writes the glyph colour with alpha 0. Composing
// leaves those pixels as they were.
TEST_F(GlyphFixture, MonoReplaceAndDrawOver) {
    ink({{0, 0}, {1, 1}, {3, 3}});
    const Pixels inked = {{0, 0}, {1, 1}, {3, 3}};
    for (uint8_t compose : {0, 1}) {
        Canvas cv(4, 4, 0x11223344);
        glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, 4, 4, 0, 0, 0, 0, 0, compose, cv.target());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                uint32_t want = inked.count({x, y}) ? 0xFF102030u : compose ? 0x11223344u : 0xFF000000u;
                EXPECT_EQ(cv.at(x, y), want) << "compose " << int(compose) << " at " << x << "," << y;
            }
        EXPECT_EQ(cv.has_alpha, 1);
    }
}

// Edge 3 draws the glyph 3 pixels to each side, above and below, and also at (x, y). Edge 12 draws
// it 2 pixels right, 2 down and 2 along both. Every pass marks the target once, so the dirty count
// equals the number of passes.
TEST_F(GlyphFixture, EdgePasses) {
    ink({{0, 0}});
    struct Case {
        int32_t edge;
        Pixels want;
        int passes;
    } cases[] = {
        {0, {{8, 8}}, 1},
        {3, {{11, 8}, {8, 5}, {8, 8}, {8, 11}, {5, 8}}, 5},
        {12, {{10, 8}, {8, 10}, {10, 10}}, 3},  // a shadow: not at (x, y)
    };
    for (const Case& c : cases) {
        for (uint8_t smooth : {0, 1}) {
            Canvas cv(20, 20, 0);
            glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, 1, 1, 0, smooth, c.edge, 8, 8, 1,
                                cv.target());
            Pixels got;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    if (cv.at(x, y) != 0) got.insert({x, y});
            EXPECT_EQ(got, c.want) << "edge " << c.edge << " smooth " << int(smooth);
            EXPECT_EQ(cv.dirty, c.passes);
            EXPECT_EQ(fake_font().draws, 1) << "rendered once for every pass";
            // The counter runs on across draws, so it is cleared for the next check to see only
            // its own render.
            fake_font().draws = 0;
        }
    }
}

// With W = 4 and H = 2, an upright pixel at row r, column c lands at (H-1-r, c) for direction 1,
// (W-1-c, H-1-r) for direction 2 and (r, W-1-c) for direction 3, counted from (2, 2). For example,
// row 1, column 3 under direction 1 becomes (0, 3), which is (2, 5) on screen.
TEST_F(GlyphFixture, DirectionsTurnTheCell) {
    // Size 4, height 2: cell row 1 reads source row 2. Upright ink at (row 0, col 0),
    // (row 0, col 1), (row 1, col 3).
    ink({{0, 0}, {1, 0}, {3, 2}});
    struct Case {
        uint8_t direction;
        Pixels ink;
        int w, h;  // extent on screen from (2, 2)
    } cases[] = {
        {0, {{2, 2}, {3, 2}, {5, 3}}, 4, 2},
        {1, {{3, 2}, {3, 3}, {2, 5}}, 2, 4},
        {2, {{5, 3}, {4, 3}, {2, 2}}, 4, 2},
        {3, {{2, 5}, {2, 4}, {3, 2}}, 2, 4},
        {4, {{2, 2}, {3, 2}, {5, 3}}, 4, 2},  // no turn of its own: upright
        {8, {{2, 2}, {3, 2}, {5, 3}}, 4, 2},
        {200, {{2, 2}, {3, 2}, {5, 3}}, 4, 2},
    };
    for (const Case& c : cases) {
        Canvas cv(10, 10, 0);
        glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, c.direction, 4, 2, 0, 0, 0, 2, 2, 0,
                            cv.target());
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                // Replacing in 1-bit mode writes the entire turned extent, so pixels without ink
                // are opaque black inside it and still 0 outside. This pins down the extent as
                // well as the ink.
                bool inside = x >= 2 && x < 2 + c.w && y >= 2 && y < 2 + c.h;
                uint32_t want = c.ink.count({x, y}) ? 0xFF102030u : inside ? 0xFF000000u : 0u;
                EXPECT_EQ(cv.at(x, y), want) << "direction " << int(c.direction) << " at " << x << "," << y;
            }
    }
}

// A cell is drawn whole or not at all; it is not clipped at the image edge. The test uses the
// extent after turning: a 4 x 2 cell fits a 4 x 3 image upright or upside down, but on its side it
// needs 4 rows and only 3 exist.
TEST_F(GlyphFixture, CellsThatDoNotFitAreSkipped) {
    struct Case {
        int32_t w, h;
        uint8_t direction;
        int32_t size, height;
        int64_t x, y;
        bool drawn;
    } cases[] = {
        {10, 10, 0, 4, 4, 7, 0, false},  // one pixel past the right edge
        {10, 10, 0, 4, 4, 6, 0, true},
        {10, 10, 0, 4, 4, 0, 7, false},
        {10, 10, 0, 4, 4, 0, 6, true},
        {10, 10, 0, 4, 4, -1, 0, false},
        {10, 10, 0, 4, 4, 0, -1, false},
        {4, 3, 0, 4, 2, 0, 0, true},
        {4, 3, 1, 4, 2, 0, 0, false},  // upright fits, turned it would leave the image
        {4, 3, 3, 4, 2, 0, 0, false},
        {4, 3, 2, 4, 2, 0, 0, true},
        {10, 10, 0, 4, 4, INT64_MAX, 0, false},  // script positions of any size
        {10, 10, 1, 4, 4, 0, INT64_MIN, false},
    };
    for (const Case& c : cases) {
        for (uint8_t smooth : {0, 1}) {
            Canvas cv(c.w, c.h, 0x01020304);
            glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, c.direction, c.size, c.height, 0, smooth,
                                0, c.x, c.y, 0, cv.target());
            // An offset of 3 or 2 added to INT64_MAX, or 3 taken from INT64_MIN, does not fit in
            // 64 bits, so the edge passes need their own check at these positions.
            if (c.x == INT64_MAX || c.y == INT64_MIN) {  // nor with edge offsets around it
                glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, c.direction, c.size, c.height, 0,
                                    smooth, 3, c.x, c.y, 0, cv.target());
                glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, c.direction, c.size, c.height, 0,
                                    smooth, 12, c.x, c.y, 0, cv.target());
            }
            bool changed = false;
            for (uint32_t p : cv.px) changed |= p != 0x01020304u;
            EXPECT_EQ(changed, c.drawn) << "at " << c.x << "," << c.y << " direction " << int(c.direction);
            // A skipped cell must not mark the target as changed, while the alpha flag below reads
            // 1 in either case.
            EXPECT_EQ(cv.dirty, c.drawn ? 1 : 0);
            EXPECT_EQ(cv.has_alpha, 1);
        }
    }
}

// The colours run down or across the screen whatever the direction of the glyph. Over 4 pixels
// there are 3 steps, so the second pixel is one third of the way: red 255 - 85 = 0xAA, blue 85 =
// 0x55. The last pixel is exactly the second colour.
TEST_F(GlyphFixture, GradientKeepsItsScreenOrientationWhenTurned) {
    ink_all();
    const uint32_t c1 = 0xFF0000, c2 = 0x0000FF;
    const uint32_t top = 0xFF000000 | c1, bottom = 0xFF000000 | c2, second = 0xFFAA0055;
    for (uint8_t direction = 0; direction < 4; ++direction) {
        Canvas down(4, 4, 0), right(4, 4, 0), same(4, 4, 0);
        glyph_draw_outlined("A", c1, c2, TEXT_GRAD_DOWN, direction, 4, 4, 0, 0, 0, 0, 0, 0, down.target());
        glyph_draw_outlined("A", c1, c2, TEXT_GRAD_RIGHT, direction, 4, 4, 0, 0, 0, 0, 0, 0, right.target());
        glyph_draw_outlined("A", c1, 0xFFFFFFFF, TEXT_GRAD_DOWN, direction, 4, 4, 0, 0, 0, 0, 0, 0, same.target());
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(down.at(k, 0), top) << "direction " << int(direction);
            EXPECT_EQ(down.at(k, 1), second) << "direction " << int(direction);
            EXPECT_EQ(down.at(k, 3), bottom) << "direction " << int(direction);
            EXPECT_EQ(right.at(0, k), top) << "direction " << int(direction);
            EXPECT_EQ(right.at(1, k), second) << "direction " << int(direction);
            EXPECT_EQ(right.at(3, k), bottom) << "direction " << int(direction);
            EXPECT_EQ(same.at(k, 3), top) << "colour2 0xFFFFFFFF stands for colour1";
        }
    }
}

// Each channel of a midpoint is c1 + (c2 - c1) / 2 with the division cut towards zero. Going from
// 255 to 0 gives 255 - 127 = 0x80, but from 0 to 255 gives 0x7F, so swapping the two colours
// changes the midpoint.
TEST(GlyphCorners, DiagonalMidpoints) {
    struct Case {
        uint8_t kind;
        uint32_t c1, c2;
        uint32_t tl, tr, bl, br;
    } cases[] = {
        {TEXT_GRAD_DIAG_TL, 0xFF0000, 0x0000FF, 0xFF0000, 0x80007F, 0x80007F, 0x0000FF},
        {TEXT_GRAD_DIAG_TR, 0xFF0000, 0x0000FF, 0x80007F, 0xFF0000, 0x0000FF, 0x80007F},
        {TEXT_GRAD_DIAG_BR, 0x0000FF, 0xFF0000, 0xFF0000, 0x7F0080, 0x7F0080, 0x0000FF},
        {TEXT_GRAD_DIAG_BL, 0x0000FF, 0xFF0000, 0x7F0080, 0xFF0000, 0x0000FF, 0x7F0080},
        {TEXT_GRAD_UP, 0x123456, 0x654321, 0x654321, 0x654321, 0x123456, 0x123456},
        {9, 0x123456, 0x654321, 0x123456, 0x123456, 0x123456, 0x123456},  // unknown kind: solid
    };
    for (const Case& c : cases) {
        // Four corners of three bytes, red first, in the order top left, top right, bottom left,
        // bottom right.
        uint8_t k[12];
        glyph_gradient_corners(c.kind, 0, c.c1, c.c2, k);
        uint32_t got[4], want[4] = {c.tl, c.tr, c.bl, c.br};
        for (int i = 0; i < 4; ++i) {
            got[i] = uint32_t(k[i * 3]) << 16 | uint32_t(k[i * 3 + 1]) << 8 | k[i * 3 + 2];
            EXPECT_EQ(got[i], want[i]) << "kind " << int(c.kind) << " corner " << i;
        }
    }
}

// Sides of 0 and 1 leave a gradient no distance between its first and last pixel. The canvas is
// large enough for every case (10 + 200 is below 260), so an empty result can only come from a
// size or height of 0.
TEST_F(GlyphFixture, DegenerateCellsStayInsideTheirExtent) {
    ink_all();
    struct Case {
        int32_t size, height;
        uint8_t direction;
    } cases[] = {{0, 20, 0}, {1, 1, 0}, {20, 1, 0}, {1, 20, 1}, {200, 1, 0}, {200, 1, 3}, {5, 0, 0}, {3, 7, 9}};
    for (const Case& c : cases) {
        for (uint8_t smooth : {0, 1}) {
            Canvas cv(260, 260, 0);
            glyph_draw_outlined("A", 0xFF0000, 0x0000FF, TEXT_GRAD_DIAG_TL, c.direction, c.size, c.height, 0, smooth,
                                0, 10, 10, 0, cv.target());
            // Directions 1 and 3 swap the sides; other values, 9 included, keep them upright.
            const bool turned = c.direction == 1 || c.direction == 3;
            const int w = turned ? c.height : c.size, h = turned ? c.size : c.height;
            bool outside = false, inside = false;
            for (int y = 0; y < 260; ++y)
                for (int x = 0; x < 260; ++x) {
                    bool in = x >= 10 && x < 10 + w && y >= 10 && y < 10 + h;
                    if (cv.at(x, y) != 0) (in ? inside : outside) = true;
                }
            EXPECT_FALSE(outside) << c.size << "x" << c.height;
            EXPECT_EQ(inside, c.size > 0 && c.height > 0) << c.size << "x" << c.height;
        }
    }
}

// When the font cannot be opened the advance is 0 and no pass touches the image, even with an edge
// requested.
TEST_F(GlyphFixture, NoFontDrawsNothing) {
    fake_font().fail_open = true;
    Canvas cv(40, 40, 0x01020304);
    EXPECT_EQ(glyph_draw_outlined("A", kInk, 0xFFFFFFFF, 0, 0, 20, 20, 0, 1, 3, 10, 10, 0, cv.target()), 0);
    for (uint32_t p : cv.px) ASSERT_EQ(p, 0x01020304u);
    EXPECT_EQ(cv.dirty, 0);
}

TEST_F(GlyphFixture, DrawsIntoALayerRecord) {
    ink({{0, 0}, {1, 1}});
    // A layer at (2, 3) inside a 20 x 20 folder.
    ObjNode folder{}, node{};
    // The change is recorded in the parent folder's attributes, so the layer needs a parent that
    // has a record of its own.
    node.parent = &folder;
    ASSERT_EQ(tree_new_attr(&folder), 0);
    ASSERT_EQ(tree_new_attr(&node), 0);
    auto* fa = static_cast<ObjAttr*>(folder.payload);
    fa->width = fa->alloc_width = fa->height = fa->alloc_height = 20;
    auto* attr = static_cast<ObjAttr*>(node.payload);
    PixelBuf* px = img_alloc_pixels(nullptr, 6, 5, nullptr);
    ASSERT_NE(px, nullptr);
    std::memset(px, 0, img_pixels_size(6, 5));
    attr->base_pixels = attr->pixels = px;
    attr->width = attr->alloc_width = 6;
    attr->height = attr->alloc_height = 5;
    attr->x = 2;
    attr->y = 3;

    glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, 2, 2, 0, 0, 0, 3, 2, 0, &node);
    // Bytes B, G, R, A; rows of 6 pixels.
    auto pixel = [&](int x, int y) { return std::vector<uint8_t>(px + (y * 6 + x) * 4, px + (y * 6 + x) * 4 + 4); };
    EXPECT_EQ(pixel(3, 2), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF}));
    // Inside the 2 x 2 cell but without ink, so replacing makes it opaque black.
    EXPECT_EQ(pixel(4, 2), (std::vector<uint8_t>{0, 0, 0, 0xFF}));
    EXPECT_EQ(pixel(4, 3), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF}));
    EXPECT_EQ(pixel(2, 2), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(attr->has_alpha, 1);
    EXPECT_EQ(fa->dirty, 1);
    // The marked area is the whole layer in folder coordinates with inclusive ends: x from 2 to 2
    // + 6 - 1 = 7, y from 3 to 3 + 5 - 1 = 7. It is not narrowed to the glyph.
    EXPECT_EQ(std::vector<int64_t>(fa->frame_rect, fa->frame_rect + 4), (std::vector<int64_t>{2, 3, 7, 7}));

    // A record whose size outgrew its buffer is not drawn into.
    attr->width = 7;
    // Cleared so that a mark left by the first draw cannot be taken for one from the refused draw.
    fa->dirty = 0;
    glyph_draw_outlined("A", kInk, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, 2, 2, 0, 0, 0, 0, 0, 0, &node);
    EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(fa->dirty, 0);

    attr_free(attr);
    attr_free(fa);
}
