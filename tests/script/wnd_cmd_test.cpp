// The window commands from writer-built scripts on the window double: creating,
// showing, stacking, closing rules, the query's selector order, missing windows, and
// the arguments that once overran or divided by zero.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/menu.h"
#include "core/sys.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/obj_free.h"
#include "platform/window.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/recording_ui.h"
#include "tests/support/window_double.h"

namespace {

std::string commands(const char* result_kind) {
    return std::string(
               "command 105 window n:num caption:str alpha:num shown:num x:num y:num z:num width:num height:num "
               "cw:num ch:num fg:num maxbox:num fs:num minimize:num maximize:num canmax:num canmin:num close:num "
               "flash:num interval:num root:str menu:str shape:str drag:str border:num\n"
               "command 106 windowhide n:num\n"
               "command 107 windowquery n:num result:") +
           result_kind +
           " exists:num alpha:num shown:num active:num caption:num x:num y:num nothing:num width:num "
           "height:num cwidth:num cheight:num monitor:num fs:num max:num min:num\n"
           "error 101320 \"E101320 %s\"\nerror 101310 \"E101310 %s %s %d\"\nerror 101250 \"E101250 %s %s\"\n"
           "error 101330 \"E101330 %s %s %d\"\n";
}

class WndCmd : public FlowTest {
protected:
    std::unique_ptr<EngineWindowsScope> windows;

    void SetUp() override {
        FlowTest::SetUp();
        windows = std::make_unique<EngineWindowsScope>(2, 64, 48);
    }
    void TearDown() override {
        g_view.fullscreen = g_view.maximized = 0;
        windows.reset();
        FlowTest::TearDown();
    }
    // Runs `body` (integer results r, real f, text t) and answers the error code left.
    // Answers the code of the error that ended it (0 when none did).
    uint32_t go(const std::string& body, const char* result_kind = "num") {
        g_vm_last_error = 0;
        err_reset_state();
        g_quit.store(0);  // the run before ended with the end command
        run_game(commands(result_kind) + "int r[4] id 1500\nreal f[2] id 1501\nstr t[2] id 1502\nint dw[1] id 115\nint dh[1] id 116\n"
                                         "script main\n"
                                         "*SYSTEM_START\n" +
                 body + "  end\n");
        if (g_vm_last_error) return g_vm_last_error;
        // The window commands' own reports carry their code in this game's texts.
        const char* e = std::strstr(g_err_message, "E10");
        return e ? uint32_t(std::strtoul(e + 1, nullptr, 10)) : 0;
    }
    void again() {
        TearDown();
        SetUp();
    }
    int count(const char* op, int32_t number) {
        int k = 0;
        for (const WindowCall& c : window_double_calls()) k += c.op == op && c.number == number;
        return k;
    }
};

TEST_F(WndCmd, CreatingASubWindow) {
    // Without a caption nothing is made.
    EXPECT_EQ(go("  window n=2, width=300\n"), 101320u);
    EXPECT_EQ(g_window_alive[2], -1);
    EXPECT_EQ(count("create", 2), 0);
    EXPECT_NE(std::strstr(g_err_message, "E101320 window"), nullptr);

    TearDown();
    SetUp();
    // An empty caption is one space; the size is 128 x 128 at (0, 0), shown.
    EXPECT_EQ(go("  window n=2, caption=\"\"\n"), 0u);
    ASSERT_EQ(g_window_alive[2], 1);
    const WindowRec* w = g_windows[2];
    EXPECT_STREQ(w->title, " ");
    EXPECT_EQ(w->width, 128);
    EXPECT_EQ(w->height, 128);
    EXPECT_EQ(w->x, 0);
    EXPECT_EQ(w->y, 0);
    EXPECT_EQ(w->shown, 1);
    EXPECT_EQ(count("show", 2), 1);

    TearDown();
    SetUp();
    // Client sizes given with the creation apply to the new window; logical sizes of 0
    // are not taken.
    EXPECT_EQ(go("  window n=3, caption=\"c\", width=0, height=100, cw=400\n"), 0u);
    ASSERT_EQ(g_window_alive[3], 1);
    EXPECT_EQ(g_windows[3]->width, 128);
    EXPECT_EQ(g_windows[3]->height, 100);
    int32_t cw = 0, ch = 0;
    window_double_client(3, &cw, &ch);
    EXPECT_EQ(cw, 400);
    EXPECT_EQ(ch, 312);  // 400 x 100 / 128
}

TEST_F(WndCmd, WhileMaximisedLogicalSizesAreIgnored) {
    g_view.maximized = 1;
    EXPECT_EQ(go("  window n=2, caption=\"m\", width=300, height=200\n"), 0u);
    EXPECT_EQ(g_windows[2]->width, 128);
    EXPECT_EQ(g_windows[2]->height, 128);
}

TEST_F(WndCmd, ShownAndHidden) {
    const struct {
        const char* body;
        int shows, hides;
        uint8_t shown;
    } cases[] = {
        {"  window n=1, shown=255\n", 0, 1, 255},                       // the low byte is -1: hidden
        {"  window n=1, shown=1\n", 0, 0, 1},                           // as it is: nothing
        {"  windowhide n=1\n  window n=1, shown=1\n", 0, 1, 1},          // hidden, the record still says 1
        {"  windowhide n=1\n  window n=1, shown=0\n  window n=1, shown=1\n", 1, 2, 1},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        g_windows[1]->shown = 1;
        EXPECT_EQ(go(c.body), 0u) << c.body;
        EXPECT_EQ(count("show", 1), c.shows) << c.body;
        EXPECT_EQ(count("hide", 1), c.hides) << c.body;
        EXPECT_EQ(g_windows[1]->shown, c.shown) << c.body;
        EXPECT_EQ(g_window_alive[1], 1) << "hiding never closes";
    }
    again();
    EXPECT_EQ(go("  windowhide n=0\n"), 101330u);
}

TEST_F(WndCmd, StackingAndCloseModes) {
    const struct {
        const char* body;
        uint32_t error;
        uint8_t close_mode0, close_mode1;
    } cases[] = {
        {"  window n=0, z=3\n", 101310, 1, 1},
        {"  window n=1, z=3\n", 0, 1, 1},
        {"  window n=0, close=3\n", 101310, 3, 1},  // stored, then refused
        {"  window n=1, close=3\n", 0, 1, 3},
        {"  window n=0, close=2\n  window n=1, close=2\n", 0, 2, 2},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(go(c.body), c.error) << c.body;
        EXPECT_EQ(g_windows[0]->close_mode, c.close_mode0) << c.body;
        EXPECT_EQ(g_windows[1]->close_mode, c.close_mode1) << c.body;
    }
    // Window 1 directly behind window 0, after leaving the top-most band.
    TearDown();
    SetUp();
    go("  window n=1, z=3\n");
    std::vector<WindowCall> z;
    for (const WindowCall& c : window_double_calls())
        if (c.op == "zorder") z.push_back(c);
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0].a, PLAT_Z_NOTOPMOST);
    EXPECT_EQ(z[1].a, PLAT_Z_BEHIND);
    EXPECT_EQ(z[1].number, 1);
    EXPECT_EQ(z[1].b, 0);
}

TEST_F(WndCmd, QueryTakesTheFirstSelectorInItsOrder) {
    g_monitor_index = 2;
    EXPECT_EQ(go("  window n=0, alpha=77\n  windowquery n=0, result=r[0], cwidth=1, alpha=1\n"
                 "  windowquery n=0, result=r[1], monitor=1, fs=1\n  windowquery n=0, result=r[2], monitor=1\n"
                 "  windowquery n=0, result=r[3], nothing=1, cheight=1\n"),
              0u);
    EXPECT_EQ(var_get_int(1500, 0), 77);
    EXPECT_EQ(var_get_int(1500, 1), 0);  // full screen is asked before the monitor
    EXPECT_EQ(var_get_int(1500, 2), 2);
    EXPECT_EQ(var_get_int(1500, 3), 48);

    TearDown();
    SetUp();
    EXPECT_EQ(go("  window n=1, caption=\"sub\"\n  windowquery n=1, result=t[0], caption=1\n", "str"), 0u);
    EXPECT_STREQ(var_get_string(1502, 0), "sub");
}

TEST_F(WndCmd, AMissingWindowAnswersEmptyValues) {
    EXPECT_EQ(go("  r[0] = 5\n  f[0] = 2.5\n  windowquery n=3, result=r[0], width=1\n"
                 "  windowquery n=3, result=f[0]\n"),
              0u);
    EXPECT_EQ(var_get_int(1500, 0), 0);
    EXPECT_EQ(var_get_fp(1501, 0), 0.0);
    TearDown();
    SetUp();
    EXPECT_EQ(go("  t[0] = \"x\"\n  windowquery n=2, result=t[0], exists=1\n", "str"), 0u);
    EXPECT_STREQ(var_get_string(1502, 0), "");
}

TEST_F(WndCmd, LongCaptionsAreCutAndBadNumbersRefused) {
    // A caption of 4,000 bytes, with a two-byte character across the buffer's end.
    std::string text(261, 'a');
    text += "\x82\xA0";
    text += std::string(4000 - text.size(), 'b');
    EXPECT_EQ(go("  window n=1, caption=\"" + text + "\"\n"), 0u);
    EXPECT_EQ(std::string(g_windows[1]->title), std::string(261, 'a'));
    int titles = 0;
    for (const WindowCall& c : window_double_calls())
        if (c.op == "title") {
            ++titles;
            EXPECT_EQ(c.text, std::string(261, 'a'));
        }
    EXPECT_EQ(titles, 1);

    TearDown();
    SetUp();
    EXPECT_NE(go("  window n=7, caption=\"x\"\n"), 0u);
    again();
    EXPECT_NE(go("  windowquery n=-1, result=r[0], exists=1\n"), 0u);
    again();
    EXPECT_NE(go("  windowhide n=9\n"), 0u);
}

TEST_F(WndCmd, FullScreenAndBackFromAScript) {
    window_double_displays({{0, 0, 1280, 720, {}}});
    g_desktop_w = 1280;
    g_desktop_h = 720;
    wnd_geom_startup(g_windows[0]);
    EXPECT_EQ(go("  window n=0, fs=1\n  windowquery n=0, result=r[0], fs=1\n  r[1] = dw[0]\n"
                 "  window n=0, fs=0\n  windowquery n=0, result=r[2], fs=1\n"),
              0u);
    EXPECT_EQ(var_get_int(1500, 0), 1);
    EXPECT_EQ(var_get_int(1500, 1), 1280);
    EXPECT_EQ(var_get_int(1500, 2), 0);
    EXPECT_EQ(g_view.w, 64);
    EXPECT_EQ(g_view.fullscreen_w, 64);
    std::vector<int32_t> states;
    for (const WindowCall& c : window_double_calls())
        if (c.op == "fullscreen") states.push_back(c.a);
    EXPECT_EQ(states, (std::vector<int32_t>{PLAT_FS_DESKTOP, PLAT_FS_OFF}));
    sys_reset_state();
}

// Moving window 0 onto another monitor changes the desktop the scripts read and the
// monitor the query answers.
TEST_F(WndCmd, MovingToAnotherMonitor) {
    window_double_displays({{0, 0, 1920, 1080, {}}, {1920, 0, 2560, 1440, {}}});
    window_double_set_display_of(0, 1);
    PlatMsg m{0, WM_MOVE, 0, plat_pack_xy(2000, 10)};
    wnd_proc(&m);
    EXPECT_EQ(go("  r[0] = dw[0]\n  r[1] = dh[0]\n  windowquery n=0, result=r[2], monitor=1\n"), 0u);
    EXPECT_EQ(var_get_int(1500, 0), 2560);
    EXPECT_EQ(var_get_int(1500, 1), 1440);
    EXPECT_EQ(var_get_int(1500, 2), 1);
    sys_reset_state();
}

TEST_F(WndCmd, MaximiseOnASubWindowLeavesTheMainWindowsState) {
    g_view.maximized = 1;
    g_restore_pending = 1;
    EXPECT_EQ(go("  window n=1, minimize=0\n"), 0u);
    EXPECT_EQ(g_view.maximized, 1);
    EXPECT_EQ(g_restore_pending, 1);
    g_view.maximized = 0;
    g_restore_pending = 0;
}

// The sizing-border switch: the style follows it, and the next size message moves the
// window by half the frame's change so the picture stays where it was on the screen.
TEST_F(WndCmd, TheSizingBorderSwitchKeepsTheClientInPlace) {
    auto last_style = [] {
        WindowCall last{};
        for (const WindowCall& c : window_double_calls())
            if (c.op == "style" && c.number == 0) last = c;
        return last;
    };
    auto styles = [this] { return count("style", 0); };
    window_double_frame(2, 20, 2, 2);
    plat_window()->set_position(g_windows[0]->hwnd, 100, 100);
    EXPECT_EQ(go("  window n=0, border=1\n"), 0u);
    EXPECT_EQ(g_sizing_border, 1);
    EXPECT_NE(g_windows[0]->style & WS_THICKFRAME, 0u);
    EXPECT_EQ(last_style().b, 1) << "resizable";
    EXPECT_EQ(g_frame_change_pending, 1);
    EXPECT_EQ(g_frame_extra_w, 4);
    EXPECT_EQ(g_frame_extra_h, 22);
    // The window system's thicker frame: 8 pixels more each way.
    window_double_frame(6, 24, 6, 6);
    PlatMsg size{0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(64, 48)};
    wnd_proc(&size);
    int32_t x = 0, y = 0;
    plat_window()->position(g_windows[0]->hwnd, &x, &y);
    EXPECT_EQ(x, 96);
    EXPECT_EQ(y, 96);
    EXPECT_EQ(g_frame_change_pending, 0);
    // The same value again changes nothing; 0 takes the border away.
    const int before = styles();
    EXPECT_EQ(go("  window n=0, border=1\n"), 0u);
    EXPECT_EQ(styles(), before);
    EXPECT_EQ(g_frame_change_pending, 0);
    EXPECT_EQ(go("  window n=0, border=0\n"), 0u);
    EXPECT_EQ(g_sizing_border, 0);
    EXPECT_EQ(g_windows[0]->style & WS_THICKFRAME, 0u);
    EXPECT_EQ(last_style().b, 0);
    // In full screen only the switch is kept, for the window that comes back.
    g_view.fullscreen = 1;
    g_frame_change_pending = 0;
    const int in_full = styles();
    EXPECT_EQ(go("  window n=0, border=1\n"), 0u);
    EXPECT_EQ(g_sizing_border, 1);
    EXPECT_EQ(styles(), in_full);
    EXPECT_EQ(g_frame_change_pending, 0);
    g_view.fullscreen = 0;
    window_double_frame(0, 0, 0, 0);
}

// The layer group a window shows: found, it becomes the window's picture, drawn whole
// at the next frame; one of size 0 shows its message and ends the program.
TEST_F(WndCmd, TheShownGroupAndOneOfSizeZero) {
    RecordingUiScope ui;
    g_layer_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_layer_root->is_group = 1;
    ASSERT_EQ(tree_new_attr(g_layer_root), 0);
    g_layer_cwd[0] = '\0';
    ObjNode* scene = tree_create(g_layer_root, "scene", 1, 1);
    ObjNode* empty = tree_create(g_layer_root, "empty", 2, 1);
    ASSERT_EQ(tree_new_attr(scene), 0);
    ASSERT_EQ(tree_new_attr(empty), 0);
    auto* a = static_cast<ObjAttr*>(scene->payload);
    a->width = 64;
    a->height = 48;
    static_cast<ObjAttr*>(empty->payload)->width = 0;

    EXPECT_EQ(go("  window n=1, root=\"scene\"\n"), 0u);
    EXPECT_EQ(g_windows[1]->root_node, scene);
    EXPECT_EQ(a->window_root, 1);
    EXPECT_EQ(a->full_present, 1);
    EXPECT_EQ(a->frame_rect[2], 63);
    EXPECT_EQ(a->frame_rect[3], 47);
    EXPECT_EQ(go("  window n=1, root=\"none\"\n"), 101250u);
    EXPECT_NE(g_quit.load(), 0) << "a missing group is fatal";

    EXPECT_EQ(go("  window n=1, root=\"empty\"\n  r[0] = 1\n"), 0u);
    EXPECT_EQ(g_windows[1]->root_node, nullptr);
    EXPECT_EQ(a->window_root, 0) << "the group shown before is let go";
    EXPECT_NE(g_quit.load(), 0);
    ASSERT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX).size(), 1u);
    EXPECT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX)[0].text, "サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。");
    EXPECT_EQ(var_get_int(1500, 0), 0) << "the run ended at the command";

    obj_delete_root(g_layer_root);
    g_layer_root = nullptr;
}

}  // namespace
