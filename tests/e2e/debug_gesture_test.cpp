// The debug mode's way out of a game that holds the screen: the player puts the mouse
// into the four corners of the screen, and the program asks whether to end. The real
// program on a private X server, the pointer moved by the XTest extension; the game
// writes a line to its debug log after every run of more than 1024 statements, so the
// test knows when the program has looked at the pointer without watching the clock.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/window_manager.h"
#include "tests/support/xvfb.h"

namespace {

const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
constexpr int k_w = 640, k_h = 480;
constexpr uint32_t k_box_caption = 0x3060A0;  // the engine-drawn box's caption strip

// Over a thousand statements, a line in the log, a frame's wait; until the folder
// "done" comes.
std::string ticking(const MarkedGame& g) {
    return "  step = \"" + g.dir.path + "/done\"\n"
           "  loop\n"
           "    n = 0\n"
           "    loop\n"
           "      n += 1\n"
           "      if n >= 1100\n        break\n      endif\n"
           "    endloop\n"
           "    system 52, s1=\"tick\"\n"
           "    fileinfo path=step, exists=1, out=found\n"
           "    if found == 1\n      break\n    endif\n"
           "    wait 1\n"
           "  endloop\n";
}

size_t ticks(const MarkedGame& g) {
    const std::vector<std::string> log = g.log();
    return size_t(std::count(log.begin(), log.end(), "tick"));
}

// The pointer to (x, y), then two more lines in the log: a whole run of statements, and
// so at least one look at the pointer, after it came there.
bool rest_at(XvfbClient& player, ProgramHandle* h, const MarkedGame& g, int x, int y) {
    if (!player.move(x, y)) return false;
    const size_t before = ticks(g);
    return program_poll(h, [&] { return ticks(g) >= before + 2; });
}

// What shows a box: its caption strip, or the desktop's own box window.
struct BoxSeen {
    bool any = false;
    unsigned long dialog = 0;
    std::string caption;
    int strip_x = -1, strip_y = -1;  // the drawn box's caption strip, its first pixel
};
BoxSeen look_for_box(const Xvfb& x, XvfbClient& player) {
    BoxSeen b;
    b.dialog = player.dialog(&b.caption);
    XvfbScreen s;
    if (x.screenshot(&s)) {
        const auto at = std::find(s.pixels.begin(), s.pixels.end(), k_box_caption);
        if (at != s.pixels.end()) {
            const int i = int(at - s.pixels.begin());
            b.strip_x = i % s.width, b.strip_y = i / s.width;
        }
    }
    b.any = b.dialog != 0 || b.strip_x >= 0;
    return b;
}

}  // namespace

// Debug mode: three corners ask nothing; the fourth brings the question, in the
// desktop's own box where the server has the fonts for it and in the engine's drawn one
// where it has not. Return answers its default, Yes, and the program ends as asked to.
// Outside debug mode the same corners show nothing and the game goes on.
TEST(DebugGesture, TheFourCornersOfTheScreenAskToEndTheProgramInDebugModeOnly) {
    const struct Case {
        const char* what;
        bool debug;
        bool core_fonts;    // the desktop's own box can show
        bool frame_thread;  // the statements run on the frame thread
        bool manager;       // openbox runs
    } cases[] = {
        {"debug mode, the desktop's box", true, true, false, false},
        {"debug mode, the engine's box", true, false, false, false},
        {"debug mode, the frame thread asks, the desktop's box", true, true, true, false},
        {"debug mode, the frame thread asks, the engine's box", true, false, true, false},
        {"debug mode under openbox, the desktop's box", true, true, false, true},
        {"debug mode under openbox, the engine's box", true, false, true, true},
        {"no debug mode", false, true, false, false},
    };
    const int corners[4][2] = {{0, 0}, {0, k_h - 1}, {k_w - 1, 0}, {k_w - 1, k_h - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Xvfb x;
        if (!x.start(k_w, k_h, c.core_fonts)) GTEST_SKIP() << "no Xvfb";
        WindowManager wm;
        if (c.manager) {
            ASSERT_TRUE(wm.start(x)) << "openbox did not start";
        }
        MarkedGame game(ticking, std::string("set debug ") + (c.debug ? "1" : "0") + "\nset frame_thread " +
                                     (c.frame_thread ? "1" : "0") + "\nint n = 0\n");
        ProgramHandle* h = program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                                  "SDL_AUDIODRIVER=dummy",
                                                                  "LSAN_OPTIONS=detect_leaks=0"});
        XvfbClient player;
        ASSERT_TRUE(player.open(x.display));
        bool rested = true;
        for (int k = 0; k < 3 && rested; ++k) {
            rested = rest_at(player, h, game, corners[k][0], corners[k][1]);
            EXPECT_TRUE(rested) << "corner " << k << ": the game stopped ticking, or no XTest";
            if (rested) {
                EXPECT_FALSE(look_for_box(x, player).any) << "a box after corner " << k;
            }
        }
        BoxSeen box;
        if (c.debug && rested) {
            // The box holds the game's statements until it is answered.
            EXPECT_TRUE(player.move(corners[3][0], corners[3][1]));
            program_poll(h, [&] { return (box = look_for_box(x, player)).any; });
            EXPECT_TRUE(box.any) << "no box after the fourth corner";
            // The caption "[デバッグ機能]", as the desktop's box carries it: UTF-8.
            if (c.core_fonts) {
                EXPECT_EQ(box.caption, "[\xE3\x83\x87\xE3\x83\x90\xE3\x83\x83\xE3\x82\xB0\xE6\xA9\x9F\xE8\x83\xBD]");
            }
            if (box.dialog) {
                player.focus(box.dialog);
            } else if (box.any) {
                // The drawn box lies over the game's window, which is given the keys.
                player.focus(player.window_at(box.strip_x + 2, box.strip_y + 2));
            }
            EXPECT_TRUE(player.key(XK_Return));
        } else if (rested) {
            // One more look at the pointer in the last corner: still nothing.
            EXPECT_TRUE(rest_at(player, h, game, corners[3][0], corners[3][1]));
            EXPECT_FALSE(look_for_box(x, player).any) << "a box outside debug mode";
            game.next("done");
        }
        const ProgramRun run = program_wait(h, 60000);
        EXPECT_FALSE(run.timed_out) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
        wm.stop();
    }
}
