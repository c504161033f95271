// The engine-drawn message box's picture: its panel in the middle, buttons side by side
// inside it with the focused one framed, the close box in the caption strip, and text
// too long for the picture cut so that the buttons stay in view, and text wrapped so
// that every character shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/font.h"
#include "imaging/msg_box.h"
#include "imaging/ui_draw.h"
#include "tests/support/fake_font.h"

namespace {

constexpr uint32_t k_button = 0xFFE0E0E0u, k_focus = 0xFF2060D0u, k_title = 0xFF3060A0u;

// Letters drawn as blocks half a cell wide, two-byte characters three quarters of one,
// "i", "l" and "." an eighth, so that a line's last character can be narrower than the
// cell it is drawn in, and ink never runs from one character into the next.
void paint(uint8_t* cell, int32_t n, const char* text, int32_t len, int32_t height) {
    const bool narrow = len == 1 && (text[0] == 'i' || text[0] == 'l' || text[0] == '.');
    fake_font_ink_rect(cell, n, 0, 0, len == 2 ? 3 * height / 4 : narrow ? height / 8 : height / 2, height);
}

// The text's ink: grey darker than the panel (the icon is coloured, the frame outside).
bool text_ink(uint32_t px) {
    const uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    return r == g && g == b && r < 0xF0;
}

bool within(const int32_t r[4], int32_t w, int32_t h) {
    return r[2] > 0 && r[3] > 0 && r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= w && r[1] + r[3] <= h;
}

}  // namespace

TEST(MsgBoxDraw, ButtonsAndCloseBoxLieInsideWhateverTheText) {
    FakeFontScope fake;
    fake_font().faces = {{"P", 0, 2}};
    font_list_build();
    std::string many;
    for (int i = 0; i < 40; ++i) many += "line\r\n";
    const struct Case {
        const char* name;
        int32_t w, h;
        std::string text;
        int32_t count;
    } cases[] = {
        {"one line, three buttons", 640, 480, "Overwrite?", 3},
        {"more lines than the picture holds", 320, 160, many, 2},
        {"one long line wraps", 320, 240, std::string(300, 'x'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> px(size_t(c.w) * size_t(c.h), 0xFF000000u);
        PlatBoxView v{};
        v.caption = "Question";
        v.text = c.text.c_str();
        v.icon = PLAT_UI_ICON_QUESTION;
        v.count = c.count;
        const char* labels[] = {"&Yes", "&No", "Cancel"};
        for (int k = 0; k < c.count; ++k) v.labels[k] = labels[k];
        v.escape = c.count - 1;
        v.focus = c.count - 1;
        msg_box_draw(reinterpret_cast<uint8_t*>(px.data()), c.w, c.h, &v);
        const auto at = [&](int32_t x, int32_t y) { return px[size_t(y) * size_t(c.w) + size_t(x)]; };
        EXPECT_TRUE(within(v.close_rect, c.w, c.h));
        EXPECT_EQ(at(v.close_rect[0] - 2, v.close_rect[1] + 2), k_title) << "the close box sits in the caption strip";
        for (int k = 0; k < c.count; ++k) {
            SCOPED_TRACE(k);
            const int32_t* r = v.button_rect[k];
            ASSERT_TRUE(within(r, c.w, c.h));
            EXPECT_GT(r[1], v.close_rect[1] + v.close_rect[3]) << "below the caption";
            if (k > 0) {
                EXPECT_GE(r[0], v.button_rect[k - 1][0] + v.button_rect[k - 1][2]) << "side by side";
            }
            // The face inside the frame; the focused one framed in its colour.
            EXPECT_EQ(at(r[0] + 3, r[1] + 3), k_button);
            EXPECT_EQ(at(r[0], r[1]) == k_focus, k == v.focus);
        }
        for (int k = c.count; k < 3; ++k) EXPECT_EQ(v.button_rect[k][2], 0);
    }
    app_free_text_surfaces();
}

// A line that fills the box to its last pixels keeps its last character, however narrow:
// the lines are broken with the width they are drawn with, so each drawn line shows one
// block of ink for every character the text holds.
TEST(MsgBoxDraw, WrappedLinesShowEveryCharacter) {
    FakeFontScope fake;
    fake_font().faces = {{"P", 0, 2}};
    fake_font().paint = paint;
    font_list_build();
    const auto x = [](int n) { return std::string(size_t(n), 'x'); };
    std::string wide;  // two-byte characters up to the widest box, then a full stop
    for (int i = 0; i < 35; ++i) wide += "あ";
    const struct Case {
        const char* name;
        int32_t w;
        PlatUiIcon icon;
        std::string text;
    } cases[] = {
        {"a short line", 640, PLAT_UI_ICON_NONE, x(10) + "i"},
        {"the widest box's line ends in a narrow letter", 640, PLAT_UI_ICON_NONE, x(49) + "i" + x(3)},
        {"so beside the icon", 640, PLAT_UI_ICON_QUESTION, x(46) + "l" + x(2)},
        {"two-byte characters and a full stop", 640, PLAT_UI_ICON_NONE, wide + ".あ"},
        {"two such lines", 640, PLAT_UI_ICON_NONE, x(49) + "i" + x(49) + "i" + "x"},
        {"after a line break of the text's own", 640, PLAT_UI_ICON_NONE, "xl\r\n" + x(49) + "l" + x(2)},
        {"a picture narrower than the widest box", 320, PLAT_UI_ICON_NONE, x(28) + "i" + x(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t w = c.w, h = 480;
        std::vector<uint32_t> px(size_t(w) * size_t(h), 0xFF000000u);
        PlatBoxView v{};
        v.caption = "c";
        v.text = c.text.c_str();
        v.icon = c.icon;
        v.count = 1;
        v.labels[0] = "OK";
        msg_box_draw(reinterpret_cast<uint8_t*>(px.data()), w, h, &v);
        const auto at = [&](int32_t px_x, int32_t px_y) { return px[size_t(px_y) * size_t(w) + size_t(px_x)]; };
        // The box's inside: the caption strip's columns, from below the strip to the button.
        const int32_t strip_y = v.close_rect[1] - 2;
        int32_t left = 0, right = w - 1;
        while (left < w && at(left, strip_y) != k_title) ++left;
        while (right > left && at(right, strip_y) != k_title) --right;
        int32_t top = strip_y;
        while (top < h && at(left, top) == k_title) ++top;
        const int32_t bottom = v.button_rect[0][1];
        ASSERT_LT(left, right);
        ASSERT_LT(top, bottom);
        // Each band of rows with ink is a line; its middle row shows a block a character.
        int32_t shown = 0;
        std::string lines;
        for (int32_t y = top; y < bottom;) {
            const auto inked = [&](int32_t row) {
                for (int32_t i = left; i <= right; ++i)
                    if (text_ink(at(i, row) & 0xFFFFFF)) return true;
                return false;
            };
            if (!inked(y)) {
                ++y;
                continue;
            }
            int32_t end = y;
            while (end < bottom && inked(end)) ++end;
            const int32_t mid = (y + end) / 2;
            int32_t blocks = 0;
            for (int32_t i = left; i <= right; ++i)
                if (text_ink(at(i, mid) & 0xFFFFFF) && !text_ink(at(i - 1, mid) & 0xFFFFFF)) ++blocks;
            shown += blocks;
            lines += " " + std::to_string(blocks);
            y = end;
        }
        int32_t chars = 0;
        ui_for_chars(c.text, [&](const std::string& ch) { chars += ch == "\r\n" ? 0 : 1; });
        EXPECT_EQ(shown, chars) << "characters shown on each line:" << lines;
    }
    app_free_text_surfaces();
}
