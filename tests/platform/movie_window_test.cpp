// A movie started before window 0 is on the screen waits for the window's first picture,
// with the real player and the real presentation on a private X server: once the window
// system has exposed the window, the wait lasts as long as its first picture takes to be
// drawn (on a busy machine that first picture, which also makes the window's surface, can
// take seconds); only a window never exposed is given up on after the player's guard. The
// engine's clock runs 3 s ahead more at each read, so the guard has long passed in the
// player's eyes however fast or slow the machine runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/movie_player.h"
#include "platform/present.h"
#include "platform/present_sdl.h"
#include "platform/window_msg.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "tests/support/xvfb_window.h"
#include "tools/movenc/movenc.h"

namespace {

std::atomic<uint32_t> g_ahead{0};
std::atomic<int> g_reads{0};
uint32_t racing_now() {
    g_reads.fetch_add(1);
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return uint32_t(real.count()) + (g_ahead += 3000);
}
void real_sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
const PlatClock k_racing_clock = {racing_now, real_sleep};

struct MovieRun {
    const char* display;
    const char* clip;
    bool expose;  // the window is shown, and exposed before the movie starts
};

struct Result {
    bool opened = false;
    int state = -2;             // the window's first picture as the movie started
    bool started = false;
    bool ended_unseen = false;  // the movie ended while the window had shown no picture
    bool ended_seen = false;    // it ended once the window had shown one
};

void run_movie(void* ctx, void* out) {
    const MovieRun& run = *static_cast<const MovieRun*>(ctx);
    Result& r = *static_cast<Result*>(out);
    PlatWindowDesc desc{};
    desc.title = "movie";
    desc.width = 64;
    desc.height = 48;
    XvfbWindow w;
    if (!w.open(run.display, desc)) return;
    r.opened = true;
    if (run.expose) {
        w.api->set_visible(w.window, 1);
        wait_until([&] {
            w.api->pump();  // the window system's exposure reaches the presentation here
            return plat_present_sdl_on_screen(0) != PLAT_PICTURE_NOT_EXPOSED;
        });
    }
    child_note("window ready");
    plat_clear_messages();
    r.state = plat_present_sdl_on_screen(0);
    plat_clock_use(&k_racing_clock);
    r.started = plat_movie()->start(run.clip, 0, 0, 64, 48, 0) == PLAT_MOVIE_OK;
    child_note("movie started");
    bool ended = false;
    // A player that starts its clock plays the second through in a few dozen reads of the
    // racing clock; one that waits for the window reads it every few milliseconds.
    if (r.started) wait_until([&] { return (ended = ended || plat_movie()->poll() == 1) || g_reads.load() >= 400; });
    r.ended_unseen = ended;
    child_note("looked: " + std::to_string(g_reads.load()) + " reads");
    if (r.started && run.expose && !ended) {
        // The window's first picture: from now on the movie plays.
        plat_present_sdl()->fill_black(0, 0, 0, 64, 48);
        plat_present_sdl()->show(0);
        r.ended_seen = wait_until([] { return plat_movie()->poll() == 1; });
    }
    child_note("ending the movie");
    plat_movie()->end();
    plat_clock_use(nullptr);
    child_note("movie ended");
}

}  // namespace

TEST(MovieWindow, TheClockWaitsForAnExposedWindowsFirstPictureButNotForAWindowNeverExposed) {
    Xvfb x;
    if (!x.start(320, 200)) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    const std::string clip = dir.join("clip.mpg");
    MovSpec spec;
    spec.w = 64;
    spec.h = 48;
    ASSERT_TRUE(mov_write(clip, spec, mov_grey([](int n) { return 8 * n; })));
    const struct Case {
        const char* what;
        bool expose;
        int state;
        bool ended_unseen;
    } cases[] = {
        {"exposed, its first picture not drawn yet: the movie waits for it", true, PLAT_PICTURE_COMING, false},
        {"never exposed: the guard runs out and the movie plays", false, PLAT_PICTURE_NOT_EXPOSED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovieRun run{x.display.c_str(), clip.c_str(), c.expose};
        Result r;
        ASSERT_TRUE(run_in_child(run_movie, &run, &r, sizeof r));
        ASSERT_TRUE(r.opened) << "no window on the X server";
        ASSERT_EQ(r.state, c.state) << "the window's first picture as the movie started";
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.ended_unseen, c.ended_unseen) << "the movie ended before the window showed a picture";
        if (c.expose) {
            EXPECT_TRUE(r.ended_seen) << "the movie never played once the window showed its picture";
        }
    }
}
