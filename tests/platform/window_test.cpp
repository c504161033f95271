/*
 * Checks the road from SDL events to engine messages, and from those through the window procedure
 * to the engine's own state, on SDL's dummy or real video driver and on a recording double. Events
 * pushed into SDL's queue come out of the engine's message queue, where a test either compares
 * them or hands them to `wnd_proc` and reads the `g_evt_*`, `g_quit` and window records it
 * changed. Those globals outlive a test, so the engine tests reset them and drain or clear the
 * queue before acting. The order of a setup matters: queue open, state reset, table chosen,
 * records made, window created, then events.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/quit.h"
#include "core/input.h"
#include "core/window.h"
#include "platform/main_queue.h"
#include "platform/path.h"
#include "platform/input.h"
#include "platform/window.h"
#include "platform/path.h"
#include "platform/window_drop.h"
#include "platform/window_msg.h"
#include "tests/support/loop_state.h"
#include "tests/support/recording_ui.h"
#include "tests/support/window_double.h"

namespace {

// Keeps the main queue open for one scope. As a fixture member it is built before `SetUp` and
// destroyed after `TearDown`, so windows are made and destroyed while the queue is open.
struct QueueScope {
    QueueScope() { plat_main_queue_open(); }
    ~QueueScope() { plat_main_queue_close(); }
};

// SDL numbers its windows from 1 upwards and has no search by title, so the ids are probed in
// turn. The first match wins, which is why each test needs a title of its own; null also serves as
// proof that a window is gone.
SDL_Window* find_sdl_window(const char* title_utf8) {
    for (uint32_t id = 1; id < 4096; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w && std::string(SDL_GetWindowTitle(w)) == title_utf8) return w;
    }
    return nullptr;
}

// Empties the queue, keeping order. The result of `plat_get_message` is ignored, so a quit message
// would land in the list like any other; asking `plat_peek_message` first means nothing is fetched
// from an empty queue.
std::vector<PlatMsg> take_all() {
    std::vector<PlatMsg> out;
    PlatMsg m;
    while (plat_peek_message()) {
        plat_get_message(&m);
        out.push_back(m);
    }
    return out;
}

// Gives each test a hidden SDL window made through the real table, seen from both sides: `win` is
// the engine's handle and `sdl` the same window as SDL knows it, for pushing events at it and
// reading its state back.
class SdlWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(api->video_init(), 0);
        ASSERT_EQ(api->video_init(), 0) << "a second start is harmless";
        // Engine text is CP932; SDL gets the title as UTF-8.
        PlatWindowDesc desc{};
        // This number comes back as the `window` of each message for this window. Being neither 0
        // nor -1, it can't be mistaken for a message posted without a window or for the system's
        // request to end.
        desc.number = 2;
        desc.title = "ウィンドウ零";
        desc.width = 320;
        desc.height = 240;
        win = api->create(&desc);
        ASSERT_NE(win, nullptr);
        // A `u8` literal is UTF-8 whatever encoding plain literals are compiled to, so it can be
        // compared with SDL's title; the cast is needed where its type is `char8_t`.
        sdl = find_sdl_window(reinterpret_cast<const char*>(u8"ウィンドウ零"));
        ASSERT_NE(sdl, nullptr);
        // Creating a window may queue messages of its own; they are dropped here so that a test
        // counts just what its own events cause.
        take_all();
    }
    // The window goes before the video system that owns it, and the queue is cleared last so that
    // nothing left by either reaches the next test.
    void TearDown() override {
        api->destroy(win);
        api->video_quit();
        plat_clear_messages();
    }
    QueueScope queue;
    const PlatWindowApi* api = plat_window_sdl();
    PlatWindow* win = nullptr;
    SDL_Window* sdl = nullptr;
};

TEST_F(SdlWindow, IsCreatedHiddenAtItsLogicalSize) {
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    api->set_visible(win, 1);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
    api->set_visible(win, 0);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN);
    // Only the width is left at zero, so the refusal can't be put down to the height.
    PlatWindowDesc narrow{};
    narrow.height = 240;
    EXPECT_EQ(api->create(&narrow), nullptr) << "no window of zero width";
}

TEST_F(SdlWindow, EventsBecomeEngineMessages) {
    const uint32_t id = SDL_GetWindowID(sdl);
    // `to` 0 stands for the fixture's window, as SDL never gives out id 0. The case for another
    // window passes `id + 1000`, which names no window, and expects silence.
    auto window_event = [&](uint8_t what, int32_t d1 = 0, int32_t d2 = 0, uint32_t to = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = to ? to : id;
        e.window.event = what;
        e.window.data1 = d1;
        e.window.data2 = d2;
        return e;
    };
    // Only the scancode and modifiers are filled in; `keysym.sym` stays 0, so the expected key
    // codes have to come from the physical key.
    auto key = [&](uint32_t type, SDL_Scancode sc, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = id;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        return e;
    };
    auto button = [&](uint32_t type, uint8_t which, int32_t x, int32_t y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = id;
        e.button.button = which;
        e.button.x = x;
        e.button.y = y;
        return e;
    };
    // One notch is worth 120, carried in the upper half of wParam. A flipped wheel changes the
    // sign: 2 becomes -240, which as 16 bits is 0xFF10, so the message holds 0xFF100000, a
    // positive number in 64 bits.
    auto wheel = [&](int32_t y, uint32_t direction) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = id;
        e.wheel.y = y;
        e.wheel.direction = direction;
        return e;
    };
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = id;
    motion.motion.x = 5;
    motion.motion.y = 6;
    SDL_Event finger{};
    finger.type = SDL_FINGERDOWN;
    finger.tfinger.windowID = id;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Typed text: one message a character, its UTF-8 bytes in wParam.
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    // One event with characters of one, three and four bytes must give three messages. The first
    // byte sits lowest: E3 81 84 becomes 0x8481E3 and F0 9F 98 80 becomes 0x80989FF0, whose top
    // bit must not turn the value negative.
    std::snprintf(text.text.text, sizeof text.text.text, "a\xE3\x81\x84\xF0\x9F\x98\x80");

    // An empty `want` means the event must be swallowed without a message. The state changes
    // expect two: a WM_SYSCOMMAND marked SC_REPORTED, for something that has already happened, and
    // then the WM_SIZE that follows from it.
    struct Case {
        const char* what;
        SDL_Event event;
        std::vector<PlatMsg> want;
    } cases[] = {
        {"close", window_event(SDL_WINDOWEVENT_CLOSE), {{2, WM_SYSCOMMAND, SC_CLOSE, 0}}},
        {"exposed", window_event(SDL_WINDOWEVENT_EXPOSED), {{2, WM_PAINT, 0, 0}}},
        {"focus", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), {{2, WM_ACTIVATE, WA_ACTIVE, 0}}},
        {"focus lost", window_event(SDL_WINDOWEVENT_FOCUS_LOST), {{2, WM_ACTIVATE, WA_INACTIVE, 0}}},
        {"moved", window_event(SDL_WINDOWEVENT_MOVED, 30, -4), {{2, WM_MOVE, 0, plat_pack_xy(30, -4)}}},
        {"resized", window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 400, 300),
         {{2, WM_SIZE, SIZE_RESTORED, plat_pack_xy(400, 300)}}},
        {"minimised", window_event(SDL_WINDOWEVENT_MINIMIZED),
         {{2, WM_SYSCOMMAND, SC_MINIMIZE, SC_REPORTED}, {2, WM_SIZE, SIZE_MINIMIZED, 0}}},
        // A state comes with the size the window has (the event alone leaves this one at
        // 320 x 240 and not maximised).
        {"maximised", window_event(SDL_WINDOWEVENT_MAXIMIZED),
         {{2, WM_SYSCOMMAND, SC_MAXIMIZE, SC_REPORTED}, {2, WM_SIZE, SIZE_RESTORED, plat_pack_xy(320, 240)}}},
        {"restored", window_event(SDL_WINDOWEVENT_RESTORED),
         {{2, WM_SYSCOMMAND, SC_RESTORE, SC_REPORTED}, {2, WM_SIZE, SIZE_RESTORED, plat_pack_xy(320, 240)}}},
        {"another window", window_event(SDL_WINDOWEVENT_CLOSE, 0, 0, id + 1000), {}},
        {"quit", quit, {{-1, WM_ENDSESSION, 1, 0}}},
        {"key", key(SDL_KEYDOWN, SDL_SCANCODE_A), {{2, WM_KEYDOWN, 'A', 0}}},
        {"key up", key(SDL_KEYUP, SDL_SCANCODE_A), {}},
        {"left shift reads as shift", key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT), {{2, WM_KEYDOWN, 0x10, 0}}},
        {"alt", key(SDL_KEYDOWN, SDL_SCANCODE_LALT), {{2, WM_SYSKEYDOWN, VK_MENU, 0}}},
        {"F10", key(SDL_KEYDOWN, SDL_SCANCODE_F10), {{2, WM_SYSKEYDOWN, VK_F10, 0}}},
        {"alt+x", key(SDL_KEYDOWN, SDL_SCANCODE_X, KMOD_LALT), {{2, WM_SYSKEYDOWN, 'X', 0}}},
        {"unmapped key", key(SDL_KEYDOWN, SDL_SCANCODE_MUTE), {}},
        {"move", motion, {{2, WM_MOUSEMOVE, 0, plat_pack_xy(5, 6)}}},
        {"left", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 7, 8), {{2, WM_LBUTTONDOWN, 0, plat_pack_xy(7, 8)}}},
        {"left up", button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 7, 8), {{2, WM_LBUTTONUP, 0, plat_pack_xy(7, 8)}}},
        {"right", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 2), {{2, WM_RBUTTONDOWN, 0, plat_pack_xy(1, 2)}}},
        {"middle", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 2), {{2, WM_MBUTTONDOWN, 0, plat_pack_xy(1, 2)}}},
        {"side button", button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 1, 2), {}},
        {"wheel up", wheel(1, SDL_MOUSEWHEEL_NORMAL), {{2, WM_MOUSEWHEEL, int64_t(120) << 16, 0}}},
        {"wheel flipped", wheel(2, SDL_MOUSEWHEEL_FLIPPED),
         {{2, WM_MOUSEWHEEL, int64_t(static_cast<uint16_t>(-240)) << 16, 0}}},
        {"sideways wheel", wheel(0, SDL_MOUSEWHEEL_NORMAL), {}},
        {"touch", finger, {{2, WM_TOUCH, 1, 0}}},
        {"typed text", text,
         {{2, WM_CHAR, 'a', 0}, {2, WM_CHAR, 0x8481E3, 0}, {2, WM_CHAR, int64_t(0x80989FF0u), 0}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SDL_PushEvent(&c.event), 1);
        std::vector<PlatMsg> got = take_all();
        // Stops before the loop below could read past the end of the shorter list.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].window, c.want[i].window);
            EXPECT_EQ(got[i].code, c.want[i].code);
            EXPECT_EQ(got[i].wparam, c.want[i].wparam);
            EXPECT_EQ(got[i].lparam, c.want[i].lparam);
        }
    }
    // Several cases press a key without releasing it (shift, alt, F10, X); the key state outlives
    // the test and would show them as held in the next one.
    plat_keys_clear();
}

TEST_F(SdlWindow, ADropOfSeveralFilesIsOneMessage) {
    const uint32_t id = SDL_GetWindowID(sdl);
    // Returns nothing because `ASSERT_EQ` needs a void function; a failure leaves only this
    // lambda, not the test.
    auto drop = [&](uint32_t type, const char* file) {
        SDL_Event e{};
        e.type = type;
        e.drop.windowID = id;
        // Whoever takes a drop event from SDL frees its name with `SDL_free`, so the name must
        // come from SDL's own allocator; a literal would break that. The begin and complete events
        // carry no name.
        e.drop.file = file ? SDL_strdup(file) : nullptr;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    };
    drop(SDL_DROPBEGIN, nullptr);
    drop(SDL_DROPFILE, "/tmp");
    drop(SDL_DROPFILE, "/no/such/file");
    drop(SDL_DROPFILE, "/srv/jos\xC3\xA9 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/save/a.sd");  // "jos\u00e9 ゲーム"
    drop(SDL_DROPFILE, "/srv/caf\xC3\xA9.png");
    drop(SDL_DROPCOMPLETE, nullptr);
    std::vector<PlatMsg> got = take_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, 2);
    EXPECT_EQ(got[0].code, WM_DROPFILES);
    // wParam stands for the whole drop. All four files are counted, even the one whose name can't
    // be expressed; that shows only when the name is asked for.
    ASSERT_EQ(plat_drop_count(got[0].wparam), 4);
    std::string name;
    ASSERT_TRUE(plat_drop_name(got[0].wparam, 0, &name));
    // The closing backslash marks a folder.
    EXPECT_EQ(name, "\\tmp\\");
    ASSERT_TRUE(plat_drop_name(got[0].wparam, 1, &name));
    EXPECT_EQ(name, "\\no\\such\\file\\") << "unreadable attributes count as a folder";
    // Under the game folder's root the name is short and clean; elsewhere a name CP932
    // lacks is no name at all, rather than a wrong one.
    plat_root_set('g', "/srv/jos\xC3\xA9 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0");
    // The root was set after the drop had been taken, yet the name uses it: names are built when
    // asked for, not when the files arrive. The é that CP932 lacks lies in the part that `g:`
    // replaces, and the rest converts.
    ASSERT_TRUE(plat_drop_name(got[0].wparam, 2, &name));
    EXPECT_EQ(name, "g:\\save\\a.sd\\");
    EXPECT_FALSE(plat_drop_name(got[0].wparam, 3, &name));
    plat_root_set('g', "");
    // The drop is finished by whoever took the message, and only after the last name has been read
    // through its wParam.
    plat_drop_finish(got[0].wparam);
}

TEST_F(SdlWindow, TrayAndMovieMessagesComeThroughTheEventQueue) {
    ASSERT_EQ(plat_window_post_user(2, WM_TRAY_ICON, WND_TRAY_ICON_ID, WM_RBUTTONUP), 0);
    ASSERT_EQ(plat_window_post_user(0, WM_MOVIE_EVENT, 0, 0), 0);
    // The 0 returned here says nothing about delivery: the post is accepted, and the message is
    // missing only from what comes out, two messages for three posts.
    ASSERT_EQ(plat_window_post_user(0, WM_CLOSE, 0, 0), 0);  // not a message that comes this way
    std::vector<PlatMsg> got = take_all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].window, 2);
    EXPECT_EQ(got[0].code, WM_TRAY_ICON);
    EXPECT_EQ(got[0].wparam, WND_TRAY_ICON_ID);
    EXPECT_EQ(got[0].lparam, int64_t(WM_RBUTTONUP));
    EXPECT_EQ(got[1].code, WM_MOVIE_EVENT);
}

TEST_F(SdlWindow, TheUsableAreaIsEitherUnknownOrNotEmpty) {
    // Some dummy drivers report a 0x0 desktop: that must read as unknown, never as an
    // area to divide by.
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Either outcome passes; what fails is a reported success with an empty area.
    if (api->usable_area(&x, &y, &w, &h) == 0) {
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
    }
}

// The engine's own windows on the real SDL table: created, fed by SDL events, closed.
TEST(SdlEngineWindow, EventsReachTheWindowProcedureAndTheInputState) {
    QueueScope queue;
    loop_state_reset();
    input_reset();
    ASSERT_EQ(wnd_make_records(), 0);
    // The size is set before `wnd_record_init` and has to survive it, since `wnd_create` takes it
    // from the record: the SDL window is checked for 160 x 120 below.
    WindowRec* w = g_windows[0];
    w->width = 160;
    w->height = 120;
    wnd_record_init(w, "real");
    ASSERT_EQ(wnd_create(w, "real"), 1) << "created although the dummy desktop is 0x0";
    // The tests mark the slot themselves after a successful create: 1 is an open window, and
    // closing turns it to -1.
    g_window_alive[0] = 1;
    SDL_Window* sdl = find_sdl_window("real");
    ASSERT_NE(sdl, nullptr);
    int cw = 0, ch = 0;
    SDL_GetWindowSize(sdl, &cw, &ch);
    EXPECT_EQ(cw, 160);
    EXPECT_EQ(ch, 120);
    take_all();
    w->active = 1;
    w->close_mode = 0;

    // Takes the event by value, as SDL wants a pointer it may write to; `key` can then be changed
    // into its own release further down.
    auto push = [&](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); };
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = SDL_GetWindowID(sdl);
    key.key.keysym.scancode = SDL_SCANCODE_SPACE;
    push(key);
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = SDL_GetWindowID(sdl);
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    push(close);
    // Taking a message also brings SDL's key state up to date, so the press shows twice: as
    // `g_evt_key` through the window procedure, and in the polled input state below.
    for (PlatMsg& m : take_all()) wnd_proc(&m);
    EXPECT_EQ(g_evt_key, 0x20);
    EXPECT_EQ(g_evt_close, 1) << "close mode 0 leaves the close to the script";

    // `input_poll` comes before `input_update`, whose results the table shows: 1 for the key just
    // pressed, and -1 once its release has been taken in.
    input_poll();
    input_update();
    EXPECT_EQ(g_sysvalue_table[0x20], 1) << "space is down";
    EXPECT_EQ(g_sysvalue_table[0], 1) << "and is a skip key";

    key.type = SDL_KEYUP;
    push(key);
    // A release gives no message, so there is nothing to look at, but the queue still has to be
    // run for the polled state to learn of it.
    take_all();
    input_poll();
    input_update();
    EXPECT_EQ(g_sysvalue_table[0x20], -1);

    // WM_CLOSE destroys the window at once, even in close mode 0, where the close button's
    // SC_CLOSE above only told the script.
    PlatMsg destroy{0, WM_CLOSE, 0, 0};
    wnd_proc(&destroy);
    EXPECT_EQ(find_sdl_window("real"), nullptr) << "the SDL window is gone";
    EXPECT_EQ(w->hwnd, nullptr);
    plat_window()->video_quit();
    loop_state_reset();
    input_reset();
}

// The SDL table as the window manager would leave it after minimising the window on
// its own; the commands the engine asks for are recorded before SDL carries them out.
std::vector<int32_t> g_wm_commands;
// Works on a copy, so the shared SDL table stays as it is. The entries are plain function pointers
// and their lambdas can't capture, which is why the commands are recorded in a global.
PlatWindowApi minimised_by_the_window_manager() {
    PlatWindowApi api = *plat_window_sdl();
    // The pushed event alone doesn't minimise the window, so its state is answered here to agree
    // with the event.
    api.is_minimized = [](PlatWindow*) { return 1; };
    api.command = [](PlatWindow* w, PlatWindowCommand c) {
        g_wm_commands.push_back(c);
        plat_window_sdl()->command(w, c);
    };
    return api;
}

TEST(SdlEngineWindow, AWindowManagerMinimiseReachesTheScriptsAndAForbiddenOneIsUndone) {
    // The engine is given the address of this table, so it lives outside the loop and is taken out
    // of use at the end of each pass.
    const PlatWindowApi api = minimised_by_the_window_manager();
    for (uint8_t can_minimize : {1, 0}) {
        SCOPED_TRACE(int(can_minimize));
        QueueScope queue;
        loop_state_reset();
        // The table must be in place before `wnd_create`, so that the window is made, commanded
        // and destroyed through the same one.
        plat_window_use(&api);
        g_wm_commands.clear();
        g_evt_minimize = 0;
        ASSERT_EQ(wnd_make_records(), 0);
        WindowRec* w = g_windows[0];
        w->width = 160;
        w->height = 120;
        wnd_record_init(w, "minimised");
        ASSERT_EQ(wnd_create(w, "minimised"), 1);
        g_window_alive[0] = 1;
        w->can_minimize = can_minimize;
        SDL_Window* sdl = find_sdl_window("minimised");
        ASSERT_NE(sdl, nullptr);
        take_all();

        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(sdl);
        e.window.event = SDL_WINDOWEVENT_MINIMIZED;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        for (PlatMsg& m : take_all()) wnd_proc(&m);
        // The event is raised in both passes: a forbidden minimise is undone, not hidden from the
        // scripts.
        EXPECT_EQ(g_evt_minimize, 1) << "the scripts see window 0 minimised";
        if (can_minimize) {
            // Other commands would be tolerated here, only a restore would not; the forbidden case
            // demands exactly one command.
            EXPECT_EQ(std::count(g_wm_commands.begin(), g_wm_commands.end(), PLAT_WIN_RESTORE), 0);
        } else {
            EXPECT_EQ(g_wm_commands, std::vector<int32_t>{PLAT_WIN_RESTORE}) << "a game that forbids it is restored";
        }
        // The windows go while their table is still in use; null then brings back the default one,
        // whose video is shut down last.
        wnd_destroy_all();
        plat_window_use(nullptr);
        plat_window()->video_quit();
        loop_state_reset();
    }
}

// `plat_get_message` returns false both for the quit message and for an empty queue, and only
// `code` tells them apart: WM_QUIT or 0. Quit waits its turn behind the earlier paint, and is
// delivered once.
TEST(WindowMessages, QuitMessageCarriesTheExitCodeAndEndsGet) {
    plat_clear_messages();
    plat_post_message(1, WM_PAINT, 0, 0);
    plat_post_quit(7);
    PlatMsg m;
    EXPECT_TRUE(plat_get_message(&m));
    EXPECT_EQ(m.code, WM_PAINT);
    EXPECT_FALSE(plat_get_message(&m));
    EXPECT_EQ(m.code, WM_QUIT);
    EXPECT_EQ(m.wparam, 7);
    EXPECT_FALSE(plat_get_message(&m));
    EXPECT_EQ(m.code, 0u) << "nothing waits";
}

// The close road through the window procedure, by close mode.
class WindowClose : public testing::Test {
protected:
    // Also called by hand for each row of a table test, so it has to build a fresh state over a
    // used one: two open windows, no recorded calls and an empty queue.
    void SetUp() override {
        loop_state_reset();
        window_double_install();  // forgets the calls of an earlier case
        ASSERT_EQ(wnd_make_records(), 0);
        for (int n : {0, 1}) {
            g_windows[n]->width = 64;
            g_windows[n]->height = 48;
            wnd_record_init(g_windows[n], "t");
            ASSERT_EQ(wnd_create(g_windows[n], "t"), 1);
            g_window_alive[n] = 1;
        }
        plat_clear_messages();
    }
    // Runs before the members below are destroyed, so the reset still finds the window double and
    // the queue in place.
    void TearDown() override { loop_state_reset(); }
    QueueScope queue;
    WindowDoubleScope windows;
    RecordingUiScope ui;  // close mode 1 asks: the double answers yes, never a real box
};

// Mode 0 only tells the script, 1 asks first, 2 closes and ends the program, and 3 closes just
// that window. Window 1 in mode 2 shows that ending the program isn't reserved for window 0.
TEST_F(WindowClose, CloseCommandFollowsTheCloseMode) {
    struct Case {
        int32_t window;
        uint8_t mode;
        bool closes, quits, script_told;
    } cases[] = {
        {0, 0, false, false, true}, {0, 1, true, true, false}, {0, 2, true, true, false},
        {1, 3, true, false, false}, {1, 2, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window << " mode " << int(c.mode));
        // The framework ran this once for the whole test; without another run a row would start
        // with the closed window and quit flag of the row before.
        SetUp();
        g_windows[c.window]->close_mode = c.mode;
        PlatMsg close{c.window, WM_SYSCOMMAND, SC_CLOSE, 0};
        wnd_proc(&close);
        EXPECT_EQ(g_window_alive[c.window], c.closes ? -1 : 1);
        EXPECT_EQ(g_windows[c.window]->hwnd == nullptr, c.closes);
        EXPECT_EQ(g_quit.load(), c.quits ? 1 : 0);
        EXPECT_EQ(g_evt_close, c.script_told ? 1 : 0);
        PlatMsg m;
        // The order of the conditions matters: `m` is filled only if something waits, and its code
        // is read only after the get returned false. The quit message must be the first in the
        // queue to count.
        const bool got_quit = plat_peek_message() && !plat_get_message(&m) && m.code == WM_QUIT;
        EXPECT_EQ(got_quit, c.quits);
        auto calls = window_double_calls();
        const long destroys = std::count_if(calls.begin(), calls.end(), [&](const WindowCall& k) {
            return k.op == "destroy" && k.number == c.window;
        });
        EXPECT_EQ(destroys, c.closes ? 1 : 0);
    }
}

TEST_F(WindowClose, MessagesForAClosedWindowAreDropped) {
    PlatMsg close{0, WM_CLOSE, 0, 0};
    wnd_proc(&close);
    // The second close finds the window already gone and must do nothing: one destroy and one quit
    // message for two closes.
    wnd_proc(&close);
    auto calls = window_double_calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const WindowCall& k) { return k.op == "destroy"; }),
              1);
    PlatMsg m;
    int quits = 0;
    while (plat_peek_message()) quits += plat_get_message(&m) ? 0 : 1;
    EXPECT_EQ(quits, 1);
}

TEST_F(WindowClose, ClosingAModeThreeWindowEndsTheProgramOnceItQuits) {
    g_windows[1]->close_mode = 3;
    // With the program already quitting, closing this window must post the quit message; the same
    // mode posts none in the table above, where `g_quit` is still 0.
    g_quit.store(1);
    PlatMsg close{1, WM_CLOSE, 0, 0};
    wnd_proc(&close);
    PlatMsg m;
    ASSERT_TRUE(plat_peek_message());
    EXPECT_FALSE(plat_get_message(&m));
    EXPECT_EQ(m.code, WM_QUIT);
}

}  // namespace

// The window table's geometry entries on SDL itself (the dummy driver in the suite): a
// move, a title, a style, the frame, monitors, full screen on and off, and the stacking
// and shapes that need X11 refused on any other video driver.
TEST_F(SdlWindow, GeometryEntriesReachSdl) {
    api->set_position(win, 40, 30);
    int32_t x = 0, y = 0;
    ASSERT_EQ(api->position(win, &x, &y), 0);
    // The -1 is a value no frame should have, so the checks for 0 or more also prove that `l` and
    // `t` were written.
    int32_t l = -1, t = -1, r = -1, b = -1;
    api->frame(win, &l, &t, &r, &b);
    EXPECT_EQ(x + l, 40 + l) << "the frame is added to the client position consistently";
    EXPECT_EQ(y, 30);
    EXPECT_GE(l, 0);
    EXPECT_GE(t, 0);

    api->set_title(win, "題名");
    EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl)), reinterpret_cast<const char*>(u8"題名"));
    // The dummy driver keeps no border or stacking state: these are only asked of SDL.
    api->set_style(win, 0, 0, 0);
    api->set_style(win, 1, 1, 1);

    // The limits of the player's resizes: the smallest size is told, the largest is the
    // engine's to keep, as a largest size would keep the window from a maximise.
    api->set_size_limits(win, 100, 80, 960, 720);
    int mw = 0, mh = 0;
    SDL_GetWindowMinimumSize(sdl, &mw, &mh);
    EXPECT_EQ(mw, 100);
    EXPECT_EQ(mh, 80);
    SDL_GetWindowMaximumSize(sdl, &mw, &mh);
    EXPECT_GT(mw, 960);
    EXPECT_GT(mh, 720);

    EXPECT_GE(api->display_count(), 1);
    const int display = api->display_of(win);
    EXPECT_GE(display, 0);
    int32_t dx, dy, dw, dh;
    EXPECT_EQ(api->display_bounds(display, &dx, &dy, &dw, &dh), 0);
    const int modes = api->display_mode_count(display);
    for (int i = 0; i < modes; ++i) {
        PlatDisplayMode m{};
        EXPECT_EQ(api->display_mode(display, i, &m), 0);
    }
    // An index equal to the count is one past the last mode and must be refused, also on a monitor
    // that lists none, where the loop above never runs.
    EXPECT_EQ(api->display_mode(display, modes, nullptr), -1);

    EXPECT_EQ(api->set_fullscreen(win, PLAT_FS_DESKTOP, nullptr), 0);
    // SDL's desktop full screen flag contains the bit of the plain one, so this test recognises
    // either kind.
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(api->set_fullscreen(win, PLAT_FS_OFF, nullptr), 0);
    EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN);
    // A mode the monitor does not have is refused, and the window stays windowed.
    const PlatDisplayMode odd{12345, 678, 32, 0};
    EXPECT_EQ(api->set_fullscreen(win, PLAT_FS_MODE, &odd), -1);
    EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN);

    EXPECT_EQ(api->set_zorder(win, PLAT_Z_TOPMOST, nullptr), 0);
    EXPECT_EQ(api->set_zorder(win, PLAT_Z_NOTOPMOST, nullptr), 0);
    // Under x11 both calls are left out rather than expected to succeed, so a run there checks
    // nothing about them.
    if (std::string(SDL_GetCurrentVideoDriver()) != "x11") {
        EXPECT_EQ(api->set_zorder(win, PLAT_Z_BOTTOM, nullptr), -1);
        const PlatRect rect{0, 0, 10, 10};
        EXPECT_EQ(api->set_shape(win, &rect, 1), -1);
    }
}
