// The engine-drawn message box's picture: its panel in the middle, buttons side by side
// inside it with the focused one framed, the close box in the caption strip, and text
// too long for the picture cut so that the buttons stay in view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/font.h"
#include "imaging/msg_box.h"
#include "tests/support/fake_font.h"

namespace {

constexpr uint32_t k_button = 0xFFE0E0E0u, k_focus = 0xFF2060D0u, k_title = 0xFF3060A0u;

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
            if (k > 0) EXPECT_GE(r[0], v.button_rect[k - 1][0] + v.button_rect[k - 1][2]) << "side by side";
            // The face inside the frame; the focused one framed in its colour.
            EXPECT_EQ(at(r[0] + 3, r[1] + 3), k_button);
            EXPECT_EQ(at(r[0], r[1]) == k_focus, k == v.focus);
        }
        for (int k = c.count; k < 3; ++k) EXPECT_EQ(v.button_rect[k][2], 0);
    }
    app_free_text_surfaces();
}
