// Window 0 of the real program on a private X server with no window manager, handled as
// a window manager and a player would handle it. The screen is read back; the game's
// script reports what it saw in its debug log and waits for a folder the test makes
// after each look, so no step depends on how fast a loaded machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/ink.h"
#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/x_timeline.h"
#include "tests/support/xvfb.h"

namespace {

const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
constexpr uint32_t k_red = MARKED_RED, k_green = MARKED_GREEN, k_blue = MARKED_BLUE, k_white = 0xFFFFFF;

ProgramHandle* start(const Xvfb& x, const MarkedGame& game, std::vector<std::string> env = {}) {
    env.insert(env.end(),
               {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
    return program_start({k_program, game.path}, env);
}

void expect_clean_end(ProgramHandle* h) {
    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
}

// The picture of the marked game at (x, y), w x h on the screen: its corners' squares,
// red between them, the screen's white around it.
std::vector<XvfbProbe> picture_at(int x, int y, int w, int h) {
    const int mark_w = 32 * w / 320, mark_h = 32 * h / 240;
    return {
        {"green square", x + mark_w / 2, y + mark_h / 2, k_green},
        {"right of it", x + mark_w + 4, y + 4, k_red},
        {"below it", x + 4, y + mark_h + 4, k_red},
        {"blue square", x + w - mark_w / 2, y + h - mark_h / 2, k_blue},
        {"left of it", x + w - mark_w - 4, y + h - 4, k_red},
        {"above it", x + w - 4, y + h - mark_h - 4, k_red},
        {"picture's middle", x + w / 2, y + h / 2, k_red},
        {"left of the window", x - 3, y + h / 2, k_white},
        {"right of the window", x + w + 2, y + h / 2, k_white},
        {"below the window", x + w / 2, y + h + 2, k_white},
    };
}

constexpr uint32_t k_menu_face = 0xF0F0F0, k_menu_edge = 0x404040, k_menu_hot = 0x3060A0;

// The game-sized window centred on the screen, grown by the menu bar's strip above it.
std::vector<XvfbProbe> picture_under_bar() {
    std::vector<XvfbProbe> probes = picture_at(480, 240, 320, 240);
    probes.push_back({"the bar's face", 790, 226, k_menu_face});
    return probes;
}

}  // namespace

// The window manager says only the new size: the side dragged alone keeps its length and
// the other follows at the game's 4:3, where the window used to snap back.
TEST(WindowUnderX, DraggingOneSideBringsTheOtherAlong) {
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    MarkedGame game([](const MarkedGame& g) { return g.await("resized"); });
    ProgramHandle* h = start(x, game);
    XvfbScreen shot;
    // Centred on the screen at its game size.
    const bool shown = xvfb_wait_for(x, h, picture_at(480, 240, 320, 240), &shot);
    EXPECT_TRUE(shown) << xvfb_describe(shot, picture_at(480, 240, 320, 240));
    XvfbClient wm;
    ASSERT_TRUE(wm.open(x.display));
    const unsigned long win = shown ? wm.wait_window(h) : 0;
    EXPECT_NE(win, 0u) << "the window never showed";

    const struct Drag {
        const char* what;
        int w, h;        // the size the window manager gives
        int want_w, want_h;
    } drags[] = {
        {"the right edge out by 100", 420, 240, 420, 315},
        {"the bottom edge out by 45", 420, 360, 480, 360},
        {"the bottom edge in by 60", 480, 300, 400, 300},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        if (win == 0) break;
        wm.resize(win, d.w, d.h);
        const bool sized = wm.wait_size(h, win, d.want_w, d.want_h);
        int gx = 0, gy = 0, gw = 0, gh = 0;
        wm.geometry(win, &gx, &gy, &gw, &gh);
        EXPECT_TRUE(sized) << "the window is " << gw << " x " << gh;
        if (!sized) break;
        const std::vector<XvfbProbe> probes = picture_at(480, 240, d.want_w, d.want_h);
        EXPECT_TRUE(xvfb_wait_for(x, h, probes, &shot)) << xvfb_describe(shot, probes);
    }
    game.next("resized");
    expect_clean_end(h);
}

// With no window manager to maximise it, the engine places the window over the screen
// itself: the picture is fitted into it (4:3 into 16:9, 960 x 720 between black bars),
// the query says maximised with the screen's client width and the window's corner at
// the screen's, and the restore that the same argument asks for next brings the window
// back to where it was.
TEST(WindowUnderX, MaximisedWithoutAWindowManager) {
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    MarkedGame game(
        [](const MarkedGame& g) {
            const std::string report = "  wquery n=0, out=m, maxed=1\n  wquery n=0, out=cw, cwidth=1\n"
                                       "  wquery n=0, out=wx, x=1\n  wquery n=0, out=wy, y=1\n"
                                       "  system 52, s1=\"maximised \" + str(m) + \" \" + str(cw) + \" at \" + "
                                       "str(wx) + \" \" + str(wy)\n";
            return "  window n=0, max=1\n" + g.await("maximised") + report + "  window n=0, max=1\n" +
                   g.await("restored") + report;
        },
        "int m = -1\nint cw = -1\nint wx = -1\nint wy = -1\n");
    ProgramHandle* h = start(x, game);
    XvfbScreen shot;
    const std::vector<XvfbProbe> maximised = {
        {"left bar", 150, 360, 0},
        {"right bar", 1130, 360, 0},
        {"picture's left edge", 170, 360, k_red},
        {"picture's right edge", 1110, 360, k_red},
        {"green square, 96 x 96 from (160, 0)", 250, 90, k_green},
        {"right of it", 262, 48, k_red},
        {"blue square, 96 x 96 up to (1119, 719)", 1030, 630, k_blue},
        {"above it", 1072, 618, k_red},
    };
    const bool seen = xvfb_wait_for(x, h, maximised, &shot);
    EXPECT_TRUE(seen) << "the window was not maximised:" << xvfb_describe(shot, maximised);
    game.next("maximised");
    if (seen) {
        const std::vector<XvfbProbe> restored = picture_at(480, 240, 320, 240);
        EXPECT_TRUE(xvfb_wait_for(x, h, restored, &shot)) << "not restored:" << xvfb_describe(shot, restored);
    }
    game.next("restored");
    expect_clean_end(h);
    const std::vector<std::string> log = game.log();
    const std::vector<std::string> want = {"maximised 1 1280 at 0 0", "maximised 0 320 at 480 240"};
    EXPECT_EQ(log, want);
}

namespace {

// Waits until the game's log holds `line`, while the program runs (a minute at most).
bool wait_logged(const MarkedGame& game, ProgramHandle* h, const std::string& line) {
    return program_poll(h, [&] { return game.logged(line); });
}

}  // namespace

// Windowed, the menu is the window's own bar: a strip above the picture, always shown,
// the window grown by it and the picture where it was. Clicks on the picture, up to its
// top row, reach the game at the picture's coordinates; the strip's clicks are the
// bar's (its entry sends its command, the rest of it nothing).
TEST(WindowUnderX, TheWindowedMenuBarIsAStripAboveThePicture) {
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    MarkedGame game(
        [](const MarkedGame& g) {
            return "  menuitem \"bar/\", text=\"bar\", order=1\n"
                   "  menuitem \"bar/help\", text=\"Help\", order=1, id=40\n"
                   "  window n=0, menu=\"bar\"\n"
                   "  menu_event = 0\n  click = 0\n"
                   "  step = \"" + g.dir.path + "/clicked\"\n"
                   "  loop\n"
                   "    if click == 1\n"
                   "      system 52, s1=\"click \" + str(mx) + \" \" + str(my)\n"
                   "      click = 0\n"
                   "    endif\n"
                   "    if menu_event != 0\n"
                   "      system 52, s1=\"menu \" + str(menu_event)\n"
                   "      menu_event = 0\n"
                   "    endif\n"
                   "    fileinfo path=step, exists=1, out=found\n"
                   "    if found == 1\n      break\n    endif\n"
                   "    wait 1\n"
                   "  endloop\n";
        },
        "command 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
        "int menu_event id 132\nint mx id 133\nint my id 139\nint click id 146\n");
    ProgramHandle* h = start(x, game);

    // The picture where a window of its size is centred, the bar's strip above it.
    std::vector<XvfbProbe> probes = picture_under_bar();
    probes.push_back({"the bar's lower edge", 790, 239, 0xA0A0A0});
    probes.push_back({"above the bar", 640, 218, k_white});
    XvfbScreen shot;
    const bool shown = xvfb_wait_for(x, h, probes, &shot);
    EXPECT_TRUE(shown) << xvfb_describe(shot, probes);
    XvfbClient player;
    ASSERT_TRUE(player.open(x.display));
    const unsigned long win = shown ? player.wait_window(h) : 0;
    int gx = 0, gy = 0, gw = 0, gh = 0;
    EXPECT_TRUE(win != 0 && player.geometry(win, &gx, &gy, &gw, &gh));
    EXPECT_EQ(gx, 480);
    EXPECT_EQ(gy, 220);
    EXPECT_EQ(gw, 320);
    EXPECT_EQ(gh, 260) << "grown by the bar";

    if (shown) {
        const struct Click {
            const char* what;
            int x, y;  // on the screen
            const char* logged;
        } clicks[] = {
            {"the picture, 5 rows down", 580, 245, "click 100 5"},
            {"the picture's top row", 790, 240, "click 310 0"},
            {"the bar's entry", 488, 230, "menu 40"},
        };
        for (const Click& c : clicks) {
            SCOPED_TRACE(c.what);
            // The bar's empty part first: it sends nothing, so the next line logged is
            // this click's.
            const bool clicked = player.click(790, 230) && player.click(c.x, c.y);
            EXPECT_TRUE(clicked) << "no XTest";
            if (!clicked) break;
            EXPECT_TRUE(wait_logged(game, h, c.logged));
        }
    }
    game.next("clicked");
    expect_clean_end(h);
    const std::vector<std::string> want = {"click 100 5", "click 310 0", "menu 40"};
    EXPECT_EQ(game.log(), want) << "the bar's empty part sent nothing";
}

namespace {

const char* const k_menu_commands =
    "command 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
    "command 63 menupopup path:str show:num\n"
    "int click id 146\n";

// A bar of two entries: "File", whose menu holds "Quit", and "Quit" itself.
const char* const k_file_quit_bar = "  menuitem \"bar/\", text=\"bar\", order=1\n"
                                    "  menuitem \"bar/file/\", text=\"File\", order=1\n"
                                    "  menuitem \"bar/file/quit\", text=\"Quit\", order=1, id=41\n"
                                    "  menuitem \"bar/quit\", text=\"Quit\", order=2, id=40\n";

// How many pixels from (x, y) on, in steps of (dx, dy), show `rgb`.
int run_of(const XvfbScreen& s, int x, int y, int dx, int dy, uint32_t rgb) {
    int n = 0;
    for (; x >= 0 && y >= 0 && x < s.width && y < s.height && s.at(x, y) == rgb; x += dx, y += dy) ++n;
    return n;
}

// The bar's first entry opens its menu below it, at the window's left edge.
const std::vector<XvfbProbe> k_drop_down_open = {
    {"the open entry", 481, 221, k_menu_hot},
    {"the drop-down's corner", 480, 240, k_menu_edge},
    {"its face", 484, 244, k_menu_face},
};

}  // namespace

// The bar and a drop-down show the same caption with the same ink: each lays the caption
// out with its width and draws it inside that.
TEST(WindowUnderX, TheBarAndADropDownShowACaptionWithTheSameInk) {
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    MarkedGame game([](const MarkedGame& g) { return k_file_quit_bar + std::string("  window n=0, menu=\"bar\"\n") +
                                                     g.await("looked"); },
                    k_menu_commands);
    ProgramHandle* h = start(x, game);
    const std::vector<XvfbProbe> probes = picture_under_bar();
    XvfbScreen shot;
    const bool shown = xvfb_wait_for(x, h, probes, &shot);
    EXPECT_TRUE(shown) << xvfb_describe(shot, probes);
    XvfbClient player;
    ASSERT_TRUE(player.open(x.display));
    const bool clicked = shown && player.click(488, 230);
    EXPECT_TRUE(!shown || clicked) << "no XTest";
    if (clicked) {
        const bool open = xvfb_wait_for(x, h, k_drop_down_open, &shot);
        EXPECT_TRUE(open) << xvfb_describe(shot, k_drop_down_open);
        if (open) {
            // Right of the open entry the bar holds its "Quit" alone, and so does the
            // drop-down inside its frame.
            const int bar_x = 480 + run_of(shot, 480, 220, 1, 0, k_menu_hot);
            const std::string on_bar = ink_rows(shot, bar_x, 220, 800, 239, k_menu_face);
            const int panel_w = run_of(shot, 480, 240, 1, 0, k_menu_edge);
            const int panel_h = run_of(shot, 480, 240, 0, 1, k_menu_edge);
            const std::string in_menu = ink_rows(shot, 481, 241, 480 + panel_w - 1, 240 + panel_h - 1, k_menu_face);
            EXPECT_FALSE(in_menu.empty()) << "the drop-down shows no caption";
            EXPECT_EQ(on_bar, in_menu) << "the bar's caption, then the drop-down's";
        }
        // A click on the picture closes the menu.
        EXPECT_TRUE(player.click(700, 400));
    }
    game.next("looked");
    expect_clean_end(h);
}

// The system's request to end (SIGTERM, as a session's logout or a launcher sends it)
// ends the program as it does without a menu, also while a drop-down or the popup is
// open: the menus close as dismissed and the request takes its course.
TEST(WindowUnderX, ASignalToEndEndsTheProgramWithAMenuOpen) {
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    XvfbClient player;
    ASSERT_TRUE(player.open(x.display));
    XTimeline timeline;
    ASSERT_TRUE(timeline.start(x.display));
    const struct Case {
        const char* what;
        const char* steps;      // after the menus are made
        bool bar;               // the window grows by the bar, whose entry takes the click
        const char* listening;  // the line the game logs once it takes the click ("": none)
        int click_x, click_y;   // the player's click, on the screen (0, 0: none)
        std::vector<XvfbProbe> open;
    } cases[] = {
        {"no menu", "", false, "", 0, 0, {}},
        {"a drop-down", "  window n=0, menu=\"bar\"\n", true, "", 488, 230, k_drop_down_open},
        // The picture's click asks for the popup at the cursor, 20 x 10 into the picture.
        // The picture shows before the game clears its click flag, so the player clicks
        // only once the game says it listens.
        {"the popup",
         "  click = 0\n  system 52, s1=\"listening\"\n"
         "  loop\n    if click == 1\n      break\n    endif\n    wait 1\n  endloop\n"
         "  menupopup \"bar/file/\", show=1\n",
         false,
         "listening",
         500,
         250,
         {{"the popup's corner", 500, 250, k_menu_edge}, {"its face", 504, 254, k_menu_face}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkedGame game([&](const MarkedGame& g) { return k_file_quit_bar + std::string(c.steps) + g.await("never"); },
                        k_menu_commands);
        timeline.note(std::string("program started: ") + c.what);
        ProgramHandle* h = start(x, game, {k_program_trace});
        const std::vector<XvfbProbe> probes = c.bar ? picture_under_bar() : picture_at(480, 240, 320, 240);
        XvfbScreen shot;
        bool ready = xvfb_wait_for(x, h, probes, &shot);
        EXPECT_TRUE(ready) << xvfb_describe(shot, probes);
        timeline.note(ready ? "picture seen" : "picture never seen");
        if (ready && *c.listening) {
            ready = wait_logged(game, h, c.listening);
            EXPECT_TRUE(ready) << "the game never logged \"" << c.listening
                               << "\": " << ::testing::PrintToString(game.log());
            timeline.note(std::string("the game logged \"") + c.listening + "\"");
        }
        if (ready && c.click_x > 0) {
            ready = player.click(c.click_x, c.click_y);
            EXPECT_TRUE(ready) << "no XTest";
            timeline.note("clicked at " + std::to_string(c.click_x) + " " + std::to_string(c.click_y));
        }
        if (ready && !c.open.empty()) {
            ready = xvfb_wait_for(x, h, c.open, &shot);
            EXPECT_TRUE(ready) << "the menu did not open:" << xvfb_describe(shot, c.open);
            timeline.note(ready ? "the menu seen open" : "the menu never seen open");
        }
        timeline.note("SIGTERM sent");
        program_signal(h, SIGTERM);
        const ProgramRun run = program_wait(h, 60000);
        EXPECT_FALSE(run.timed_out) << "still running a minute after SIGTERM: " << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        timeline.take(run.output);
        // One run that hangs is the answer; more would only outlast the test's time.
        if (run.timed_out) break;
    }
    if (HasFailure()) ADD_FAILURE() << "what happened:" << timeline.text();
}
