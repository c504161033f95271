// A caption shows the same ink wherever the engine draws it: the bar, a drop-down item,
// an item's shortcut and a message box's button are laid out with the caption's width
// and draw it inside what they laid out, so every character must show there as it
// does with room to spare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/menu.h"
#include "core/window_geom.h"
#include "imaging/font.h"
#include "imaging/menu_draw.h"
#include "imaging/msg_box.h"
#include "tests/support/fake_font.h"
#include "tests/support/ink.h"

namespace {

constexpr uint32_t k_face = 0xF0F0F0, k_button = 0xE0E0E0;

struct Picture {
    int32_t w, h;
    std::vector<uint32_t> px;
    Picture(int32_t w_, int32_t h_, uint32_t rgb) : w(w_), h(h_), px(size_t(w_) * size_t(h_), 0xFF000000u | rgb) {}
    UiPicture ui() { return UiPicture{reinterpret_cast<uint8_t*>(px.data()), w, h}; }
    uint32_t at(int32_t x, int32_t y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; }
};


MenuEntry item(int32_t id, const std::string& text) {
    MenuEntry e{};
    e.id = id;
    std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
    return e;
}

// Letters drawn as blocks, "i", "l" and "." narrower than the rest, so that a caption's
// last character is narrower than the cell it is drawn in.
void paint(uint8_t* cell, int32_t n, const char* text, int32_t len, int32_t height) {
    const bool narrow = len == 1 && (text[0] == 'i' || text[0] == 'l' || text[0] == '.');
    fake_font_ink_rect(cell, n, 0, 0, len == 2 ? height : narrow ? height / 8 : height / 2, height);
}

}  // namespace

TEST(CaptionInk, TheSameWhereverTheCaptionIsDrawn) {
    FakeFontScope fake;
    fake_font().faces = {{"P", 0, 2}};
    fake_font().paint = paint;
    font_list_build();
    for (const char* text : {"File", "Help", "Fill", "il", "Ctrl+S", "Cancel all", "セーブ"}) {
        SCOPED_TRACE(text);
        // With room to spare.
        Picture free(200, UI_LINE, k_face);
        ui_draw_caption(free.ui(), plat_caption_parse(text), 10, 0, 180, UI_LINE, 0, UI_ALIGN_LEFT);
        const std::string want = ink_rows(free, 0, 0, free.w, free.h, k_face);
        ASSERT_FALSE(want.empty());

        Menu* bar = menu_create();
        menu_append(bar, item(1, text));
        Picture strip(320, WND_MENUBAR_HEIGHT, 0);
        menu_bar_draw(strip.ui(), bar, -1);
        // The bar's face above its lower edge.
        const std::string on_bar = ink_rows(strip, 0, 0, strip.w, strip.h - 1, k_face);
        menu_free(bar);

        const auto in_panel = [](const std::string& caption) {
            Menu* m = menu_create();
            menu_append(m, item(1, caption));
            int32_t w = 0, h = 0;
            menu_panel_size(m, &w, &h);
            Picture panel(w, h, 0);
            menu_panel_draw(panel.ui(), m, -1);
            menu_free(m);
            return ink_rows(panel, 1, 1, w - 1, h - 1, k_face);  // inside the frame
        };
        const std::string item_ink = in_panel(text);
        const std::string shortcut_ink = in_panel(std::string("\t") + text);

        Picture screen(640, 480, 0);
        PlatBoxView v{};
        v.caption = "";
        v.text = "";
        v.count = 1;
        v.labels[0] = text;
        v.escape = -1;
        v.focus = -1;
        msg_box_draw(reinterpret_cast<uint8_t*>(screen.px.data()), screen.w, screen.h, &v);
        const int32_t* r = v.button_rect[0];
        const std::string button_ink = ink_rows(screen, r[0] + 1, r[1] + 1, r[0] + r[2] - 1, r[1] + r[3] - 1, k_button);

        EXPECT_EQ(on_bar, want) << "on the bar";
        EXPECT_EQ(item_ink, want) << "in a drop-down";
        EXPECT_EQ(shortcut_ink, want) << "as a shortcut";
        EXPECT_EQ(button_ink, want) << "on a message box's button";
    }
    app_free_text_surfaces();
}
