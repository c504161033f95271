// The engine-drawn menus: a panel drawn with its greyed items, check marks, separator and
// submenu arrow; choosing by keys and mouse in a popup and from the bar; and the popup
// that the frame step shows, drawn over window 0 and answered through the window's
// messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/menu.h"
#include "core/quit.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/comp.h"
#include "imaging/font.h"
#include "imaging/menu_draw.h"
#include "imaging/menu_track.h"
#include "platform/present.h"
#include "platform/present_mem.h"
#include "platform/window_msg.h"
#include "tests/support/fake_font.h"
#include "tests/support/window_double.h"

namespace {

constexpr uint32_t k_panel = 0xFFF0F0F0u, k_ink = 0xFF000000u, k_grey = 0xFF909090u, k_rule = 0xFFA0A0A0u,
                   k_hot = 0xFF3060A0u, k_hot_ink = 0xFFFFFFFFu;
constexpr int64_t VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;

MenuEntry entry(int32_t id, const char* text, uint8_t grey = 0, uint8_t check = 0, Menu* sub = nullptr) {
    MenuEntry e{};
    e.id = id;
    std::snprintf(e.text, sizeof e.text, "%s", text);
    e.grey = grey;
    e.check = check;
    e.submenu = sub;
    return e;
}
MenuEntry separator() {
    MenuEntry e = entry(0, "", 1);
    e.separator = 1;
    return e;
}

// Menus made in the test, freed with it.
struct Menus {
    std::vector<Menu*> all;
    Menu* make(std::initializer_list<MenuEntry> entries) {
        Menu* m = menu_create();
        for (const MenuEntry& e : entries) menu_append(m, e);
        all.push_back(m);
        return m;
    }
    ~Menus() {
        for (Menu* m : all) menu_free(m);
    }
};

struct Image {
    int32_t w, h;
    std::vector<uint32_t> px;
    Image(int32_t w_, int32_t h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_), 0) {}
    UiPicture picture() { return UiPicture{reinterpret_cast<uint8_t*>(px.data()), w, h}; }
    int count(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const std::function<bool(uint32_t)>& f) const {
        int n = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) n += f(px[size_t(y) * size_t(w) + size_t(x)]) ? 1 : 0;
        return n;
    }
};

struct MenuTest : ::testing::Test {
    FakeFontScope fake;
    Menus menus;
    Menu* sub = nullptr;
    Menu* main = nullptr;
    void SetUp() override {
        fake_font().faces = {{"P", 0, 2}};
        font_list_build();
        sub = menus.make({entry(21, "X"), entry(22, "Y")});
        main = menus.make({entry(11, "Go"), entry(12, "Off", 1), separator(), entry(13, "Tick", 0, 1),
                           entry(0, "More", 0, 0, sub)});
    }
};

}  // namespace

TEST_F(MenuTest, PanelDrawsGreyCheckSeparatorAndArrowWhereTheyBelong) {
    int32_t w = 0, h = 0;
    menu_panel_size(main, &w, &h);
    Image img(w, h);
    menu_panel_draw(img.picture(), main, 4);  // "More" highlighted
    const int32_t check_x0 = 1, check_x1 = 21, text_x0 = 21, arrow_x0 = w - 19, arrow_x1 = w - 1;
    const struct Row {
        int32_t index;
        uint32_t back, text;       // the row's background and the text's colour
        bool check, arrow, rule;   // something drawn in the check and arrow columns, a rule
    } rows[] = {
        {0, k_panel, k_ink, false, false, false},   // plain
        {1, k_panel, k_grey, false, false, false},  // greyed: grey text, no black
        {2, k_panel, 0, false, false, true},        // separator: a rule and nothing else
        {3, k_panel, k_ink, true, false, false},    // checked
        {4, k_hot, k_hot_ink, false, true, false},  // highlighted with a submenu arrow
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        int32_t top = 0, rh = 0;
        menu_panel_row(main, r.index, &top, &rh);
        ASSERT_GT(rh, 0);
        const auto not_back = [&](uint32_t p) { return p != r.back && p != k_rule; };
        EXPECT_EQ(img.count(check_x0, top, check_x1, top + rh, not_back) > 0, r.check);
        EXPECT_EQ(img.count(arrow_x0, top, arrow_x1, top + rh, not_back) > 0, r.arrow);
        EXPECT_EQ(img.count(1, top, w - 1, top + rh, [](uint32_t p) { return p == k_rule; }) > 0, r.rule);
        for (uint32_t ink : {k_ink, k_grey, k_hot_ink}) {
            const int n = img.count(text_x0, top, arrow_x0, top + rh, [&](uint32_t p) { return p == ink; });
            if (ink == r.text) EXPECT_GT(n, 0) << std::hex << ink;
            else EXPECT_EQ(n, 0) << std::hex << ink;
        }
    }
    // Framed all round.
    EXPECT_EQ(img.count(0, 0, w, 1, [](uint32_t p) { return p != 0xFF404040u; }), 0);
    EXPECT_EQ(img.count(0, h - 1, w, h, [](uint32_t p) { return p != 0xFF404040u; }), 0);
}

// Captions are drawn as shown: the marks left out, the access key underlined, the
// shortcut right-aligned against the arrow column, in a column of its own.
TEST_F(MenuTest, CaptionsDrawTheirShownTextKeyAndShortcut) {
    const struct Case {
        const char* caption;
        const char* shown;
        const char* before_key;  // the shown text before the underlined character
        const char* key;         // null: nothing underlined
        const char* shortcut;
    } cases[] = {
        {"R&&D", "R&D", "", nullptr, ""},
        {"&Save", "Save", "", "S", ""},
        {"Lo&ad\tCtrl+L", "Load", "Lo", "a", "Ctrl+L"},
        {"Q\tAlt+F4", "Q", "", nullptr, "Alt+F4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Menu* m = menus.make({entry(1, c.caption)});
        int32_t w = 0, h = 0;
        menu_panel_size(m, &w, &h);
        const int32_t text_w = ui_text_width(c.shown), short_w = ui_text_width(c.shortcut);
        // Room for the caption and the shortcut beside each other, a gap between.
        EXPECT_GE(w, 2 + 20 + text_w + (short_w > 0 ? 12 + short_w : 0) + 12 + 18);
        Image got(w, h);
        menu_panel_draw(got.picture(), m, -1);
        // What the row must show: the shown text from the text column, the shortcut
        // ending at the arrow column, each drawn as plain text.
        int32_t top = 0, rh = 0;
        menu_panel_row(m, 0, &top, &rh);
        const int32_t room = w - 2 - 20 - 18;
        Image want(w, h);
        ui_fill(want.picture(), 0, 0, w, h, 0xF0F0F0);
        ui_draw_label(want.picture(), c.shown, 21, top, room, rh, 0, false);
        if (short_w > 0) ui_draw_label(want.picture(), c.shortcut, 21 + room - short_w, top, short_w, rh, 0, false);
        const int32_t under_y = top + (rh - UI_FONT) / 2 + UI_FONT;
        // The underline runs from the key's pen position along its advance.
        const auto advances = [](const char* text) {
            int32_t pen = 0;
            ui_for_chars(text, [&](const std::string& ch) { pen += ui_advance(ch); });
            return pen;
        };
        const int32_t key_x = 21 + advances(c.before_key), key_w = c.key ? advances(c.key) : 0;
        if (c.key) ui_fill(want.picture(), key_x, under_y, key_w, 1, 0);
        int wrong = 0;
        for (int32_t y = top; y < top + rh; ++y)
            for (int32_t x = 1; x < w - 1; ++x)
                if (got.px[size_t(y) * size_t(w) + size_t(x)] != want.px[size_t(y) * size_t(w) + size_t(x)] && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0);
        // The underline is ink under the key alone.
        EXPECT_EQ(got.count(1, under_y, w - 1, under_y + 1, [](uint32_t p) { return p == k_ink; }), key_w);
    }
}

namespace {

// One thing done to the menus; it may look at where they lie now.
using Step = std::function<PlatMsg(const MenuTrack&)>;

Step key(int64_t vk) {
    return [vk](const MenuTrack&) { return PlatMsg{0, WM_KEYDOWN, vk, 0}; };
}
// A mouse message at the middle of entry `index` of open panel `level`.
Step mouse(uint32_t code, size_t level, int32_t index) {
    return [=](const MenuTrack& t) {
        const MenuPanel& p = t.open.at(level);
        int32_t top = 0, h = 0;
        menu_panel_row(p.menu, index, &top, &h);
        return PlatMsg{0, code, 0, plat_pack_xy(p.x + p.w / 2, p.y + top + h / 2)};
    };
}
Step at(uint32_t code, int32_t x, int32_t y) {
    return [=](const MenuTrack&) { return PlatMsg{0, code, 0, plat_pack_xy(x, y)}; };
}

int32_t feed(MenuTrack* t, const std::vector<Step>& steps) {
    int32_t answer = MENU_TRACK_OPEN;
    for (const Step& s : steps) {
        answer = menu_track_message(t, s(*t));
        if (answer != MENU_TRACK_OPEN) break;
    }
    return answer;
}

}  // namespace

TEST_F(MenuTest, PopupAnswersByKeysAndMouse) {
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        int32_t answer;
    } cases[] = {
        {"down, enter", {key(VK_DOWN), key(VK_RETURN)}, 11},
        {"escape answers 0", {key(VK_DOWN), key(VK_ESCAPE)}, 0},
        {"a greyed item cannot be chosen", {key(VK_DOWN), key(VK_DOWN), key(VK_RETURN)}, MENU_TRACK_OPEN},
        {"keys pass the separator", {key(VK_DOWN), key(VK_DOWN), key(VK_DOWN), key(VK_RETURN)}, 13},
        {"up wraps to the last; enter opens the submenu", {key(VK_UP), key(VK_RETURN), key(VK_RETURN)}, 21},
        {"right opens it, down moves in it", {key(VK_UP), key(VK_RIGHT), key(VK_DOWN), key(VK_RETURN)}, 22},
        {"left closes it again", {key(VK_UP), key(VK_RIGHT), key(VK_LEFT), key(VK_UP), key(VK_RETURN)}, 13},
        {"press and release on an item", {mouse(WM_LBUTTONDOWN, 0, 0), mouse(WM_LBUTTONUP, 0, 0)}, 11},
        {"the right button chooses too", {mouse(WM_RBUTTONDOWN, 0, 3), mouse(WM_RBUTTONUP, 0, 3)}, 13},
        {"the release of the opening click chooses nothing", {mouse(WM_RBUTTONUP, 0, 0)}, MENU_TRACK_OPEN},
        {"a click on a greyed item keeps the menu", {mouse(WM_LBUTTONDOWN, 0, 1), mouse(WM_LBUTTONUP, 0, 1)},
         MENU_TRACK_OPEN},
        {"hovering opens the submenu; a click in it chooses",
         {mouse(WM_MOUSEMOVE, 0, 4), mouse(WM_MOUSEMOVE, 1, 1), mouse(WM_LBUTTONDOWN, 1, 1), mouse(WM_LBUTTONUP, 1, 1)},
         22},
        {"hovering another item closes the submenu", {mouse(WM_MOUSEMOVE, 0, 4), mouse(WM_MOUSEMOVE, 0, 0), key(VK_RIGHT),
                                                      key(VK_RETURN)}, 11},
        {"a click outside dismisses", {at(WM_LBUTTONDOWN, 300, 200)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuTrack t{};
        menu_track_popup(&t, main, 10, 10, 320, 240);
        EXPECT_EQ(feed(&t, c.steps), c.answer);
    }
}

// A letter typed while a popup is open chooses the item it marks; with several items
// marked alike it moves among them for Enter; a submenu's letter opens it.
TEST_F(MenuTest, AccessKeysChooseInThePopup) {
    Menu* options = menus.make({entry(21, "&Sound"), entry(22, "S&ize")});
    Menu* m = menus.make({entry(1, "&Save\tCtrl+S"), entry(2, "&Load"), entry(3, "&Copy"), entry(4, "&Cut"),
                          entry(5, "E&xit", 1), separator(), entry(0, "&Options", 0, 0, options), entry(6, "&1 One")});
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        int32_t answer;
    } cases[] = {
        {"its letter chooses an item", {key('L')}, 2},
        {"the shortcut part has no key", {key('S')}, 1},
        {"a digit", {key('1')}, 6},
        {"two alike: the key moves, Enter chooses", {key('C'), key('C'), key(VK_RETURN)}, 4},
        {"two alike wrap round", {key('C'), key('C'), key('C'), key(VK_RETURN)}, 3},
        {"a letter nothing carries does nothing", {key('Z'), key(VK_DOWN), key(VK_RETURN)}, 1},
        {"a greyed item's letter only highlights it", {key('X'), key(VK_RETURN)}, MENU_TRACK_OPEN},
        {"a submenu's letter opens it; letters then choose in it", {key('O'), key('I')}, 22},
        {"its first item is highlighted when it opens", {key('O'), key(VK_RETURN)}, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuTrack t{};
        menu_track_popup(&t, m, 10, 10, 320, 240);
        EXPECT_EQ(feed(&t, c.steps), c.answer);
    }
}

TEST_F(MenuTest, PanelsStayInsideTheClientArea) {
    const struct {
        int32_t x, y;
    } corners[] = {{0, 0}, {319, 239}, {300, 5}, {5, 230}};
    for (const auto& c : corners) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        MenuTrack t{};
        menu_track_popup(&t, main, c.x, c.y, 320, 240);
        ASSERT_EQ(feed(&t, {key(VK_UP), key(VK_RIGHT)}), MENU_TRACK_OPEN);
        ASSERT_EQ(t.open.size(), 2u);
        for (const MenuPanel& p : t.open) {
            EXPECT_GE(p.x, 0);
            EXPECT_GE(p.y, 0);
            EXPECT_LE(p.x + p.w, 320);
            EXPECT_LE(p.y + p.h, 240);
        }
        // The submenu lies beside its parent, not over it.
        EXPECT_TRUE(t.open[1].x >= t.open[0].x + t.open[0].w - 2 || t.open[1].x + t.open[1].w <= t.open[0].x + 2);
    }
}

TEST_F(MenuTest, BarOpensItsMenusAndChoosesLikeThePopup) {
    Menu* file = menus.make({entry(31, "Open"), entry(32, "Quit")});
    Menu* bar = menus.make({entry(0, "File", 0, 0, file), entry(40, "Help"), entry(0, "Edit", 0, 0, sub)});
    int32_t edit_x = 0, edit_w = 0;
    menu_bar_span(bar, 2, &edit_x, &edit_w);
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        int32_t answer;
    } cases[] = {
        {"down, enter in the open menu", {key(VK_DOWN), key(VK_RETURN)}, 31},
        {"releasing on the bar keeps it open", {at(WM_LBUTTONUP, 5, 5), mouse(WM_LBUTTONUP, 0, 1)}, 32},
        {"right moves to an entry without a menu; enter chooses it", {key(VK_RIGHT), key(VK_RETURN)}, 40},
        {"left wraps to the last entry's menu", {key(VK_LEFT), key(VK_RETURN)}, 21},
        {"moving along the bar opens the entry under the mouse",
         {at(WM_MOUSEMOVE, edit_x + 2, 5), mouse(WM_LBUTTONDOWN, 0, 1), mouse(WM_LBUTTONUP, 0, 1)}, 22},
        {"clicking the open entry again closes", {at(WM_LBUTTONDOWN, 5, 5)}, 0},
        {"escape answers 0", {key(VK_ESCAPE)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuTrack t{};
        menu_track_bar(&t, bar, 0, 320, 240, 1);
        ASSERT_EQ(t.open.size(), 1u);
        EXPECT_GE(t.open[0].y, WND_MENUBAR_HEIGHT) << "below the bar";
        EXPECT_EQ(feed(&t, c.steps), c.answer);
    }
}

// On the bar the letters open the menus and choose the entries without one; in an open
// menu they choose its items.
TEST_F(MenuTest, AccessKeysOnTheBar) {
    Menu* file = menus.make({entry(31, "&Open"), entry(32, "&Quit")});
    Menu* bar = menus.make({entry(0, "&File", 0, 0, file), entry(40, "&Help"), entry(0, "&Edit", 0, 0, sub)});
    const struct Case {
        const char* name;
        int32_t entry;  // opened with this entry highlighted (Help has no menu: the bar alone)
        std::vector<Step> steps;
        int32_t answer;
    } cases[] = {
        {"in the open menu", 0, {key('Q')}, 32},
        {"the bar's letters are not the menu's", 0, {key('H'), key(VK_DOWN), key(VK_RETURN)}, 31},
        {"the bar alone: a letter opens its menu", 1, {key('F'), key(VK_RETURN)}, 31},
        {"the bar alone: an entry without a menu is chosen", 1, {key('H')}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuTrack t{};
        menu_track_bar(&t, bar, c.entry, 320, 240, 0);
        EXPECT_EQ(feed(&t, c.steps), c.answer);
    }
}

namespace {

// The memory presentation, with a copy of window 0's client area kept at every show.
std::vector<std::vector<uint32_t>> g_shown;
const PlatPresentApi* g_mem;
PlatPresentApi g_snapshotting;

void snapshot_show(int32_t number) {
    g_mem->show(number);
    if (number == 0) g_shown.push_back(plat_present_mem_surface(0)->pixels);
}

struct FramePopup : MenuTest {
    std::unique_ptr<EngineWindowsScope> windows;
    void SetUp() override {
        MenuTest::SetUp();
        windows = std::make_unique<EngineWindowsScope>(1, 320, 240);
        g_mem = plat_present_mem();
        g_snapshotting = *g_mem;
        g_snapshotting.show = snapshot_show;
        plat_present_mem_reset();
        plat_present_mem_setup(0, 320, 240, 0xFF000000u);
        plat_present_use(&g_snapshotting);
        g_shown.clear();
        frame_hooks_reset();
        g_frame_hooks.popup_track = menu_popup_track;
        g_comp_hooks.present_overlay = menu_overlay_present;
        // The popup set as the popup command builds it: one item whose submenu is shown.
        Menu* top = menu_create();
        menu_append(top, entry(1, "MENUSET", 0, 0, main));
        g_menu_sets[1][0] = top;
    }
    void TearDown() override {
        menu_free(g_menu_sets[1][0]);
        g_menu_sets[1][0] = nullptr;
        g_popup_request = PopupRequest{};
        g_menubar_visible = 1;  // as start-up leaves it
        comp_reset_state();
        frame_hooks_reset();
        plat_present_use(nullptr);
        plat_present_mem_reset();
        windows.reset();
        MenuTest::TearDown();
    }
    // One frame with the popup requested at (x, y) and these messages waiting for it;
    // then the window's messages as the main loop hands them on.
    int64_t frame(int32_t x, int32_t y, const std::vector<PlatMsg>& input) {
        for (const PlatMsg& m : input) window_double_inject(m);
        g_menu_event = -1;
        g_popup_request = PopupRequest{1, x, y};
        EXPECT_EQ(frame_step(), 0);
        EXPECT_EQ(g_popup_request.set, 0) << "taken once";
        windows->dispatch_all();
        return g_menu_event;
    }
};

PlatMsg key_msg(int64_t vk) { return PlatMsg{0, WM_KEYDOWN, vk, 0}; }
PlatMsg mouse_msg(uint32_t code, int32_t x, int32_t y) { return PlatMsg{0, code, 0, plat_pack_xy(x, y)}; }

}  // namespace

TEST_F(FramePopup, ChoiceOrDismissalReachesTheWindowAsItsCommand) {
    int32_t top = 0, h = 0;
    menu_panel_row(main, 3, &top, &h);
    const int32_t tick_y = 30 + top + h / 2;
    const struct Case {
        const char* name;
        std::vector<PlatMsg> input;
        int64_t command;
    } cases[] = {
        {"keys", {key_msg(VK_DOWN), key_msg(VK_RETURN)}, 11},
        {"escape", {key_msg(VK_ESCAPE)}, 0},
        {"mouse", {mouse_msg(WM_MOUSEMOVE, 50, tick_y), mouse_msg(WM_LBUTTONDOWN, 50, tick_y),
                   mouse_msg(WM_LBUTTONUP, 50, tick_y)}, 13},
        {"a click outside", {mouse_msg(WM_LBUTTONDOWN, 300, 220)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame(20, 30, c.input), c.command);
    }
}

// A request to end the program (a logout, a signal) closes the popup, which answers as
// dismissed, and then reaches the window procedure: the keys behind it are no longer the
// menu's to choose with.
TEST_F(FramePopup, AQuitRequestDismissesThePopupAndThenTakesItsCourse) {
    EXPECT_EQ(frame(20, 30, {PlatMsg{-1, WM_ENDSESSION, 1, 0}, key_msg(VK_DOWN), key_msg(VK_RETURN)}), 0);
    EXPECT_EQ(g_quit.load(), 1) << "the request was lost";
}

TEST_F(FramePopup, DrawnOverTheWindowAtTheCursorAndGoneAfterwards) {
    const std::vector<PlatMsg> keys = {key_msg(VK_DOWN), key_msg(VK_DOWN), key_msg(VK_DOWN), key_msg(VK_RETURN)};
    ASSERT_EQ(frame(20, 30, keys), 13);
    ASSERT_GE(g_shown.size(), 2u);
    int32_t w = 0, h = 0;
    menu_panel_size(main, &w, &h);
    const std::vector<uint32_t>& open = g_shown.front();
    // Colours without the alpha byte, which the black fill leaves clear.
    auto at = [](const std::vector<uint32_t>& s, int32_t x, int32_t y) {
        return s[size_t(y) * 320 + size_t(x)] | 0xFF000000u;
    };
    // The panel's frame corner at the cursor, its face inside; black picture around it.
    EXPECT_EQ(at(open, 20, 30), 0xFF404040u);
    EXPECT_EQ(at(open, 20 + w - 1, 30 + h - 1), 0xFF404040u);
    EXPECT_EQ(at(open, 19, 30), 0xFF000000u);
    EXPECT_EQ(at(open, 20 + w, 30 + h), 0xFF000000u);
    int32_t grey_top = 0, grey_h = 0;
    menu_panel_row(main, 1, &grey_top, &grey_h);
    int greys = 0;
    for (int32_t y = 30 + grey_top; y < 30 + grey_top + grey_h; ++y)
        for (int32_t x = 20; x < 20 + w; ++x) greys += at(open, x, y) == k_grey;
    EXPECT_GT(greys, 0) << "the greyed item";
    // After the choice the picture is shown again without the menu.
    for (int32_t y = 0; y < 240; y += 7)
        for (int32_t x = 0; x < 320; x += 7) ASSERT_EQ(at(g_shown.back(), x, y), 0xFF000000u) << x << "," << y;
}

// The window menu as window 0's own bar, in a strip of the client area above the
// picture: a click on an entry opens its menu, and the choice reaches the window as the
// menu's command, as the window menu's did; the game never sees the click.
TEST_F(FramePopup, MenuBarClickOpensTheMenuAndPostsTheChoice) {
    Menu* file = menus.make({entry(31, "Open"), entry(32, "Quit")});
    Menu* bar = menus.make({entry(0, "File", 0, 0, file), entry(40, "Help")});
    wnd_menu_attach(g_windows[0], bar);
    wnd_menubar_register();
    g_wnd_hooks.menubar_click = menu_bar_click;
    // The window grows by the strip, and so does the surface the presentation draws on.
    wnd_menubar_autohide();
    ASSERT_EQ(wnd_menu_strip(0), WND_MENUBAR_HEIGHT);
    plat_present_mem_setup(0, 320, 240 + WND_MENUBAR_HEIGHT, 0xFF000000u);
    int32_t help_x = 0, help_w = 0;
    menu_bar_span(bar, 1, &help_x, &help_w);
    const struct Case {
        const char* name;
        int32_t x;
        std::vector<PlatMsg> input;
        int64_t command;
    } cases[] = {
        {"keys in the opened menu", 5, {key_msg(VK_DOWN), key_msg(VK_DOWN), key_msg(VK_RETURN)}, 32},
        {"escape sends nothing", 5, {key_msg(VK_ESCAPE)}, -1},
        {"an entry without a menu is a command itself", help_x + 2, {}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wnd_menubar_autohide();
        ASSERT_EQ(g_menubar_visible, 1) << "always, whatever the cursor";
        g_menu_event = -1;
        g_evt_mouse_button = 0;
        g_shown.clear();
        window_double_inject(mouse_msg(WM_LBUTTONDOWN, c.x, 5));
        for (const PlatMsg& m : c.input) window_double_inject(m);
        windows->dispatch_all();
        EXPECT_EQ(g_menu_event, c.command);
        EXPECT_EQ(g_evt_mouse_button, 0);
    }
    // Shown across the top of the client area while it was open, the picture below it.
    g_shown.clear();
    window_double_inject(mouse_msg(WM_LBUTTONDOWN, 5, 5));
    window_double_inject(key_msg(VK_ESCAPE));
    windows->dispatch_all();
    ASSERT_FALSE(g_shown.empty());
    const std::vector<uint32_t>& s = g_shown.front();
    EXPECT_EQ(s[size_t(2) * 320 + 300] | 0xFF000000u, k_panel) << "the bar reaches across";
    EXPECT_EQ(s[size_t(WND_MENUBAR_HEIGHT - 1) * 320 + 300] | 0xFF000000u, k_rule) << "its lower edge";
    EXPECT_EQ(s[size_t(WND_MENUBAR_HEIGHT) * 320 + 300] | 0xFF000000u, 0xFF000000u) << "the picture below it";
    EXPECT_EQ(s[size_t(200) * 320 + 300] | 0xFF000000u, 0xFF000000u);
    int32_t cw = 0, ch = 0;
    window_double_client(0, &cw, &ch);
    EXPECT_EQ(cw, 320);
    EXPECT_EQ(ch, 240 + WND_MENUBAR_HEIGHT);
    // The picture's clicks are the game's, from its top row on.
    g_evt_mouse_button = 0;
    window_double_inject(mouse_msg(WM_LBUTTONDOWN, 5, WND_MENUBAR_HEIGHT));
    windows->dispatch_all();
    EXPECT_EQ(g_evt_mouse_button, 1);
    wnd_menu_detach_all();
    wnd_menubar_autohide();
}
