// The menu and tray commands from writer-built scripts: the order operators, the errors
// of a new item, the query order and the empty answers of a missing item, deleting a
// folder with everything under it, the popup request, the kept tray state, what the
// platform's tray is told, and hiding window 0 to an icon that nothing shows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/frame.h"
#include "core/menu.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/resources.h"
#include "platform/window_msg.h"
#include "script/menu.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/tray_double.h"
#include "tests/support/window_double.h"

namespace {

const char* const k_decls =
    "command 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
    "command 63 menupopup path:str show:num\n"
    "command 64 menudel path:str\n"
    "command 65 menuget out:num path:str text:num exists:num order:num visible:num enabled:num check:num id:num\n"
    "command 100 tray action:num tip:str layer:str menu:str\n"
    "command 105 window n:num caption:str alpha:num shown:num x:num y:num z:num width:num height:num cw:num "
    "ch:num fg:num maxbox:num fs:num minimize:num\n"
    "error 100260 \"E100260 %s %s\"\nerror 100240 \"E100240 %s\"\n"
    "int r[4] id 1500\nreal f[2] id 1501\nstr t[2] id 1502\n";

class MenuCmd : public FlowTest {
protected:
    std::unique_ptr<EngineWindowsScope> windows;
    TrayDoubleScope tray;
    void SetUp() override {
        FlowTest::SetUp();
        windows = std::make_unique<EngineWindowsScope>(1, 800, 600);
        g_tray = TrayState{};
        g_popup_request = PopupRequest{};
        // The menu tree as start-up makes it: root, group "M0" as the current folder.
        g_tree_payload_ops.menu_new = tree_attach_menu_item;
        make_root();
    }
    static void make_root() {
        g_menu_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        g_menu_root->is_group = 1;
        tree_attach_menu_item(tree_create(g_menu_root, "M0", 0, 1), "M0");
        std::snprintf(g_menu_cwd, sizeof g_menu_cwd, "M0");
    }
    void TearDown() override {
        menu_item_free_tree(g_menu_root);
        g_menu_root = nullptr;
        g_tree_payload_ops = g_tree_payload_defaults;
        for (int s = 0; s < MENU_SETS; ++s) wnd_menu_destroy(s);
        g_tray = TrayState{};
        g_popup_request = PopupRequest{};
        g_view.x = g_view.y = 0;
        windows.reset();
        FlowTest::TearDown();
    }
    // Runs the whole body as one game; the menu tree lives for the game.
    void go(const std::string& body) {
        menu_item_free_tree(g_menu_root);  // each game starts with an empty "M0"
        make_root();
        g_vm_last_error = 0;
        g_quit.store(0);
        err_reset_state();
        run_game(std::string(k_decls) + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
    static ObjNode* node(const char* path) { return tree_find(g_menu_root, path, 2); }
    static MenuItem* item(const char* path) {
        ObjNode* n = node(path);
        return n ? static_cast<MenuItem*>(n->payload) : nullptr;
    }
};

TEST_F(MenuCmd, OrderOperatorsAndNewItemErrors) {
    struct Case {
        const char* what;
        const char* make;   // run first (empty: the item does not exist)
        const char* order;  // the order argument given to an existing or new "M0/a"
        int64_t want;       // its priority afterwards
    } cases[] = {
        {"new with order 3", "", "order=3", 3},
        {"set", "order=5", "order=9", 9},
        {"add", "order=5", "order+=4", 9},
        {"subtract below 1 gives 1", "order=5", "order-=9", 1},
        {"multiply", "order=5", "order*=3", 15},
        {"multiply below 1 gives 1", "order=5", "order*=-2", 1},
        {"divide", "order=9", "order/=2", 4},
        {"divide by 0 keeps it", "order=9", "order/=0", 9},
        {"set may go below 1", "order=9", "order=-5", -5},
    };
    for (const Case& c : cases) {
        std::string body;
        if (*c.make) body += "  menuitem path=\"a\", text=\"A\", " + std::string(c.make) + "\n";
        body += "  menuitem path=\"a\", text=\"A\", " + std::string(c.order) + "\n";
        go(body);
        EXPECT_EQ(g_vm_last_error, 0u) << c.what;
        ASSERT_NE(node("M0/a"), nullptr) << c.what;
        EXPECT_EQ(node("M0/a")->priority, c.want) << c.what;
    }
    struct Err {
        const char* args;
        const char* want;
    } errors[] = {
        {"path=\"n\", order=-1, text=\"x\"", "E100240"},
        {"path=\"n\", text=\"x\"", "E100240"},
        {"path=\"n\", order=2", "E100260 menuitem M0/n"},  // the text is asked for first
        {"path=\"n\"", "E100260"},
    };
    for (const Err& e : errors) {
        go("  menuitem " + std::string(e.args) + "\n");
        EXPECT_NE(std::string(g_err_message).find(e.want), std::string::npos) << e.args << ": " << g_err_message;
        EXPECT_EQ(node("M0/n"), nullptr) << e.args;
    }
}

TEST_F(MenuCmd, FieldsTextAndQueries) {
    const std::string long_text(4000, 'x');
    go("  menuitem path=\"f/\", text=\"Folder\", order=1\n"
       "  menuitem path=\"f/i\", text=\"" + long_text + "\", order=7, visible=255, enabled=0, check=1, id=4294967297\n"
       "  menuget out=r[0], path=\"f/i\", exists=1, visible=1\n"  // existence wins over visible
       "  menuget out=r[1], path=\"f/i\", visible=1, order=1\n"   // visible before order
       "  menuget out=r[2], path=\"f/i\", order=1, check=1\n"
       "  menuget out=r[3], path=\"f/i\", id=1, text=1\n"
       "  menuget out=`t[0], path=\"f/i\", text=1\n"
       "  f[0] = 5\n  t[1] = \"old\"\n"
       "  menuget out=f[0], path=\"f/none\"\n"  // a missing item writes its empty value
       "  menuget out=`t[1], path=\"f/none\", text=1\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1500, 0), 1);
    EXPECT_EQ(var_get_int(1500, 1), -1);  // 255 read back sign-extended
    EXPECT_EQ(var_get_int(1500, 2), 7);
    EXPECT_EQ(var_get_int(1500, 3), 4294967297);
    EXPECT_EQ(std::string(var_get_string(1502, 0)), std::string(260, 'x'));  // cut to the item's buffer
    EXPECT_EQ(var_get_fp(1501, 0), 0.0);
    EXPECT_STREQ(var_get_string(1502, 1), "");
    ASSERT_NE(item("M0/f/i"), nullptr);
    EXPECT_EQ(item("M0/f/i")->enabled, 0);
    EXPECT_EQ(item("M0/f/i")->check_mark, 1);
}

TEST_F(MenuCmd, DeleteTakesAFolderWithEverythingUnderIt) {
    go("  menuitem path=\"f/\", text=\"F\", order=1\n"
       "  menuitem path=\"f/g/\", text=\"G\", order=1\n"
       "  menuitem path=\"f/g/x\", text=\"X\", order=1\n"
       "  menuitem path=\"f/y\", text=\"Y\", order=2\n"
       "  menuitem path=\"z\", text=\"Z\", order=2\n"
       "  menudel path=\"f/\"\n"
       "  menudel path=\"nothing\"\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(node("M0/f"), nullptr);
    ASSERT_NE(node("M0/z"), nullptr);
    EXPECT_EQ(g_menu_root->first_child->first_child, node("M0/z"));
}

TEST_F(MenuCmd, PopupIsRequestedAtTheCursorAndBuiltFromTheFolder) {
    // Letterboxed: the picture starts 240 pixels in; the request keeps the cursor's place.
    g_view.x = 240;
    input_double_set_cursor(0, 300, 50);
    go("  menuitem path=\"p/\", text=\"P\", order=1\n"
       "  menuitem path=\"p/go\", text=\"続ける\", order=1, id=11\n"
       "  menuitem path=\"p/end\", text=\"終了\", order=2, id=12, enabled=0\n"
       "  menupopup path=\"p/\", show=0\n");
    EXPECT_EQ(g_popup_request.set, 0);
    go("  menuitem path=\"p/\", text=\"P\", order=1\n"
       "  menuitem path=\"p/go\", text=\"続ける\", order=1, id=11\n"
       "  menuitem path=\"p/end\", text=\"終了\", order=2, id=12, enabled=0\n"
       "  menupopup path=\"p/\", show=1\n");
    EXPECT_EQ(g_popup_request.set, 1);
    EXPECT_EQ(g_popup_request.x, 300);
    EXPECT_EQ(g_popup_request.y, 50);
    const Menu* top = g_menu_sets[1][0];
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->count, 1);
    EXPECT_STREQ(top->entries[0].text, "MENUSET");
    const Menu* sub = top->entries[0].submenu;
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->count, 2);
    EXPECT_EQ(sub->entries[0].id, 11);
    EXPECT_EQ(sub->entries[1].id, 12);
    EXPECT_EQ(sub->entries[1].grey, 1);
}

TEST_F(MenuCmd, TrayStateIsKept) {
    go("  tray action=1, tip=\"tip\"\n");
    EXPECT_EQ(g_tray.shown, 1);
    EXPECT_EQ(g_tray.last_op, TRAY_ADDED);
    EXPECT_TRUE(g_tray.icon.empty());  // the program's icon
    go("  tray action=1\n");
    EXPECT_EQ(g_tray.last_op, TRAY_MODIFIED);
    EXPECT_EQ(g_tray.tip, "tip");
    // A missing layer ends the command before anything, the removal too.
    go("  tray action=0, layer=\"nolayer\"\n");
    EXPECT_EQ(g_tray.shown, 1);
    go("  tray action=0\n");
    EXPECT_EQ(g_tray.shown, 0);
    EXPECT_EQ(g_tray.last_op, TRAY_REMOVED);
    g_tray.last_op = TRAY_NONE;
    go("  tray action=0\n");
    EXPECT_EQ(g_tray.last_op, TRAY_NONE);  // nothing shown: nothing removed
}

// What the platform's tray is told, on the main thread: the icon of window 0 with id
// 123 and message WM_USER+10, the program's icon without a layer, the tip; a second show
// changes it; action 0 removes it once.
TEST_F(MenuCmd, TrayIconIsShownChangedAndRemovedThroughThePlatform) {
    go("  tray action=1, tip=\"tip\"\n  tray action=1, tip=\"two\"\n  tray action=0\n  tray action=0\n");
    const std::vector<TrayCall> calls = tray_double_calls();
    ASSERT_EQ(calls.size(), 3u);
    bool found = false;
    const auto program = plat_resource("ICON", 10001, &found);
    ASSERT_TRUE(found);
    const uint32_t first = uint32_t(program[0]) | uint32_t(program[1]) << 8 | uint32_t(program[2]) << 16 |
                           uint32_t(program[3]) << 24;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].op, "show");
        EXPECT_EQ(calls[i].window, 0);
        EXPECT_EQ(calls[i].id, 123);
        EXPECT_EQ(calls[i].message, WM_USER + 10);
        EXPECT_EQ(calls[i].width, PLAT_ICON_SIZE);
        EXPECT_EQ(calls[i].height, PLAT_ICON_SIZE);
        EXPECT_EQ(calls[i].first_pixel, first);
    }
    EXPECT_EQ(calls[0].tip, "tip");
    EXPECT_EQ(calls[1].tip, "two");
    EXPECT_EQ(calls[2].op, "remove");
    for (const TrayCall& c : calls) EXPECT_EQ(c.thread, std::this_thread::get_id());
}

// The icon's tip holds 63 bytes: a longer one is cut there, never inside a character.
TEST_F(MenuCmd, ALongTrayTipIsCutOnACharacterBoundary) {
    const struct {
        std::string tip, shown;
    } cases[] = {
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(63, 'a') + "b", std::string(63, 'a')},
        {std::string(62, 'a') + "あ", std::string(62, 'a')},  // its second byte would be the 64th
        {std::string(61, 'a') + "あb", std::string(61, 'a') + "\x82\xA0"},
    };
    for (const auto& c : cases) {
        tray_double_install();
        go("  tray action=1, tip=\"" + c.tip + "\"\n");
        const std::vector<TrayCall> calls = tray_double_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tip, c.shown) << c.tip;
        g_tray = TrayState{};
    }
}

// Hiding window 0 while its tray icon shows, where nothing on the desktop holds the
// icon: minimised instead and still drawn. With a host, or without an icon, or for
// another window, the hide is the hide it always was.
TEST_F(MenuCmd, HidingWindow0ToAnIconNothingHoldsMinimisesItInstead) {
    const struct Case {
        const char* what;
        const char* steps;
        bool host;
        int32_t window;
        bool hidden;
    } cases[] = {
        {"no host", "  tray action=1\n  window n=0, shown=0\n", false, 0, false},
        {"no host, minimise and hide", "  tray action=1\n  window n=0, minimize=2\n", false, 0, false},
        {"a host", "  tray action=1\n  window n=0, shown=0\n", true, 0, true},
        {"a host, minimise and hide", "  tray action=1\n  window n=0, minimize=2\n", true, 0, true},
        {"no icon", "  window n=0, shown=0\n", false, 0, true},
        {"icon removed", "  tray action=1\n  tray action=0\n  window n=0, shown=0\n", false, 0, true},
        {"another window", "  tray action=1\n  window n=1, shown=0\n", false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.reset();
        windows = std::make_unique<EngineWindowsScope>(2, 800, 600);
        tray_double_install();
        tray_double_set_host(c.host);
        g_windows[0]->shown = g_windows[1]->shown = 1;
        go(c.steps);
        const std::vector<WindowCall> calls = window_double_calls();
        const auto count = [&](const char* op, int32_t command) {
            return std::count_if(calls.begin(), calls.end(), [&](const WindowCall& k) {
                return k.op == op && k.number == c.window && (command < 0 || k.command == command);
            });
        };
        EXPECT_EQ(count("hide", -1), c.hidden ? 1 : 0);
        if (!c.hidden) {
            EXPECT_GE(count("command", PLAT_WIN_MINIMIZE), 1);
            EXPECT_EQ(g_windows[c.window]->shown, 1) << "still drawn";
        }
        g_tray = TrayState{};
    }
}

TEST_F(MenuCmd, TrayClickInLetterboxedFullScreenPopsUpAtTheCursor) {
    g_view.x = 240;
    input_double_set_cursor(0, 500, 40);
    g_tray.shown = 1;
    window_double_inject(PlatMsg{0, WM_TRAY_ICON, 123, WM_RBUTTONUP});
    windows->dispatch_all();
    EXPECT_EQ(g_popup_request.set, 2);
    EXPECT_EQ(g_popup_request.x, 500);
    EXPECT_EQ(g_popup_request.y, 40);
}

}  // namespace
