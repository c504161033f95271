// Window 0 taken to full screen and back by a game's script, run by the real program in a
// real window on a private X server with no window manager: the screen is read back and
// the picture must cover it, scaled and placed as the view fit says, then sit in its
// window again. The script waits for a folder the test makes after each look, so no step
// depends on how fast a loaded machine runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb.h"

namespace {
const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
constexpr uint32_t k_red = MARKED_RED, k_green = MARKED_GREEN, k_blue = MARKED_BLUE, k_black = 0, k_white = 0xFFFFFF;
}  // namespace

TEST(FullScreen, Window0CoversTheScreenRefittedAndComesBackUnderXvfb) {
    // A 16:9 screen for a 4:3 game: the picture is scaled 3 times to 960 x 720 and
    // centred, with black bars 160 pixels wide at the sides.
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    XvfbScreen shot;
    MarkedGame game([](const MarkedGame& g) {
        return "  window n=0, fs=1\n" + g.await("fitted") +
               // A 16:9 logical size in full screen fills the same screen.
               "  display width=320, height=180\n" + g.await("filled") +
               "  display width=320, height=240\n  window n=0, fs=0\n" + g.await("windowed");
    });
    ProgramHandle* h = program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                              "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});

    const std::vector<XvfbProbe> fitted = {
        {"bar, top-left corner", 0, 0, k_black},
        {"bar, bottom-right corner", 1279, 719, k_black},
        {"left bar by the picture", 150, 360, k_black},
        {"right bar by the picture", 1130, 360, k_black},
        {"picture's left edge", 170, 360, k_red},
        {"picture's right edge", 1110, 360, k_red},
        {"green square, 96 x 96 from (160, 0)", 250, 90, k_green},
        {"right of it", 262, 48, k_red},
        {"below it", 208, 102, k_red},
        {"blue square, 96 x 96 up to (1119, 719)", 1030, 630, k_blue},
        {"left of it", 1018, 672, k_red},
        {"above it", 1072, 618, k_red},
    };
    const bool fitted_seen = xvfb_wait_for(x, h, fitted, &shot);
    EXPECT_TRUE(fitted_seen) << "full screen never showed the fitted picture:" << xvfb_describe(shot, fitted);
    game.next("fitted");

    // 320 x 180 into 1280 x 720: the 320 x 240 picture is drawn 4 times wide and 3 times
    // high over the whole screen.
    const std::vector<XvfbProbe> filled = {
        {"green square in the top-left corner", 0, 0, k_green},
        {"green square's far corner", 120, 88, k_green},
        {"right of it", 132, 48, k_red},
        {"blue square in the bottom-right corner", 1279, 719, k_blue},
        {"blue square's far corner", 1160, 632, k_blue},
        {"left bar's place", 80, 360, k_red},
        {"right bar's place", 1200, 360, k_red},
    };
    if (fitted_seen) {
        EXPECT_TRUE(xvfb_wait_for(x, h, filled, &shot)) << "the new logical size was not refitted:" << xvfb_describe(shot, filled);
    }
    game.next("filled");

    // Back in its window: 320 x 240 unscaled, centred on the screen as it was opened,
    // the screen's own white around it.
    const std::vector<XvfbProbe> windowed = {
        {"screen's corner", 0, 0, k_white},
        {"left of the window", 470, 360, k_white},
        {"right of the window", 810, 360, k_white},
        {"above the window", 640, 230, k_white},
        {"below the window", 640, 490, k_white},
        {"green square", 485, 245, k_green},
        {"green square's far corner", 511, 271, k_green},
        {"right of it", 514, 250, k_red},
        {"blue square", 795, 475, k_blue},
        {"blue square's near corner", 768, 448, k_blue},
        {"picture's middle", 640, 360, k_red},
    };
    if (fitted_seen) {
        EXPECT_TRUE(xvfb_wait_for(x, h, windowed, &shot)) << "the window did not come back:" << xvfb_describe(shot, windowed);
    }
    game.next("windowed");

    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
}
