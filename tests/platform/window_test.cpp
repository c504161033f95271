#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/quit.h"
#include "core/window.h"
#include "platform/main_queue.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "tests/support/loop_state.h"
#include "tests/support/window_double.h"

namespace {

struct QueueScope {
    QueueScope() { plat_main_queue_open(); }
    ~QueueScope() { plat_main_queue_close(); }
};

SDL_Window* find_sdl_window(const char* title_utf8) {
    for (uint32_t id = 1; id < 4096; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w && std::string(SDL_GetWindowTitle(w)) == title_utf8) return w;
    }
    return nullptr;
}

std::vector<PlatMsg> take_all() {
    std::vector<PlatMsg> out;
    PlatMsg m;
    while (plat_peek_message()) {
        plat_get_message(&m);
        out.push_back(m);
    }
    return out;
}

class SdlWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(api->video_init(), 0);
        ASSERT_EQ(api->video_init(), 0) << "a second start is harmless";
        // Engine text is CP932; SDL gets the title as UTF-8.
        PlatWindowSpec spec{};
        spec.number = 2;
        spec.title = "ウィンドウ零";
        spec.width = 320;
        spec.height = 240;
        win = api->create(&spec);
        ASSERT_NE(win, nullptr);
        sdl = find_sdl_window(reinterpret_cast<const char*>(u8"ウィンドウ零"));
        ASSERT_NE(sdl, nullptr);
        take_all();
    }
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
    PlatWindowSpec narrow{};
    narrow.height = 240;
    EXPECT_EQ(api->create(&narrow), nullptr) << "no window of zero width";
}

TEST_F(SdlWindow, EventsBecomeEngineMessages) {
    struct Case {
        uint32_t type;
        uint8_t window_event;
        bool other_window;
        std::vector<PlatMsg> want;
    } cases[] = {
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE, false, {{2, WM_SYSCOMMAND, SC_CLOSE, 0}}},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_EXPOSED, false, {{2, WM_PAINT, 0, 0}}},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_GAINED, false, {{2, WM_ACTIVATE, WA_ACTIVE, 0}}},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_LOST, false, {{2, WM_ACTIVATE, WA_INACTIVE, 0}}},
        {SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE, true, {}},
        {SDL_QUIT, 0, false, {{-1, WM_ENDSESSION, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << int(c.window_event));
        SDL_Event e{};
        e.type = c.type;
        e.window.windowID = SDL_GetWindowID(sdl) + (c.other_window ? 1000 : 0);
        e.window.event = c.window_event;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        std::vector<PlatMsg> got = take_all();
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].window, c.want[i].window);
            EXPECT_EQ(got[i].code, c.want[i].code);
            EXPECT_EQ(got[i].wparam, c.want[i].wparam);
        }
    }
}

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
    void TearDown() override { loop_state_reset(); }
    QueueScope queue;
    WindowDoubleScope windows;
};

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
        SetUp();
        g_windows[c.window]->close_mode = c.mode;
        PlatMsg close{c.window, WM_SYSCOMMAND, SC_CLOSE, 0};
        wnd_proc(&close);
        EXPECT_EQ(g_window_alive[c.window], c.closes ? -1 : 1);
        EXPECT_EQ(g_windows[c.window]->hwnd == nullptr, c.closes);
        EXPECT_EQ(g_quit.load(), c.quits ? 1 : 0);
        EXPECT_EQ(g_evt_close, c.script_told ? 1 : 0);
        PlatMsg m;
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
    g_quit.store(1);
    PlatMsg close{1, WM_CLOSE, 0, 0};
    wnd_proc(&close);
    PlatMsg m;
    ASSERT_TRUE(plat_peek_message());
    EXPECT_FALSE(plat_get_message(&m));
    EXPECT_EQ(m.code, WM_QUIT);
}

}  // namespace
