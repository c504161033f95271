/*
 * Drives the window procedure with hand-made messages against a window double, then checks the
 * script event globals, the window records and the calls asked of the window system. A test opens
 * an EngineWindowsScope, sends its message straight to wnd_proc and reads the globals and the
 * double's call log; messages that must pass through the queue are followed by dispatch_all().
 * Table tests that count calls open the scope inside the loop, so each row starts from new windows
 * and a log of its own. The creation tests pass 0 to the scope and make the window themselves,
 * after setting the project switches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/app_wiring.h"
#include "core/cfg.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/input.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "platform/frame_gate.h"
#include "platform/window.h"
#include "platform/window_drop.h"
#include "platform/window_msg.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/window_double.h"

namespace {

// Counts over a snapshot of the double's whole log, including what opening the windows put there,
// so a caller interested in one message may have to subtract an earlier count. A negative command
// switches the command filter off and matches on operation and window number alone.
long count_calls(const char* op, int32_t number, int32_t command = -1) {
    auto calls = window_double_calls();
    return std::count_if(calls.begin(), calls.end(), [&](const WindowCall& c) {
        return c.op == op && c.number == number && (command < 0 || c.command == command);
    });
}

// Runs the handler before returning, without the queue. Only what the handler itself posts, such
// as the quit message, still needs dispatch_all() afterwards.
void send(int32_t window, uint32_t code, int64_t wparam = 0, int64_t lparam = 0) {
    PlatMsg m{window, code, wparam, lparam};
    wnd_proc(&m);
}

// ---- Closing -------------------------------------------------------------------------

TEST(WndClose, CloseCommandFollowsTheCloseModeAndTheAnswer) {
    // The rows spell out the close modes: 0 keeps the window and tells the script, 1 asks the
    // player, 2 closes and quits without asking, 3 closes without quitting. Quitting does not
    // depend on the window number: window 1 ends the program too in modes 1 and 2.
    struct Case {
        int32_t window;
        uint8_t mode;
        int answer;  // what the player answers; 0: no box expected
        bool closes, quits, script_told;
    } cases[] = {
        {0, 0, 0, false, false, true},
        {0, 1, PLAT_UI_ANSWER_NO, false, false, false},
        {0, 1, PLAT_UI_ANSWER_YES, true, true, false},
        {0, 2, 0, true, true, false},
        {1, 1, PLAT_UI_ANSWER_YES, true, true, false},
        {1, 2, 0, true, true, false},
        {1, 3, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window << " mode " << int(c.mode) << " answer " << c.answer);
        EngineWindowsScope windows;
        RecordingUiScope ui;
        // The answer has to be queued before the message goes out, because the box opens and is
        // answered inside wnd_proc.
        if (c.answer) ui.ui().answers.push_back(c.answer);
        WindowRec* w = g_windows[c.window];
        w->close_mode = c.mode;
        // Set by hand so that the zeros expected after a close show that closing cleared them.
        w->active = 1;
        w->shown = 1;

        send(c.window, WM_SYSCOMMAND, SC_CLOSE);

        auto boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
        ASSERT_EQ(boxes.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(boxes[0].text, "終了します。よろしいですか？");
            EXPECT_EQ(boxes[0].caption, "game");
            EXPECT_EQ(boxes[0].buttons, PLAT_UI_YES_NO);
            EXPECT_EQ(boxes[0].icon, PLAT_UI_ICON_INFORMATION);
            EXPECT_EQ(ui.ui().calls_of(UI_SHOW_CURSOR).size(), 1u) << "the cursor is shown for the box";
        }
        EXPECT_EQ(g_quit_confirm_open.load(), 0) << "frame steps go on after the box";
        // A closed window is marked -1, an open one 1. The record itself outlives the window,
        // which is why w can still be read below.
        EXPECT_EQ(g_window_alive[c.window], c.closes ? -1 : 1);
        EXPECT_EQ(count_calls("destroy", c.window), c.closes ? 1 : 0);
        if (c.closes) {
            EXPECT_EQ(w->hwnd, nullptr);
            EXPECT_EQ(w->active, 0) << "a closed window is not active";
            EXPECT_EQ(w->shown, 0);
        } else {
            EXPECT_NE(w->hwnd, nullptr);
        }
        EXPECT_EQ(g_quit.load(), c.quits ? 1 : 0);
        EXPECT_EQ(g_evt_close, c.script_told ? 1 : 0);
        EXPECT_EQ(windows.dispatch_all(), c.quits ? 1 : 0) << "the quit message ends the loop";
        // There are two windows here, so 1 - number names the other one: 0 gives 1 and 1 gives 0.
        EXPECT_EQ(g_window_alive[1 - c.window], 1) << "the other window stays";
    }
}

TEST(WndClose, AClosedWindowIsNeverReachedAgain) {
    EngineWindowsScope windows;
    send(1, WM_CLOSE);
    // Whatever still arrives for it is dropped, and nothing reaches the gone handle.
    wnd_show(1, 1);
    // On an open window 1 this would set g_evt_minimize to 2, so the 0 checked at the end shows
    // the message was dropped before the script event, not just before the window call.
    send(1, WM_SYSCOMMAND, SC_MINIMIZE);
    send(1, WM_CLOSE);
    EXPECT_EQ(count_calls("destroy", 1), 1);
    EXPECT_EQ(count_calls("show", 1), 0);
    EXPECT_EQ(count_calls("command", 1), 0);
    EXPECT_EQ(g_evt_minimize, 0);
}

// ---- System commands and the script events ----------------------------------------------

TEST(WndProc, SystemCommandsReachTheScriptsAndTheWindow) {
    // The minimise and maximise events hold the window number plus one, so window 0 gives 1,
    // window 1 gives 2, and 0 is left to mean that nothing happened. They are set even when the
    // game refuses the command; the can flag decides only what is asked of the window.
    struct Case {
        const char* what;
        int32_t window;
        int64_t command;
        uint8_t can;  // can_minimize / can_maximize for the command's kind
        int32_t evt_min, evt_max;
        int64_t menu_event;
        int32_t carried_out;  // the PlatWindowCommand asked of the window, -1 none
        bool minimised = false;  // the window manager has minimised the window already
        int64_t lparam = 0;      // SC_REPORTED: the window manager reports it done
        bool maximised = false;  // the window manager has maximised the window already
    } cases[] = {
        {"default size", 0, WND_CMD_DEFAULT_SIZE, 1, 0, 0, WND_CMD_DEFAULT_SIZE, -1},
        {"minimise", 1, SC_MINIMIZE, 1, 2, 0, 0, PLAT_WIN_MINIMIZE},
        {"minimise refused", 1, SC_MINIMIZE, 0, 2, 0, 0, -1},
        {"minimised by the window manager", 0, SC_MINIMIZE, 1, 1, 0, 0, PLAT_WIN_MINIMIZE, true},
        {"forbidden minimise undone", 0, SC_MINIMIZE, 0, 1, 0, 0, PLAT_WIN_RESTORE, true},
        {"maximise", 0, SC_MAXIMIZE, 1, 0, 1, 0, PLAT_WIN_MAXIMIZE},
        {"maximise, low bits ignored", 0, SC_MAXIMIZE | 2, 1, 0, 1, 0, PLAT_WIN_MAXIMIZE},
        {"maximise refused", 1, SC_MAXIMIZE, 0, 0, 2, 0, -1},
        // The window manager maximises before it tells: a maximise the game forbids is
        // undone, and told to the script all the same.
        {"forbidden maximise undone", 0, SC_MAXIMIZE, 0, 0, 1, 0, PLAT_WIN_RESTORE, false, 0, true},
        {"forbidden maximise of a sub-window undone", 1, SC_MAXIMIZE, 0, 0, 2, 0, PLAT_WIN_RESTORE, false, 0, true},
        {"forbidden maximise reported done", 0, SC_MAXIMIZE, 0, 0, 1, 0, PLAT_WIN_RESTORE, false, SC_REPORTED, true},
        {"restore", 0, SC_RESTORE, 1, 0, 0, 0, PLAT_WIN_RESTORE},
        // Reported done: not carried out again, which would undo what came since (the
        // player's restore after a minimise); what the game forbids is still undone.
        {"minimise reported done", 0, SC_MINIMIZE, 1, 1, 0, 0, -1, true, SC_REPORTED},
        {"forbidden minimise reported done", 0, SC_MINIMIZE, 0, 1, 0, 0, PLAT_WIN_RESTORE, true, SC_REPORTED},
        {"maximise reported done", 0, SC_MAXIMIZE, 1, 0, 1, 0, -1, false, SC_REPORTED},
        {"restore reported done", 0, SC_RESTORE, 1, 0, 0, 0, -1, false, SC_REPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWindowsScope windows;
        WindowRec* w = g_windows[c.window];
        w->can_minimize = w->can_maximize = c.can;
        // The window's state must be in place before the message, since it decides what a refusal
        // means. A forbidden minimise of a window that is still up asks for nothing, while the
        // same command on a window already minimised has to ask for a restore.
        window_double_set_minimized(c.window, c.minimised);
        window_double_set_maximized(c.window, c.maximised);
        send(c.window, WM_SYSCOMMAND, c.command, c.lparam);
        EXPECT_EQ(g_evt_minimize, c.evt_min);
        EXPECT_EQ(g_evt_maximize, c.evt_max);
        EXPECT_EQ(g_menu_event, c.menu_event);
        auto calls = window_double_calls();
        long commands = std::count_if(calls.begin(), calls.end(), [](const WindowCall& k) { return k.op == "command"; });
        // First the commands to all windows together, then the one expected: a stray second
        // command, or the right command sent to the wrong window, fails one of the two checks.
        EXPECT_EQ(commands, c.carried_out < 0 ? 0 : 1);
        if (c.carried_out >= 0) {
            EXPECT_EQ(count_calls("command", c.window, c.carried_out), 1);
        }
    }
}

TEST(WndProc, MaximiseAndRestoreKeepTheSizingBorderWordAndState) {
    EngineWindowsScope windows;
    WindowRec* w = g_windows[0];
    ASSERT_EQ(w->style & WS_THICKFRAME, 0u);
    send(0, WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_EQ(g_view.maximized, 1);
    EXPECT_NE(w->style & WS_THICKFRAME, 0u) << "a maximised window gets a sizing border";
    send(0, WM_SYSCOMMAND, SC_RESTORE);
    // The restore is only asked for at this point. The pending mark stays until a size message
    // settles it, while the sizing border is already gone.
    EXPECT_EQ(g_restore_pending, 1);
    EXPECT_EQ(w->style & WS_THICKFRAME, 0u);
    // The restored size arrives: the restore is over, and a client of another shape is
    // brought back to the game's aspect, the picture filling it.
    send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(100, 80));
    EXPECT_EQ(g_restore_pending, 0);
    EXPECT_EQ(g_view.maximized, 0);
    auto calls = window_double_calls();
    auto size = std::find_if(calls.begin(), calls.end(), [](const WindowCall& k) { return k.op == "size"; });
    ASSERT_NE(size, calls.end());
    // The width is kept and the height follows the 4:3 shape: 100 x 80 becomes 100 x 75, because
    // 100 * 3 / 4 is 75. The view takes the same size, so no bars are left.
    EXPECT_EQ(size->width, 100);
    EXPECT_EQ(size->height, 75);
    EXPECT_EQ(g_view.w, 100);
    EXPECT_EQ(g_view.h, 75);
}

// A window manager reports a size after the engine has asked for the next state: the
// maximised size, reported once the engine asked for the restore, settles the restore
// with the size the window had before the maximise and is not taken for the player's
// resize, which would bring the maximised size to the game's aspect.
TEST(WndProc, TheMaximisedSizeReportedAfterTheRestoreIsNoResize) {
    EngineWindowsScope windows;
    WindowRec* w = g_windows[0];
    // Read before the maximise, because this is the size the restore has to bring back.
    int32_t before_w = 0, before_h = 0;
    ASSERT_EQ(plat_window()->client_size(w->hwnd, &before_w, &before_h), 0);
    send(0, WM_SYSCOMMAND, SC_MAXIMIZE);
    // Changes the double's client size first and reports it afterwards, the order in which a
    // window manager works.
    plat_window()->set_client_size(w->hwnd, 1280, 701);  // the window manager maximised it
    send(0, WM_SIZE, SIZE_MAXIMIZED, plat_pack_xy(1280, 701));
    send(0, WM_SYSCOMMAND, SC_RESTORE);
    // The message says restored but still carries the maximised size. Taken at its word, it would
    // leave the window near 1280 x 701 instead of the size noted at the start.
    send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(1280, 701));
    EXPECT_EQ(g_view.maximized, 0);
    int32_t cw = 0, ch = 0;
    ASSERT_EQ(plat_window()->client_size(w->hwnd, &cw, &ch), 0);
    EXPECT_EQ(cw, before_w);
    EXPECT_EQ(ch, before_h);
    EXPECT_EQ(g_view.w, before_w);
    EXPECT_EQ(g_view.h, before_h);
}

// The restore after a maximise rebuilds the device only for presentation, whose targets
// follow the window; the maximise itself asks with either kind on.
TEST(WndProc, RestoreAfterMaximiseAsksForARebuildOnlyWithDevicePresentation) {
    // Static, so that the hook below can count without capturing anything.
    static int asked;
    const struct {
        const char* what;
        uint8_t draw, present;
        int asked_at_restore;
    } cases[] = {
        {"device drawing", 1, 0, 0},
        {"device presentation", 0, 1, 1},
        {"both", 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWindowsScope windows;
        auto saved = g_wnd_hooks.d3d_reset_request;
        g_wnd_hooks.d3d_reset_request = [](uint8_t) { ++asked; };
        g_gpu_draw = c.draw;
        g_gpu_present = c.present;
        asked = 0;
        send(0, WM_SYSCOMMAND, SC_MAXIMIZE);
        EXPECT_EQ(asked, 1);
        send(0, WM_SYSCOMMAND, SC_RESTORE);
        // Cleared after the restore command, so that the last check counts just what the size
        // message asks for. That message is where the restore is settled, and with device drawing
        // alone it must ask for nothing.
        asked = 0;
        send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(100, 80));
        EXPECT_EQ(g_restore_pending, 0);
        EXPECT_EQ(asked, c.asked_at_restore);
        // The switches and the hook are put back inside the row. The checks above are EXPECTs,
        // which do not leave the loop, so a failed row still gets here.
        g_gpu_draw = g_gpu_present = 0;
        g_wnd_hooks.d3d_reset_request = saved;
    }
}

TEST(WndProc, InputMessagesSetTheEventsAndHandOverBytes) {
    EngineWindowsScope windows;
    send(0, WM_KEYDOWN, 0x41);
    EXPECT_EQ(g_evt_key, 0x41);
    // Either key would overwrite the 0x41 left by the ordinary key press if system keys were
    // counted.
    for (int64_t vk : {VK_F10, VK_MENU}) send(0, WM_SYSKEYDOWN, vk);
    EXPECT_EQ(g_evt_key, 0x41) << "system keys are no key presses for the scripts";
    // Left is 1, right 2 and middle 4, and a touch counts as the left button. The touch row also
    // starts the countdown checked after the loop.
    const struct {
        uint32_t code;
        int32_t button;
    } buttons[] = {{WM_RBUTTONDOWN, 2}, {WM_MBUTTONDOWN, 4}, {WM_LBUTTONDOWN, 1}, {WM_TOUCH, 1}};
    for (const auto& b : buttons) {
        g_evt_mouse_button = 0;
        send(0, b.code);
        EXPECT_EQ(g_evt_mouse_button, b.button) << b.code;
    }
    EXPECT_EQ(g_touch_countdown, 2);
    // The wheel distance is a signed 16-bit value in the high word: -240 is stored as 0xFF10,
    // giving a wparam of 0xFF100000. The handler has to extend the sign, or it would read 65296.
    send(0, WM_MOUSEWHEEL, static_cast<int64_t>(static_cast<uint16_t>(-240)) << 16);
    EXPECT_EQ(g_wheel_delta.load(), -240);
    send(0, WM_MOUSEMOVE, 0, plat_pack_xy(3, 4));
    EXPECT_EQ(g_mouse_moved.load(), 0x80);
    // The high word, 3 here, must not end up in the event: 0x30005 gives 5.
    send(1, WM_COMMAND, 0x30005);
    EXPECT_EQ(g_menu_event, 5) << "the command id is the low word";
}

// A click on the tray icon brings window 0 back to the front: shown again when the game
// hid it to the icon, restored when minimised, raised; the menu clicks ask for the tray
// menu as well. Other messages of the icon, and other icons, change nothing.
TEST(WndProc, ATrayIconClickBringsWindow0Back) {
    const struct Case {
        const char* what;
        int64_t icon, mouse;
        bool minimised;
        bool back, menu;
    } cases[] = {
        {"left press", WND_TRAY_ICON_ID, WM_LBUTTONDOWN, false, true, false},
        {"left press, minimised", WND_TRAY_ICON_ID, WM_LBUTTONDOWN, true, true, false},
        {"double click, minimised", WND_TRAY_ICON_ID, WM_LBUTTONDBLCLK, true, true, true},
        {"right release", WND_TRAY_ICON_ID, WM_RBUTTONUP, false, true, true},
        {"right press", WND_TRAY_ICON_ID, WM_RBUTTONDOWN, false, false, false},
        {"left release", WND_TRAY_ICON_ID, WM_LBUTTONUP, false, false, false},
        {"another icon", WND_TRAY_ICON_ID + 1, WM_RBUTTONUP, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWindowsScope windows;
        // Stands for a window hidden to the icon. The flag has to be set again by the click as
        // well as the window shown, which is why both are checked.
        g_windows[0]->shown = 0;
        window_double_set_minimized(0, c.minimised);
        // The popup request is a global that outlasts the row, so it is cleared before the click
        // and again after the check.
        g_popup_request = PopupRequest{};
        // Opening the windows may already have logged a show, so only the difference after the
        // click counts.
        const long shows = count_calls("show", 0);
        send(0, WM_TRAY_ICON, c.icon, c.mouse);
        EXPECT_EQ(count_calls("show", 0) - shows, c.back ? 1 : 0);
        EXPECT_EQ(g_windows[0]->shown, c.back ? 1 : 0) << "a later hide must hide it again";
        EXPECT_EQ(count_calls("command", 0, PLAT_WIN_RESTORE), c.back && c.minimised ? 1 : 0);
        EXPECT_EQ(count_calls("command", 0, PLAT_WIN_RAISE), c.back ? 1 : 0);
        EXPECT_EQ(g_popup_request.set, c.menu ? 2 : 0);
        g_popup_request = PopupRequest{};
    }
}

// The script is told only when the setting is on and the view is not maximised, one of the four
// combinations. The event value is 2 because the click goes to window 1 and events hold the number
// plus one.
TEST(WndProc, CaptionDoubleClickGoesToTheScriptsWhenTheSettingsSaySo) {
    for (uint8_t setting : {0, 1}) {
        for (uint8_t maximised : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "setting " << int(setting) << " maximised " << int(maximised));
            EngineWindowsScope windows;
            g_cfg.caption_dblclick_to_script = setting;
            g_view.maximized = maximised;
            send(1, WM_NCLBUTTONDBLCLK, HTCAPTION);
            EXPECT_EQ(g_evt_caption_dblclk, setting && !maximised ? 2 : 0);
            EXPECT_EQ(count_calls("command", 1), 0) << "never maximises";
        }
    }
    g_cfg.caption_dblclick_to_script = 0;
}

// ---- Dropped files ---------------------------------------------------------------------

std::string engine_path(std::string real) {
    for (char& c : real)
        if (c == '/') c = '\\';
    return real;
}

// Three kinds of name are dropped at once: a folder, a file and a path that does not exist. The
// missing path gets the closing backslash as well, so only a file that is found goes without one.
TEST(WndDrop, DroppedNamesBecomeTheListAndFoldersEndInABackslash) {
    EngineWindowsScope windows;
    TempDir dir;
    dir.write("sub/x.txt", "x");
    const std::string file = dir.write("a.txt", "a");
    const int64_t drop = plat_drop_make({dir.join("sub"), file, dir.join("gone")});
    window_double_inject(PlatMsg{0, WM_DROPFILES, drop, 0});
    windows.dispatch_all();

    ASSERT_EQ(g_drop_count, 3);
    char name[WND_DROP_NAME_BYTES];
    const std::string want[] = {engine_path(dir.join("sub")) + "\\", engine_path(file),
                                engine_path(dir.join("gone")) + "\\"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(wnd_drop_name(i, name, sizeof name));
        EXPECT_EQ(std::string(name), want[i]) << i;
    }
    // Valid indices run from 0 to count - 1. With three names both 3 and -1 are refused, and the
    // function returns false instead of a name.
    EXPECT_FALSE(wnd_drop_name(3, name, sizeof name));
    EXPECT_FALSE(wnd_drop_name(-1, name, sizeof name));
    // A count of -1 marks a handle that has been released, so the handler must finish the drop
    // after copying the names out of it.
    EXPECT_EQ(plat_drop_count(drop), -1) << "the drop is finished";

    // The next drop replaces the list.
    window_double_inject(PlatMsg{1, WM_DROPFILES, plat_drop_make({file}), 0});
    // This drop went to window 1 and the first to window 0, yet the count falls from 3 to 1: both
    // windows fill the same list.
    windows.dispatch_all();
    ASSERT_EQ(g_drop_count, 1);
    ASSERT_TRUE(wnd_drop_name(0, name, sizeof name));
    EXPECT_EQ(std::string(name), engine_path(file));
}

TEST(WndDrop, LongNamesAreCutAndADropForAGoneWindowIsLetGo) {
    EngineWindowsScope windows;
    const std::string long_name = "/" + std::string(700, 'n');
    const int64_t drop = plat_drop_make({long_name});
    send(0, WM_DROPFILES, drop);
    // Ten bytes more than a stored name can take, so the cut measured below comes from the list
    // and not from the size of this buffer.
    char name[WND_DROP_NAME_BYTES + 10];
    ASSERT_TRUE(wnd_drop_name(0, name, sizeof name));
    EXPECT_EQ(std::strlen(name), size_t(WND_DROP_NAME_BYTES - 1));

    send(1, WM_CLOSE);
    const int64_t late = plat_drop_make({long_name});
    // The handle must be released even though its window is gone, or nobody else would do it. The
    // names are not taken, so the list keeps its single entry from before.
    send(1, WM_DROPFILES, late);
    EXPECT_EQ(plat_drop_count(late), -1);
    EXPECT_EQ(g_drop_count, 1) << "the list is untouched";
}

// ---- Drag by a layer -----------------------------------------------------------------------

// A small layer tree: group "g" at (10, 5) holding the 4 x 4 drag layer "d" at (2, 3),
// coloured everywhere but its top-left pixel.
struct DragTree {
    // The saved values are member initialisers and so are read before the constructor body
    // replaces the root and the payload operations.
    ObjNode* saved_root = g_layer_root;
    TreePayloadOps saved_ops = g_tree_payload_ops;
    ObjNode* root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    ObjNode* group = nullptr;
    ObjNode* leaf = nullptr;
    // The attributes belong to this fixture and not to the nodes that point at them: they are
    // allocated here and released by the destructor, even when the leaf node has been freed
    // earlier.
    ObjAttr* group_attr = static_cast<ObjAttr*>(std::calloc(1, sizeof(ObjAttr)));
    ObjAttr* leaf_attr = static_cast<ObjAttr*>(std::calloc(1, sizeof(ObjAttr)));
    uint8_t pixels[4 * 4 * 4 + 32] = {};

    DragTree() {
        g_layer_root = root;
        group = tree_create(root, "g", 0, 1);
        leaf = tree_create(group, "d", 0, 0);
        group->payload = group_attr;
        leaf->payload = leaf_attr;
        group_attr->x = 10;
        group_attr->y = 5;
        leaf_attr->x = 2;
        leaf_attr->y = 3;
        leaf_attr->width = leaf_attr->alloc_width = 4;
        leaf_attr->height = leaf_attr->alloc_height = 4;
        std::memset(pixels, 0x40, sizeof pixels);
        std::memset(pixels, 0, 4);  // (0, 0): black, alpha aside
        // Full alpha on the black pixel makes it opaque, so the click test has to look at the
        // colour bytes and ignore alpha to let this pixel through.
        pixels[3] = 0xFF;
        leaf_attr->pixels = pixels;
        wnd_drag_layer_set(leaf);
        app_wire_layer_payloads();  // the layer test the program installs
    }
    // Unlinked before it is freed, so the tree holds no pointer to a dead node. Clearing leaf
    // keeps the destructor from freeing it twice.
    void free_leaf() {
        tree_unlink(leaf);
        tree_free_node(leaf);
        leaf = nullptr;
    }
    // The earlier payload operations go back first, so the nodes left are freed under them. Then
    // the nodes go from the leaf up to the root, and the old root is put back last.
    ~DragTree() {
        g_tree_payload_ops = saved_ops;
        if (leaf) free_leaf();
        tree_unlink(group);
        tree_free_node(group);
        tree_free_node(root);
        std::free(group_attr);
        std::free(leaf_attr);
        g_layer_root = saved_root;
    }
};

TEST(WndDrag, AClickOnAColouredPixelDragsTheWindowByItsCaption) {
    // The layer starts at (10 + 2, 5 + 3) = (12, 8) and is 4 x 4, so it covers x 12 to 15 and y 8
    // to 11. The clicks probe both sides of those edges: (15, 11) still drags, while x = 16 and y
    // = 12 are one too far.
    const struct {
        int32_t x, y;
        bool drags;
    } clicks[] = {
        {13, 9, true},    // layer pixel (1, 1)
        {15, 11, true},   // its last pixel
        {12, 8, false},   // the black pixel
        {11, 9, false},   // left of the layer
        {16, 9, false},   // right of it
        {13, 12, false},  // below it
        {-1, 9, false},   // outside the picture
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EngineWindowsScope windows;
        DragTree tree;
        send(0, WM_LBUTTONDOWN, 0, plat_pack_xy(c.x, c.y));
        EXPECT_EQ(g_drag_request.load(), c.drags ? 1 : 0);
        // The click only raises the request. The update takes it and clears it, and the drag
        // command reaches the window once the queue has been dispatched.
        input_update();
        EXPECT_EQ(g_drag_request.load(), 0) << "taken by the update";
        windows.dispatch_all();
        EXPECT_EQ(count_calls("command", 0, PLAT_WIN_BEGIN_DRAG), c.drags ? 1 : 0);
    }
}

TEST(WndDrag, AFreedDragLayerIsNeverRead) {
    EngineWindowsScope windows;
    DragTree tree;
    // The window code still holds the old pointer. It may compare it with the nodes of the tree
    // but must not follow it; the click at (13, 9) would drag if the layer were still there.
    tree.free_leaf();  // freed without telling the window code
    send(0, WM_LBUTTONDOWN, 0, plat_pack_xy(13, 9));
    EXPECT_EQ(g_drag_request.load(), 0);
    EXPECT_NE(wnd_drag_layer(), nullptr) << "still set, but not found in the tree";

    // A null argument clears whatever layer is set, while a node clears the setting only when it
    // is the drag layer itself.
    wnd_drag_layer_forget(nullptr);
    EXPECT_EQ(wnd_drag_layer(), nullptr);
}

TEST(WndDrag, ForgettingAnotherLayerKeepsTheDragLayer) {
    EngineWindowsScope windows;
    DragTree tree;
    wnd_drag_layer_forget(tree.group);
    send(0, WM_LBUTTONDOWN, 0, plat_pack_xy(13, 9));
    EXPECT_EQ(g_drag_request.load(), 1);
    wnd_drag_layer_forget(tree.leaf);
    // No update has run to take the first click's request, so it is cleared by hand; otherwise the
    // last check would read the old 1.
    g_drag_request.store(0);
    send(0, WM_LBUTTONDOWN, 0, plat_pack_xy(13, 9));
    EXPECT_EQ(g_drag_request.load(), 0);
}

// ---- The frame thread ---------------------------------------------------------------------

TEST(WndProc, TheFrameThreadRunsWithoutAnyWindowMessage) {
    // Headless, no first message may ever come; the frame thread must not wait for one.
    EngineWindowsScope windows;
    std::atomic<bool> ran{false};
    std::thread frame([&] {
        plat_gate_frame_enter();
        ran = true;
        plat_gate_frame_leave();
    });
    wait_until([&] { return ran.load(); });
    // Read before the gate is withdrawn, since a thread let through late would set the flag and
    // hide the failure. The withdrawal is there so that join() can return even when the thread was
    // stuck at the gate.
    const bool in_time = ran.load();
    if (!in_time) plat_gate_main_withdraw();
    frame.join();
    EXPECT_TRUE(in_time);
}

// ---- Creation ---------------------------------------------------------------------------------

TEST(WndCreate, StyleWordsAndPlacementFollowTheProjectSwitches) {
    // The switches do not reach both windows alike. The sizing border and the borderless style of
    // mode 0 apply to window 0, while window 1 keeps the same style word in both of its rows.
    // Window 1 is centred in mode 0 but placed at the origin in mode 1.
    struct Case {
        uint8_t style_mode, sizing_border, saver;
        int32_t number;
        uint32_t style, ex_style;
        bool borderless, resizable, on_top, skip_taskbar, centred;
    } cases[] = {
        {1, 0, 0, 0, 0x02CB0000, 0, false, false, false, false, true},
        {1, 1, 0, 0, 0x02CB0000 | WS_THICKFRAME, 0, false, true, false, false, true},
        {1, 1, 0, 1, 0x02CB0000, 0, false, false, false, false, false},
        {1, 0, 1, 0, 0x02CB0000, WS_EX_TOPMOST, false, false, true, false, true},
        {0, 0, 0, 0, 0x82000000, WS_EX_TOOLWINDOW, true, false, false, true, true},
        {0, 1, 0, 1, 0x02CB0000, 0, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.style_mode) << " border " << int(c.sizing_border)
                                        << " saver " << int(c.saver) << " window " << c.number);
        // No window is opened by the scope, because the switches below have to be set before the
        // record is initialised and the window created.
        EngineWindowsScope windows(0);
        window_double_usable_area(100, 50, 800, 600);
        g_window_style_mode = c.style_mode;
        g_sizing_border = c.sizing_border;
        g_saver_build = c.saver;
        WindowRec* w = g_windows[c.number];
        w->width = 200;
        w->height = 100;
        wnd_record_init(w, "t");
        ASSERT_EQ(wnd_create(w, "t"), 1);
        EXPECT_EQ(w->style, c.style);
        EXPECT_EQ(w->ex_style, c.ex_style);
        auto calls = window_double_calls();
        auto made = std::find_if(calls.begin(), calls.end(), [](const WindowCall& k) { return k.op == "create"; });
        ASSERT_NE(made, calls.end());
        EXPECT_EQ(made->borderless, c.borderless);
        EXPECT_EQ(made->resizable, c.resizable);
        EXPECT_EQ(made->maximize_box, (c.style & WS_MAXIMIZEBOX) != 0) << "the window system offers the maximise";
        EXPECT_EQ(made->on_top, c.on_top);
        EXPECT_EQ(made->skip_taskbar, c.skip_taskbar);
        // Centre of the usable area minus half the window, with the area's own offset added: x =
        // 100 + 800 / 2 - 200 / 2 = 400 and y = 50 + 600 / 2 - 100 / 2 = 300.
        EXPECT_EQ(made->x, c.centred ? 100 + 400 - 100 : 0);
        EXPECT_EQ(made->y, c.centred ? 50 + 300 - 50 : 0);
        EXPECT_EQ(made->width, 200) << "the client keeps the logical size";
    }
    g_saver_build = 0;
}

// The maximise box of the style word is the window system's offer of the maximise, kept
// through every change of the style (the window command's box argument, the sizing
// border added for a maximise and taken off for the restore).
TEST(WndCreate, TheMaximiseBoxReachesTheWindowSystemWithEveryStyle) {
    EngineWindowsScope windows;
    WindowRec* w = g_windows[0];
    // Walks the whole log and keeps the latest style call of window 0, so each check sees the
    // effect of the step just before it. It returns a copy because the log it reads is a
    // temporary.
    auto last_style = [] {
        WindowCall last{};
        for (const WindowCall& c : window_double_calls())
            if (c.op == "style" && c.number == 0) last = c;
        return last;
    };
    wnd_set_style(w, w->style & ~WS_MAXIMIZEBOX);
    EXPECT_EQ(last_style().maximize_box, 0);
    wnd_set_style(w, w->style | WS_MAXIMIZEBOX);
    EXPECT_EQ(last_style().maximize_box, 1);
    send(0, WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_EQ(last_style().b, 1) << "the sizing border for the maximise";
    EXPECT_EQ(last_style().maximize_box, 1);
    send(0, WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_EQ(last_style().b, 0);
    EXPECT_EQ(last_style().maximize_box, 1);
}

TEST(WndCreate, CentringSurvivesAnUnknownOrSmallDesktop) {
    // One zero side is enough to make the desktop unknown: 300 x 0 gives x = 0, not 300 / 2 - 100
    // = 50. For 150 x 80 plain centring would give 75 - 100 = -25 and 40 - 50 = -10, which would
    // put the caption off the screen.
    const struct {
        int32_t aw, ah;
        int32_t x, y;
    } cases[] = {
        {0, 0, 0, 0},        // headless: no desktop at all
        {300, 0, 0, 0},
        {150, 80, 0, 0},     // smaller than the window: cut to it, so at its corner
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aw << "x" << c.ah);
        EngineWindowsScope windows(0);
        window_double_usable_area(0, 0, c.aw, c.ah);
        WindowRec* w = g_windows[0];
        w->width = 200;
        w->height = 100;
        wnd_record_init(w, "t");
        ASSERT_EQ(wnd_create(w, "t"), 1);
        auto calls = window_double_calls();
        auto made = std::find_if(calls.begin(), calls.end(), [](const WindowCall& k) { return k.op == "create"; });
        ASSERT_NE(made, calls.end());
        EXPECT_EQ(made->x, c.x);
        EXPECT_EQ(made->y, c.y);
        // Only the position is adjusted; the client is still created at its full logical width.
        EXPECT_EQ(made->width, 200);
    }
}

}  // namespace
