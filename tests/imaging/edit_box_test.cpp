// The engine-drawn edit box: its layout and text over a picture, and the painter that
// shows it over window 0's composed picture without changing that picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/window_geom.h"
#include "graphics/present.h"
#include "imaging/edit_box.h"
#include "imaging/font.h"
#include "platform/present_mem.h"
#include "imaging/edit_child.h"
#include "tests/graphics/comp_fixture.h"
#include "tests/support/fake_font.h"

namespace {

constexpr uint32_t k_back = 0xFF112233u;
constexpr uint32_t k_black = 0xFF000000u;

struct Picture {
    int32_t w, h;
    std::vector<uint32_t> px;
    Picture(int32_t w_, int32_t h_) : w(w_), h(h_), px(size_t(w_) * h_, k_back) {}
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(px.data()); }
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
    // Black pixels inside a rectangle (x, y, w, h).
    int ink(const int32_t r[4]) const {
        int n = 0;
        for (int y = r[1]; y < r[1] + r[3]; ++y)
            for (int x = r[0]; x < r[0] + r[2]; ++x) n += at(x, y) == k_black;
        return n;
    }
};

bool overlap(const int32_t a[4], const int32_t b[4]) {
    return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}
bool within(const int32_t r[4], int32_t w, int32_t h) {
    return r[0] >= 0 && r[1] >= 0 && r[2] > 0 && r[3] > 0 && r[0] + r[2] <= w && r[1] + r[3] <= h;
}

struct EditBoxDraw : ::testing::Test {
    FakeFontScope fake;
    void SetUp() override {
        fake_font().faces = {{"P", 0, 2}};
        font_list_build();
    }
};

}  // namespace

TEST_F(EditBoxDraw, LayoutTextAndCaret) {
    struct Case {
        const char* name;
        uint8_t multi, cancel, focus;
        std::string text;
        size_t caret;
    };
    const std::string long_line(120, 'a');
    std::string many_lines;
    for (int k = 0; k < 9; ++k) many_lines += "line\r\n";
    for (const Case& c : {Case{"OK and cancel", 0, 1, 0, "ab", 2}, Case{"OK alone", 0, 0, 1, "ab", 0},
                          Case{"a long line scrolls to its caret", 0, 1, 0, long_line, long_line.size()},
                          Case{"many lines scroll to the caret's line", 1, 1, 0, many_lines + "end", many_lines.size() + 3}}) {
        SCOPED_TRACE(c.name);
        const PlatEditBox box{"caption", "prompt", "", 256, c.multi, c.cancel, "OK", "Cancel", nullptr, nullptr, {}};
        PlatEditView v{};
        v.box = &box;
        v.text = c.text;
        v.caret = c.caret;
        v.focus = c.focus;
        v.caret_on = 1;
        Picture p(320, 240);
        edit_box_draw(p.bytes(), p.w, p.h, &v);
        EXPECT_EQ(p.at(0, 0), k_back);  // the picture around the box stays
        EXPECT_EQ(p.at(319, 239), k_back);
        EXPECT_TRUE(within(v.field_rect, p.w, p.h));
        EXPECT_TRUE(within(v.ok_rect, p.w, p.h));
        EXPECT_GT(v.ok_rect[1], v.field_rect[1] + v.field_rect[3] - 1);  // buttons under the field
        EXPECT_EQ(c.cancel != 0, v.cancel_rect[2] > 0);
        if (c.cancel) {
            EXPECT_TRUE(within(v.cancel_rect, p.w, p.h));
            EXPECT_FALSE(overlap(v.ok_rect, v.cancel_rect));
        } else {
            EXPECT_EQ(v.ok_rect[0] + v.ok_rect[2] / 2, p.w / 2);  // OK alone sits in the middle
        }
        // The text is drawn inside the field; with the caret at the end of a long text
        // the end is what shows: ink in the field's right half.
        EXPECT_GT(p.ink(v.field_rect), 0);
        const int32_t right_half[4] = {v.field_rect[0] + v.field_rect[2] / 2, v.field_rect[1] + 3,
                                       v.field_rect[2] / 2 - 3, v.field_rect[3] - 6};
        if (c.text.size() > 100 && !c.multi) {
            EXPECT_GT(p.ink(right_half), 0);
        }
        EXPECT_GT(p.ink(v.ok_rect), 0);  // its label
    }
}

TEST_F(EditBoxDraw, CaretAndComposedTextMoveTheText) {
    // The same text with the caret in two places draws the same but for the caret; text
    // being composed at the caret pushes the rest along.
    const PlatEditBox box{nullptr, nullptr, "", 256, 0, 1, "OK", "Cancel", nullptr, nullptr, {}};
    auto draw = [&](size_t caret, const std::string& preedit, uint8_t caret_on) {
        PlatEditView v{};
        v.box = &box;
        v.text = "ab";
        v.caret = caret;
        v.preedit = preedit;
        v.caret_on = caret_on;
        Picture p(320, 240);
        edit_box_draw(p.bytes(), p.w, p.h, &v);
        return p.px;
    };
    EXPECT_EQ(draw(0, "", 0), draw(2, "", 0));
    EXPECT_NE(draw(0, "", 1), draw(2, "", 1));
    EXPECT_NE(draw(1, "x", 0), draw(1, "", 0));
}

// A bare field, as the edit box on the main window: drawn where the game placed it and
// nowhere else, its text inside.
TEST_F(EditBoxDraw, BareFieldStaysInItsPlace) {
    PlatEditBox box{nullptr, nullptr, "", 256, 0, 0, "OK", nullptr, nullptr, nullptr, {40, 30, 100, 16}};
    PlatEditView v{};
    v.box = &box;
    v.text = "name";
    v.caret = 4;
    v.caret_on = 1;
    Picture p(320, 240);
    edit_box_draw(p.bytes(), p.w, p.h, &v);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const bool in = x >= 40 && x < 140 && y >= 30 && y < 46;
            if (!in) {
                ASSERT_EQ(p.at(x, y), k_back) << x << "," << y;
            }
        }
    EXPECT_EQ((std::vector<int32_t>{v.field_rect[0], v.field_rect[1], v.field_rect[2], v.field_rect[3]}),
              (std::vector<int32_t>{40, 30, 100, 16}));
    EXPECT_EQ(v.ok_rect[2], 0);
    EXPECT_EQ(v.cancel_rect[2], 0);
    EXPECT_GT(p.ink(v.field_rect), 0);
    // At the picture's edge the field is cut, never drawn outside.
    box.at[0] = 300;
    box.at[1] = 230;
    Picture q(320, 240);
    edit_box_draw(q.bytes(), q.w, q.h, &v);
    EXPECT_EQ(q.at(299, 239), k_back);
    EXPECT_NE(q.at(300, 230), k_back);
}

namespace {
class EditBoxPaint : public comp_test::CompWorld {
protected:
    void SetUp() override {
        CompWorld::SetUp();
        plat_present_use(plat_present_mem());
        plat_present_mem_reset();
        plat_present_mem_setup(0, W, H, 0xFFFFFFFFu);
        g_view.w = W;
        g_view.h = H;
        g_view.x = g_view.y = 0;
        g_view.fullscreen = g_view.maximized = 0;
    }
    void TearDown() override {
        plat_present_use(nullptr);
        plat_present_mem_reset();
        present_release();
        g_view.w = 640;
        g_view.h = 480;
        CompWorld::TearDown();
    }
};
}  // namespace

TEST_F(EditBoxPaint, ShowsTheBoxOverACopyOfWindowZerosPicture) {
    ObjAttr* r = comp_test::attr(root);
    for (int32_t k = 0; k < W * H; ++k) reinterpret_cast<uint32_t*>(r->pixels)[k] = 0xFF000000u | uint32_t(k * 977);
    const std::vector<uint32_t> before(reinterpret_cast<uint32_t*>(r->pixels), reinterpret_cast<uint32_t*>(r->pixels) + W * H);
    const PlatEditBox box{"c", nullptr, "", 256, 1, 1, "OK", "Cancel", nullptr, nullptr, {}};
    PlatEditView v{};
    v.box = &box;
    v.text = "hello";
    v.caret = 5;
    ASSERT_EQ(edit_box_paint(nullptr, &v), 0);
    // What reached the screen is the box drawn over the picture; the picture is as it was.
    std::vector<uint32_t> want = before;
    PlatEditView w = v;
    edit_box_draw(reinterpret_cast<uint8_t*>(want.data()), W, H, &w);
    EXPECT_EQ(plat_present_mem_surface(0)->pixels, want);
    EXPECT_EQ(std::vector<uint32_t>(reinterpret_cast<uint32_t*>(r->pixels), reinterpret_cast<uint32_t*>(r->pixels) + W * H),
              before);
    EXPECT_EQ(plat_present_mem_surface(0)->shows, 1);
    // Unscaled and not letterboxed, clicks land where the box was drawn.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v.ok_rect[k], w.ok_rect[k]);
    // A main window with nothing to show cannot carry the box.
    g_windows[0]->shown = 0;
    EXPECT_EQ(edit_box_paint(nullptr, &v), -1);
}

// The game's edit box on window 0 is drawn over the client area at its place on every
// presentation while it is open: white with its text, the caret only with the focus;
// around it and after it is closed the picture stays as it was.
TEST_F(EditBoxDraw, GamesEditBoxIsDrawnAtItsPlaceWhileOpen) {
    plat_present_mem_reset();
    plat_present_mem_setup(0, 200, 100, k_back);
    plat_present_use(plat_present_mem());
    edit_child_reset();
    const int32_t at[4] = {10, 20, 120, 22};
    svc_edit_create("ab", at);
    const PresentMemSurface* s = plat_present_mem_surface(0);
    auto count = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t px) {
        int n = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) n += s->pixels[size_t(y) * 200 + size_t(x)] == px;
        return n;
    };
    const struct {
        const char* name;
        bool focused;
    } states[] = {{"without the focus", false}, {"with the focus", true}};
    int ink_unfocused = 0;
    for (const auto& st : states) {
        SCOPED_TRACE(st.name);
        edit_child_focus(st.focused);
        edit_child_present(0);
        EXPECT_GT(count(11, 21, 129, 41, 0xFFFFFFFFu), 0) << "its face";
        const int ink = count(11, 21, 129, 41, k_black);
        EXPECT_GT(ink, 0) << "its text";
        if (!st.focused) ink_unfocused = ink;
        else EXPECT_GT(ink, ink_unfocused) << "the caret";
        EXPECT_EQ(count(0, 0, 200, 20, k_back), 200 * 20) << "above it untouched";
        EXPECT_EQ(count(130, 0, 200, 100, k_back), 70 * 100) << "beside it untouched";
    }
    // Closed, nothing more is drawn.
    svc_edit_close();
    plat_present_mem_setup(0, 200, 100, k_back);
    edit_child_present(0);
    EXPECT_EQ(count(0, 0, 200, 100, k_back), 200 * 100);
    edit_child_reset();
    plat_present_use(nullptr);
    plat_present_mem_reset();
}
