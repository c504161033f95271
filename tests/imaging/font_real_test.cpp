// Smoke tests on the installed IPA fonts through the real backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/quit.h"
#include "imaging/font.h"
#include "imaging/glyph.h"
#include "platform/font.h"
#include "tests/imaging/canvas.h"

namespace {

// The fill's alpha is 1, not 0, so a pixel the text never touched can't be told from ink by alpha
// alone; the helpers below compare with this value first.
constexpr uint32_t kFill = 0x01020304;

// Sets the real backend before building the font list, so the names and pitches tested come from
// the installed fonts. Clearing g_quit afterwards keeps a quit raised in one test from reaching
// the next.
struct RealFontFixture : ::testing::Test {
    void SetUp() override {
        g_font_backend = &plat_font_backend_real();
        font_list_build();
    }
    void TearDown() override {
        app_free_text_surfaces();
        g_quit.store(0);
    }
    // Matches the whole name exactly and gives -1 when the list lacks it, so callers must check
    // before indexing with the result.
    int32_t index_of(const std::string& name) {
        for (int32_t i = 0; i < font_count(); ++i)
            if (name == font_name_at(i)) return i;
        return -1;
    }
    // Draws "あA" from (8, 8) in the named face; the advances come back in widths.
    Canvas draw_text(const char* face, int32_t size, uint8_t smooth, int32_t bold, std::vector<int32_t>* widths) {
        EXPECT_EQ(font_slot_find_face(face), 1) << face;
        Canvas cv(120, 60, kFill);
        int64_t x = 8;
        // A byte of 0x80 or above is taken as the first of a two-byte character, as in CP932. Each
        // returned width moves the pen: at size 24 in a fixed pitch face the kana starts at 8, the
        // letter at 32, and the pen ends at 44.
        for (const char* p = "あA"; *p;) {
            const int len = (static_cast<uint8_t>(*p) >= 0x80) ? 2 : 1;
            int32_t w = glyph_draw_outlined(p, 0xFFFFFF, 0xFFFFFFFF, TEXT_GRAD_SOLID, 0, size, size, bold, smooth, 0,
                                            x, 8, 0, cv.target());
            widths->push_back(w);
            x += w;
            p += len;
        }
        return cv;
    }
};

// Pixels that carry ink (the destination alpha is the coverage).
int ink_pixels(const Canvas& cv, int x0, int x1) {
    int n = 0;
    // Columns run from x0 up to but not including x1, over the full canvas height.
    for (int y = 0; y < cv.h; ++y)
        for (int x = x0; x < x1; ++x) n += (cv.at(x, y) != kFill && (cv.at(x, y) >> 24) != 0);
    return n;
}

}  // namespace

TEST_F(RealFontFixture, WindowsNamesStandForTheIpaFaces) {
    struct Case {
        const char* name;
        uint8_t pitch_class;
    } cases[] = {
        {"ＭＳ ゴシック", 0}, {"標準ゴシック", 0}, {"ＭＳ Ｐゴシック", 1},
        {"ＭＳ 明朝", 0},     {"標準明朝", 0},     {"ＭＳ Ｐ明朝", 1},
        {"IPAGothic", 0},     {"IPAゴシック", 0},  {"IPAPMincho", 1},
    };
    for (const Case& c : cases) {
        int32_t i = index_of(c.name);
        ASSERT_GE(i, 0) << c.name;
        EXPECT_EQ(g_font_pitch[size_t(i)], c.pitch_class) << c.name;
        EXPECT_EQ(font_is_non_japanese(i), 0) << c.name;
    }
    // This face is optional: without it the check is skipped, not failed.
    if (int32_t i = index_of("DejaVu Sans"); i >= 0) {
        EXPECT_EQ(font_is_non_japanese(i), 1);
    }
    for (int s = 0; s < FONT_SLOTS; ++s) EXPECT_STREQ(font_name_at(g_font_slot_face[s]), "ＭＳ ゴシック");
}

TEST_F(RealFontFixture, TextDrawsInsideItsCellsWithTheirWidths) {
    struct Case {
        const char* face;
        uint8_t smooth;
    } cases[] = {{"ＭＳ ゴシック", 1}, {"ＭＳ ゴシック", 0}, {"ＭＳ Ｐゴシック", 1}, {"ＭＳ Ｐ明朝", 0}};
    for (const Case& c : cases) {
        std::vector<int32_t> widths;
        Canvas cv = draw_text(c.face, 24, c.smooth, 0, &widths);
        ASSERT_EQ(widths.size(), 2u);
        // Relies on draw_text having left the current slot on the face under test.
        if (g_font_pitch[size_t(font_slot_face())] == 0) {  // fixed pitch
            EXPECT_EQ(widths[0], 24) << c.face;
            EXPECT_EQ(widths[1], 12) << c.face;
        } else {
            // Measured by ink: the Latin letter is narrower than the kana, neither wider than the size.
            EXPECT_GT(widths[1], 4) << c.face;
            EXPECT_LT(widths[1], widths[0]) << c.face;
            EXPECT_LE(widths[0], 24) << c.face;
        }
        // Ink in both cells; nothing outside them.
        const int x1 = 8 + widths[0], x2 = x1 + widths[1];
        EXPECT_GT(ink_pixels(cv, 8, x1), 20) << c.face;
        EXPECT_GT(ink_pixels(cv, x1, x2), 10) << c.face;
        for (int y = 0; y < cv.h; ++y)
            for (int x = 0; x < cv.w; ++x) {
                // The letter is allowed a full 24-pixel cell, not just its advance: with a fixed
                // pitch, columns 8 to 55 may hold ink although the advances end at 44.
                bool in_cells = y >= 8 && y < 32 && x >= 8 && x < x1 + 24;
                if (!in_cells) {
                    ASSERT_EQ(cv.at(x, y), kFill) << c.face << " at " << x << "," << y;
                }
            }
    }
}

TEST_F(RealFontFixture, GlyphSitsInsideItsFontHeight) {
    // The font height names the whole cell: the kana's ink stays within it.
    int32_t w, h;
    glyph_render("あ", 24, 24, 0, 1, &w, &h);
    const GlyphCache& c = g_glyph_cache[0];
    // Starting values lie outside the cell, so a blank glyph leaves bottom at -1 and the assertion
    // stops the test. The cell holds one bit per pixel, highest bit first, with 0 as ink: x = 10
    // is byte 1 of its row, shifted by 5.
    int top = c.n, bottom = -1, right = -1;
    for (int y = 0; y < c.n; ++y)
        for (int x = 0; x < c.n; ++x)
            if (!((c.cell[size_t(y) * size_t(c.n / 8) + size_t(x / 8)] >> (7 - x % 8)) & 1)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0);
    EXPECT_GT(top, 0);
    // The limits are in cell pixels: 96 is four times the size of 24.
    EXPECT_LT(bottom, 96);
    EXPECT_LT(right, 96);
    EXPECT_GT(bottom - top, 60);  // a full-size kana, not a tiny one
}

TEST_F(RealFontFixture, SameTextTwiceGivesTheSamePixelsAndBoldAddsInk) {
    std::vector<int32_t> w1, w2, w3;
    Canvas a = draw_text("ＭＳ Ｐゴシック", 24, 1, 0, &w1);
    Canvas b = draw_text("ＭＳ Ｐゴシック", 24, 1, 0, &w2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(a.px, b.px);
    Canvas bold = draw_text("ＭＳ Ｐゴシック", 24, 1, 1, &w3);
    auto coverage = [](const Canvas& cv) {
        int64_t s = 0;
        // Untouched pixels are skipped because each would add the fill's alpha of 1 to the sum.
        for (uint32_t p : cv.px)
            if (p != kFill) s += p >> 24;
        return s;
    };
    // Bold must add more than a tenth: a regular sum of 1000 needs at least 1101.
    EXPECT_GT(coverage(bold), coverage(a) * 11 / 10);
}
