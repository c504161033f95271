// A movie started before window 0 is on the screen waits for the window's first picture,
// with the real player and the real presentation of a real window on a private X server:
// for as long as the window is on its way to the screen (still to be shown, shown and not
// yet exposed, exposed with its first paint to come), and no longer once no picture can
// come: the window hidden, minimised or gone, its picture failed, or the window out of
// sight where it is shown (off the screen, or under another window), which the window
// system never exposes.
// A row whose window is on its way starts the movie, lets the player look at the window
// while the engine's clock runs an hour on at each read (any bound in time would have run
// out), and checks that the movie still waits; then it does what must end the wait, and
// stops the clock: the movie (one picture long) ends only if that act ended the wait.
// A row whose window is out of sight starts the movie with the clock standing still: the
// movie plays all the same (it asks for its first picture to be painted), and a window
// brought into sight before the movie's end shows the movie's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/present.h"
#include "platform/clock.h"
#include "platform/movie_player.h"
#include "platform/present.h"
#include "platform/present_sdl.h"
#include "platform/window_msg.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_cover.h"
#include "tests/support/xvfb.h"
#include "tests/support/xvfb_window.h"
#include "tools/movenc/movenc.h"

namespace {

constexpr uint32_t k_hour_ms = 3600u * 1000u;
// Reads of the clock the player makes before the act: it reads it at each look at the
// window, so this many reads are as many looks, the clock a day on by the last.
constexpr int k_looks = 24;
constexpr int k_width = 64, k_height = 48;
constexpr uint32_t k_movie_grey = 0x808080;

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
    NEVER_SHOWN,     // made hidden, as window 0 is until the engine's first frame has run
    EXPOSED,         // its first paint still to come
    OFF_THE_SCREEN,  // shown where the screen is not: mapped, never exposed
    COVERED,         // shown under a window the window manager keeps above it, over the
                     // whole screen: mapped, never exposed
};

// What is done once the player has looked.
enum class Act {
    NONE,
    FIRST_PICTURE,            // the window's first paint
    FIRST_PICTURE_FAILS,      // a paint whose picture cannot be shown (the window has no surface)
    FIRST_PAINT_FAILS,        // the engine's paint cannot make the picture it would show
    SHOWN_THEN_PICTURE,       // the engine shows it; its first paint once it is exposed
    MOVED_ON_THEN_PICTURE,    // moved onto the screen; its paint, with the movie, once exposed
    UNCOVERED_THEN_PICTURE,   // the window over it goes; its paint, with the movie, once exposed
    HIDDEN,                   // the engine hides it
    MINIMISED,                // the player minimises it through the window manager
    DESTROYED,
};

struct Case {
    const char* what;
    Before before;
    Act act;
    bool manager;  // under openbox
    bool waits;    // the movie waits for the window's picture until the act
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
    const char* clip;      // one picture long
    const char* two_clip;  // two pictures: with the clock standing still it plays on after its first
    const Case* c;
};

struct Result {
    bool opened = false;
    bool managed = true;  // the window manager took the window (under one)
    bool covered = true;  // the cover came up over the screen first (under it)
    char cover_seen[160] = {};
    int state = -2;  // the window's first picture as the movie started
    bool started = false;
    bool looked = false;        // the player looked k_looks times, or the movie played
    bool played_before = false;  // the movie asked for its first picture to be painted before the act
    bool ended_before = false;   // the movie ended before the act
    bool acted = false;
    bool ended = false;  // it ended after the act
    int after = -2;      // the window's first picture then
    bool shown = true;       // window 0 was mapped as the movie played without it
    bool movie_seen = true;  // the screen showed the movie's picture in the window (when brought into sight)
    char screen_seen[160] = {};
};

void copy_text(char* to, size_t size, const std::string& text) {
    const size_t n = std::min(size - 1, text.size());
    text.copy(to, n);
    to[n] = 0;
}

// Set when the movie asks for window 0 to be painted: its picture has come. A window out
// of sight is never exposed, so no other paint is asked for it.
bool g_paint_asked = false;

void take_messages() {
    PlatMsg m;
    while (plat_get_message(&m))
        if (m.window == 0 && m.code == WM_PAINT) g_paint_asked = true;
}

// Pumps the window system's events into the presentation until `done`; the note says
// what is awaited and what the window's first picture stands at.
bool pump_until(XvfbWindow& w, const std::string& what, const std::function<bool()>& done) {
    return wait_until([&] {
        w.api->pump();
        take_messages();
        child_note(what + "; window 0's first picture: " + state_name(plat_present_sdl_on_screen(0)) + ", " +
                   std::to_string(g_reads.load()) + " reads of the clock");
        return done();
    });
}

void show_first_picture() {
    plat_present_sdl()->fill_black(0, 0, 0, k_width, k_height);
    plat_present_sdl()->show(0);
}

// The engine's paint while a movie plays: the game's picture (black here), the movie's
// picture over it.
void paint_with_movie() {
    plat_present_sdl()->fill_black(0, 0, 0, k_width, k_height);
    plat_movie()->draw(0);
    plat_present_sdl()->show(0);
}

// The engine's paint of window 0 at a picture size it must scale to (a game larger than
// the desktop, full screen), so large that no buffer to scale into can be had.
void paint_without_back_buffer() {
    static uint8_t pixels[size_t(k_width) * 4 * (k_height + 1) + 4];
    ObjAttr root{};
    root.pixels = pixels;
    root.width = k_width;
    root.height = k_height;
    root.acc_rect[2] = k_width - 1;
    root.acc_rect[3] = k_height - 1;
    WindowRec rec{};
    rec.number = 0;
    g_view.w = 8192;
    g_view.h = 40000;
    present_frame(&rec, &root);
}

// Window 0 as the player's hand finds it: the window of its size that is not the cover; 0
// when there is none.
unsigned long window_zero(WmHand& hand, unsigned long cover, XvfbRect* at) {
    unsigned long found = 0;
    XvfbRect rect;
    for (unsigned long c : hand.clients())
        if (c != cover && hand.client_rect(c, &rect) && rect.w == k_width && rect.h == k_height) *at = rect, found = c;
    return found;
}

// Waits until window 0 shows the movie's picture at its middle.
bool movie_on_screen(const MovieRun& run, XvfbWindow& w, unsigned long cover, Result& r) {
    WmHand hand;
    if (!hand.open(run.x->display)) return false;
    return pump_until(w, "waiting for the movie's picture on the screen", [&] {
        XvfbRect at;
        uint32_t rgb = 0;
        if (!window_zero(hand, cover, &at)) {
            copy_text(r.screen_seen, sizeof r.screen_seen, "window 0 not found");
            return false;
        }
        const int x = at.x + at.w / 2, y = at.y + at.h / 2;
        const bool read = x >= 0 && y >= 0 && x < 320 && y < 200 && x_screen_at(run.x->display, x, y, &rgb);
        char text[120];
        std::snprintf(text, sizeof text, "window 0 at %s, the screen at its middle %s%06x", xvfb_rect_text(at).c_str(),
                      read ? "" : "unread ", rgb);
        copy_text(r.screen_seen, sizeof r.screen_seen, text);
        return read && xvfb_near(rgb, k_movie_grey, 8);
    });
}

bool act(XvfbWindow& w, const MovieRun& run, XCover& cover, Result& r) {
    const auto exposed = [] { return plat_present_sdl_on_screen(0) == PLAT_PICTURE_COMING; };
    switch (run.c->act) {
    case Act::NONE:
        return true;
    case Act::FIRST_PICTURE:
        show_first_picture();
        return true;
    case Act::FIRST_PICTURE_FAILS:
        plat_present_sdl()->show(0);  // nothing was drawn: SDL has made the window no surface
        return true;
    case Act::FIRST_PAINT_FAILS:
        paint_without_back_buffer();
        return true;
    case Act::SHOWN_THEN_PICTURE:
        w.api->set_visible(w.window, 1);
        if (!pump_until(w, "waiting for the window's exposure after it was shown", exposed)) return false;
        show_first_picture();
        return true;
    case Act::MOVED_ON_THEN_PICTURE:
    case Act::UNCOVERED_THEN_PICTURE: {
        const unsigned long over = cover.window;
        if (run.c->act == Act::MOVED_ON_THEN_PICTURE) w.api->set_position(w.window, 8, 8);
        else cover.close();
        if (!pump_until(w, "waiting for the window's exposure once in sight", exposed)) return false;
        paint_with_movie();
        r.movie_seen = movie_on_screen(run, w, over, r);
        return true;
    }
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
    const Case& c = *run.c;
    PlatWindowDesc desc{};
    desc.title = "movie";
    desc.width = k_width;
    desc.height = k_height;
    if (c.before == Before::OFF_THE_SCREEN) desc.x = desc.y = 2000;
    XvfbWindow w;
    child_note("opening the window");
    if (!w.open(run.x->display.c_str(), desc)) return;
    r.opened = true;
    WindowManager wm;
    XCover cover;
    if (c.before == Before::COVERED) {
        // The window manager starts once the cover is up and takes it as it takes the
        // windows it finds (openbox names itself the screen's manager a while before it
        // takes new windows, and a window mapped in that while stays unmapped); once it has
        // taken the cover it takes new windows, and window 0 goes below the cover.
        child_note("putting up the window over the screen, then openbox");
        std::string seen;
        r.covered = cover.open(run.x->display, XvfbRect{0, 0, 320, 200}, &seen);
        if (r.covered) {
            seen = "openbox did not take the screen";
            r.covered = wm.start(*run.x) && cover.wait_taken(&seen);
        }
        copy_text(r.cover_seen, sizeof r.cover_seen, seen);
        if (!r.covered) return;
    }
    child_note("showing the window");
    if (c.before != Before::NEVER_SHOWN) w.api->set_visible(w.window, 1);
    const auto exposed = [] { return plat_present_sdl_on_screen(0) != PLAT_PICTURE_NOT_EXPOSED; };
    if (c.before == Before::EXPOSED && !pump_until(w, "waiting for the window's exposure", exposed)) return;
    // The window manager starts once the window is up, and takes it as it takes the windows
    // it finds: openbox names itself the screen's manager a while before it takes new
    // windows, and a window mapped in that while stays unmapped.
    if (c.manager && c.before != Before::COVERED) {
        child_note("starting openbox");
        WmHand hand;
        r.managed = wm.start(*run.x) && hand.open(run.x->display) &&
                    pump_until(w, "waiting for openbox to manage the window", [&] {
                        const std::vector<unsigned long> clients = hand.clients();
                        return clients.size() == 1 && hand.viewable(clients[0]);
                    });
        if (!r.managed) return;
    }
    // A window shown out of sight: the movie starts before the window system's word on it
    // has been read.
    if (c.before != Before::OFF_THE_SCREEN && c.before != Before::COVERED) w.api->pump();
    plat_clear_messages();
    g_paint_asked = false;
    r.state = plat_present_sdl_on_screen(0);
    g_racing.store(c.waits);
    plat_clock_use(&k_test_clock);
    const bool plays_on = c.act == Act::MOVED_ON_THEN_PICTURE || c.act == Act::UNCOVERED_THEN_PICTURE;
    r.started = plat_movie()->start(plays_on ? run.two_clip : run.clip, 0, 0, k_width, k_height, 0) == PLAT_MOVIE_OK;
    if (r.started && c.waits) {
        r.looked = pump_until(w, "waiting for the player's looks at the window", [&] {
            r.ended_before = r.ended_before || plat_movie()->poll() == 1;
            return r.ended_before || g_reads.load() >= k_looks;
        });
    } else if (r.started) {
        r.looked = pump_until(w, "waiting for the movie to play though the window is out of sight", [&] {
            r.ended_before = r.ended_before || plat_movie()->poll() == 1;
            return r.ended_before || g_paint_asked;
        });
    }
    take_messages();  // the paint the movie asked for before it ended
    r.played_before = g_paint_asked;
    if (r.started && r.looked && !c.waits) {
        // The window is shown all the while: the movie played without it, not for want of it.
        WmHand hand;
        XvfbRect at;
        const unsigned long zero = hand.open(run.x->display) ? window_zero(hand, cover.window, &at) : 0;
        r.shown = zero && hand.viewable(zero);
    }
    if (r.started && r.looked && (!c.waits || !r.ended_before)) {
        // From now on the clock stands still: only the act can end a wait.
        g_racing.store(false);
        r.acted = act(w, run, cover, r);
        // The movie that played on in the window out of sight plays to its end.
        if (plays_on) g_racing.store(true);
        if (r.acted)
            r.ended = r.ended_before ||
                      pump_until(w, std::string("waiting for the movie's end after the act: ") + c.what,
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
    const std::string clip = dir.join("clip.mpg"), two_clip = dir.join("two.mpg");
    MovSpec spec;
    spec.w = k_width;
    spec.h = k_height;
    spec.frames = 1;
    ASSERT_TRUE(mov_write(clip, spec, mov_grey([](int) { return 128; })));
    spec.frames = 2;
    ASSERT_TRUE(mov_write(two_clip, spec, mov_grey([](int) { return 128; })));
    const int on = PLAT_PICTURE_ON_SCREEN, none = PLAT_PICTURE_UNSEEN;
    const Case cases[] = {
        {"exposed: the window's first picture", Before::EXPOSED, Act::FIRST_PICTURE, false, true, on},
        {"exposed: a first picture that cannot be shown", Before::EXPOSED, Act::FIRST_PICTURE_FAILS, false, true,
         none},
        {"exposed: the engine's paint has no buffer to scale its picture in", Before::EXPOSED,
         Act::FIRST_PAINT_FAILS, false, true, none},
        {"never shown: the engine shows it, and its first picture", Before::NEVER_SHOWN, Act::SHOWN_THEN_PICTURE,
         false, true, on},
        {"never shown: the engine hides it", Before::NEVER_SHOWN, Act::HIDDEN, false, true, none},
        {"exposed: the engine hides it", Before::EXPOSED, Act::HIDDEN, false, true, none},
        {"exposed: destroyed", Before::EXPOSED, Act::DESTROYED, false, true, none},
        {"exposed under a window manager: the player minimises it", Before::EXPOSED, Act::MINIMISED, true, true,
         none},
        {"shown off the screen, and left there", Before::OFF_THE_SCREEN, Act::NONE, false, false, none},
        {"shown off the screen: the engine hides it", Before::OFF_THE_SCREEN, Act::HIDDEN, false, false, none},
        {"shown off the screen: moved onto it before the movie's end, and its picture", Before::OFF_THE_SCREEN,
         Act::MOVED_ON_THEN_PICTURE, false, false, on},
        {"shown under a window over the whole screen, which stays", Before::COVERED, Act::NONE, true, false, none},
        {"shown under a window over the whole screen, which goes before the movie's end, and its picture",
         Before::COVERED, Act::UNCOVERED_THEN_PICTURE, true, false, on},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovieRun run{&x, clip.c_str(), two_clip.c_str(), &c};
        Result r;
        ASSERT_TRUE(run_in_child(run_movie, &run, &r, sizeof r));
        ASSERT_TRUE(r.opened) << "no window on the X server";
        ASSERT_TRUE(r.managed) << "openbox did not take the screen and the window";
        ASSERT_TRUE(r.covered) << "the window over the screen did not come up: " << r.cover_seen;
        EXPECT_EQ(state_name(r.state), state_name(c.before == Before::EXPOSED ? PLAT_PICTURE_COMING
                                                                               : PLAT_PICTURE_NOT_EXPOSED))
            << "the window's first picture as the movie started";
        ASSERT_TRUE(r.started);
        if (c.waits) {
            ASSERT_TRUE(r.looked) << "the player did not look at the window " << k_looks << " times";
            EXPECT_FALSE(r.ended_before) << "the movie did not wait while the window was on its way to the screen";
            if (r.ended_before) continue;
        } else {
            ASSERT_TRUE(r.looked) << "the movie waited for a window that cannot show a picture";
            EXPECT_TRUE(r.played_before) << "the movie never asked for its picture to be painted";
            EXPECT_TRUE(r.shown) << "window 0 was not mapped as the movie played without it";
        }
        EXPECT_TRUE(r.acted) << "the act could not be done";
        EXPECT_TRUE(r.ended) << "the movie went on waiting after the act";
        EXPECT_EQ(state_name(r.after), state_name(c.after)) << "the window's first picture after the act";
        EXPECT_TRUE(r.movie_seen) << "the movie's picture did not reach the screen: " << r.screen_seen;
    }
}
