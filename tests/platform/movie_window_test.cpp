// A movie started before window 0 is on the screen waits for the window's first picture,
// with the real player and the real presentation of a real window on a private X server:
// for as long as the window is on its way to the screen (still to be shown, or exposed with
// its first paint to come), and no longer once no picture can come.
// Each case starts the movie with the window on its way, lets the player look at it while
// the engine's clock runs an hour on at each read (any bound in time would have run out),
// and checks that the movie still waits; then it does what must end the wait, and stops
// the clock: the movie (one picture long) ends only if that act ended the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/movie_player.h"
#include "platform/present.h"
#include "platform/present_sdl.h"
#include "platform/window_msg.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/window_manager.h"
#include "tests/support/xvfb.h"
#include "tests/support/xvfb_window.h"
#include "tools/movenc/movenc.h"

namespace {

constexpr uint32_t k_hour_ms = 3600u * 1000u;
// Reads of the clock the player makes before the act: it reads it at each look at the
// window, so this many reads are as many looks, the clock a day on by the last.
constexpr int k_looks = 24;

std::atomic<uint32_t> g_now{1000};
std::atomic<bool> g_racing{true};
std::atomic<int> g_reads{0};
uint32_t test_now() {
    g_reads.fetch_add(1);
    return g_racing.load() ? g_now.fetch_add(k_hour_ms) + k_hour_ms : g_now.load();
}
void no_sleep(uint32_t) {}
const PlatClock k_test_clock = {test_now, no_sleep};

// Where the window stands as the movie starts.
enum class Before {
    NEVER_SHOWN,  // made hidden, as window 0 is until the engine's first frame has run
    EXPOSED,      // its first paint still to come
};

// What is done once the player has looked.
enum class Act {
    FIRST_PICTURE,            // the window's first paint
    FIRST_PICTURE_FAILS,      // a paint whose picture cannot be shown (the window has no surface)
    SHOWN_THEN_PICTURE,       // the engine shows it; its first paint once it is exposed
    HIDDEN,                   // the engine hides it
    MINIMISED,                // the player minimises it through the window manager
    DESTROYED,
};

struct Case {
    const char* what;
    Before before;
    Act act;
    bool manager;  // under openbox
    int after;     // the window's first picture once the movie has ended
};

const char* state_name(int state) {
    switch (state) {
    case PLAT_PICTURE_UNKNOWABLE:
        return "unknowable";
    case PLAT_PICTURE_NOT_EXPOSED:
        return "not exposed";
    case PLAT_PICTURE_ON_SCREEN:
        return "on the screen";
    case PLAT_PICTURE_COMING:
        return "exposed, its picture coming";
    case PLAT_PICTURE_UNSEEN:
        return "none can come";
    default:
        return "?";
    }
}

struct MovieRun {
    const Xvfb* x;
    const char* clip;
    const Case* c;
};

struct Result {
    bool opened = false;
    bool managed = true;  // the window manager took the window (under one)
    int state = -2;  // the window's first picture as the movie started
    bool started = false;
    bool looked = false;        // the player looked k_looks times
    bool ended_before = false;  // the movie ended before the act
    bool acted = false;
    bool ended = false;  // it ended after the act
    int after = -2;      // the window's first picture then
};

// Pumps the window system's events into the presentation until `done`; the note says
// what is awaited and what the window's first picture stands at.
bool pump_until(XvfbWindow& w, const std::string& what, const std::function<bool()>& done) {
    return wait_until([&] {
        w.api->pump();
        plat_clear_messages();
        child_note(what + "; window 0's first picture: " + state_name(plat_present_sdl_on_screen(0)) + ", " +
                   std::to_string(g_reads.load()) + " reads of the clock");
        return done();
    });
}

void show_first_picture() {
    plat_present_sdl()->fill_black(0, 0, 0, 64, 48);
    plat_present_sdl()->show(0);
}

bool act(XvfbWindow& w, const MovieRun& run) {
    const auto exposed = [] { return plat_present_sdl_on_screen(0) == PLAT_PICTURE_COMING; };
    switch (run.c->act) {
    case Act::FIRST_PICTURE:
        show_first_picture();
        return true;
    case Act::FIRST_PICTURE_FAILS:
        plat_present_sdl()->show(0);  // nothing was drawn: SDL has made the window no surface
        return true;
    case Act::SHOWN_THEN_PICTURE:
        w.api->set_visible(w.window, 1);
        if (!pump_until(w, "waiting for the window's exposure after it was shown", exposed)) return false;
        show_first_picture();
        return true;
    case Act::HIDDEN:
        w.api->set_visible(w.window, 0);
        return true;
    case Act::MINIMISED: {
        WmHand hand;
        if (!hand.open(run.x->display)) return false;
        const std::vector<unsigned long> clients = hand.clients();
        if (clients.size() != 1) return false;
        hand.minimise(clients[0]);
        return true;
    }
    case Act::DESTROYED:
        w.api->destroy(w.window);
        w.window = nullptr;
        return true;
    }
    return false;
}

void run_movie(void* ctx, void* out) {
    const MovieRun& run = *static_cast<const MovieRun*>(ctx);
    Result& r = *static_cast<Result*>(out);
    PlatWindowDesc desc{};
    desc.title = "movie";
    desc.width = 64;
    desc.height = 48;
    XvfbWindow w;
    child_note("opening the window");
    if (!w.open(run.x->display.c_str(), desc)) return;
    r.opened = true;
    child_note("showing the window");
    if (run.c->before != Before::NEVER_SHOWN) w.api->set_visible(w.window, 1);
    const auto exposed = [] { return plat_present_sdl_on_screen(0) != PLAT_PICTURE_NOT_EXPOSED; };
    if (run.c->before == Before::EXPOSED && !pump_until(w, "waiting for the window's exposure", exposed)) return;
    // The window manager starts once the window is up, and takes it as it takes the windows
    // it finds: openbox names itself the screen's manager a while before it takes new
    // windows, and a window mapped in that while stays unmapped.
    WindowManager wm;
    if (run.c->manager) {
        child_note("starting openbox");
        WmHand hand;
        r.managed = wm.start(*run.x) && hand.open(run.x->display) &&
                    pump_until(w, "waiting for openbox to manage the window", [&] {
                        const std::vector<unsigned long> clients = hand.clients();
                        return clients.size() == 1 && hand.viewable(clients[0]);
                    });
        if (!r.managed) return;
    }
    w.api->pump();
    plat_clear_messages();
    r.state = plat_present_sdl_on_screen(0);
    plat_clock_use(&k_test_clock);
    r.started = plat_movie()->start(run.clip, 0, 0, 64, 48, 0) == PLAT_MOVIE_OK;
    if (r.started) {
        r.looked = pump_until(w, "waiting for the player's looks at the window", [&] {
            r.ended_before = r.ended_before || plat_movie()->poll() == 1;
            return r.ended_before || g_reads.load() >= k_looks;
        });
    }
    if (r.started && r.looked && !r.ended_before) {
        // From now on only the act can end the wait: the clock stands still.
        g_racing.store(false);
        r.acted = act(w, run);
        if (r.acted)
            r.ended = pump_until(w, std::string("waiting for the movie's end after the act: ") + run.c->what,
                                 [] { return plat_movie()->poll() == 1; });
        r.after = plat_present_sdl_on_screen(0);
    }
    child_note("ending the movie");
    plat_movie()->end();
    plat_clock_use(nullptr);
    child_note("movie ended");
}

}  // namespace

TEST(MovieWindow, TheMovieWaitsForWindowZerosFirstPictureWhileOneCanComeAndNoLonger) {
    Xvfb x;
    if (!x.start(320, 200)) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    const std::string clip = dir.join("clip.mpg");
    MovSpec spec;
    spec.w = 64;
    spec.h = 48;
    spec.frames = 1;
    ASSERT_TRUE(mov_write(clip, spec, mov_grey([](int) { return 128; })));
    const int on = PLAT_PICTURE_ON_SCREEN, none = PLAT_PICTURE_UNSEEN;
    const Case cases[] = {
        {"exposed: the window's first picture", Before::EXPOSED, Act::FIRST_PICTURE, false, on},
        {"exposed: a first picture that cannot be shown", Before::EXPOSED, Act::FIRST_PICTURE_FAILS, false, none},
        {"never shown: the engine shows it, and its first picture", Before::NEVER_SHOWN, Act::SHOWN_THEN_PICTURE,
         false, on},
        {"never shown: the engine hides it", Before::NEVER_SHOWN, Act::HIDDEN, false, none},
        {"exposed: the engine hides it", Before::EXPOSED, Act::HIDDEN, false, none},
        {"exposed: destroyed", Before::EXPOSED, Act::DESTROYED, false, none},
        {"exposed under a window manager: the player minimises it", Before::EXPOSED, Act::MINIMISED, true, none},
    };
    const int want_state[] = {PLAT_PICTURE_NOT_EXPOSED, PLAT_PICTURE_COMING};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovieRun run{&x, clip.c_str(), &c};
        Result r;
        ASSERT_TRUE(run_in_child(run_movie, &run, &r, sizeof r));
        ASSERT_TRUE(r.opened) << "no window on the X server";
        ASSERT_TRUE(r.managed) << "openbox did not take the screen and the window";
        EXPECT_EQ(state_name(r.state), state_name(want_state[int(c.before)]))
            << "the window's first picture as the movie started";
        ASSERT_TRUE(r.started);
        ASSERT_TRUE(r.looked) << "the player did not look at the window " << k_looks << " times";
        EXPECT_FALSE(r.ended_before) << "the movie did not wait while the window was on its way to the screen";
        if (!r.ended_before) {
            EXPECT_TRUE(r.acted) << "the act could not be done";
            EXPECT_TRUE(r.ended) << "the movie went on waiting after the act";
            EXPECT_EQ(state_name(r.after), state_name(c.after)) << "the window's first picture after the act";
        }
    }
}
