// A menu given to a sub-window in the real program on a private X server with no window
// manager: the window's own bar in a strip above its picture, as window 0 has, and a
// click on an entry reaches the game as that entry's command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb.h"

namespace {

const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
constexpr uint32_t k_menu_face = 0xF0F0F0, k_menu_edge = 0x404040, k_menu_hot = 0x3060A0;
constexpr int k_x = 20, k_y = 20;        // window 1's place on the screen
constexpr int k_strip = 20;              // the bar's strip
constexpr int k_w = 160, k_h = 120;      // its game size

// Pixels of the strip's first entry, left of its free face, that are not face: its text.
int entry_ink(const XvfbScreen& s) {
    int ink = 0;
    for (int y = k_y + 2; y < k_y + k_strip - 2; ++y)
        for (int x = k_x + 2; x < k_x + 40; ++x) ink += xvfb_near(s.at(x, y), k_menu_face, 40) ? 0 : 1;
    return ink;
}

// How many pixels from (x, y) on, in steps of (dx, dy), show `rgb`.
int run_of(const XvfbScreen& s, int x, int y, int dx, int dy, uint32_t rgb) {
    int n = 0;
    for (; x >= 0 && y >= 0 && x < s.width && y < s.height && s.at(x, y) == rgb; x += dx, y += dy) ++n;
    return n;
}

}  // namespace

// The bar's first entry opens its drop-down inside the small window, whose item is
// chosen by a click; the second entry is a command itself.
TEST(SubWindowMenu, WindowOneShowsItsBarAndItsEntrySendsItsCommand) {
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    MarkedGame game(
        [](const MarkedGame& g) {
            return "  menuitem \"m1/\", text=\"m1\", order=1\n"
                   "  menuitem \"m1/file/\", text=\"File\", order=1\n"
                   "  menuitem \"m1/file/open\", text=\"Open\", order=1, id=41\n"
                   "  menuitem \"m1/help\", text=\"Help\", order=2, id=40\n"
                   "  cg \"sub/\", width=160, height=120, priority=5\n"
                   "  cg \"sub/bg\", priority=1, file=\"bg\"\n"
                   "  cg \"sub/tl\", priority=2, file=\"mark_g\"\n"
                   "  window n=1, caption=\"sub\", width=160, height=120, x=20, y=20, root=\"sub\", menu=\"m1\"\n"
                   "  menu_event = 0\n"
                   "  step = \"" + g.dir.path + "/clicked\"\n"
                   "  loop\n"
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
        "int menu_event id 132\n");
    ProgramHandle* h = program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                              "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
    // The strip on top, the picture below it: its green corner square and red beyond.
    const std::vector<XvfbProbe> probes = {
        {"the bar's free face", k_x + k_w - 10, k_y + 5, k_menu_face},
        {"the bar's lower part", k_x + k_w - 10, k_y + k_strip - 3, k_menu_face},
        {"the green square, below the strip", k_x + 16, k_y + k_strip + 16, MARKED_GREEN},
        {"the picture's top row", k_x + 100, k_y + k_strip, MARKED_RED},
        {"the picture's bottom row", k_x + 100, k_y + k_strip + k_h - 1, MARKED_RED},
        {"below the window", k_x + 100, k_y + k_strip + k_h + 2, 0xFFFFFF},
    };
    XvfbScreen shot;
    const bool shown = xvfb_wait_for(x, h, probes, &shot);
    EXPECT_TRUE(shown) << xvfb_describe(shot, probes);
    if (shown) {
        EXPECT_GT(entry_ink(shot), 10) << "the entry's text";
        XvfbClient player;
        ASSERT_TRUE(player.open(x.display));
        // The bar's free part sends nothing; the first entry opens its drop-down.
        EXPECT_TRUE(player.click(k_x + k_w - 10, k_y + 10) && player.click(k_x + 8, k_y + 10)) << "no XTest";
        const std::vector<XvfbProbe> open = {
            {"the open entry", k_x + 1, k_y + 1, k_menu_hot},
            {"the drop-down's corner", k_x, k_y + k_strip, k_menu_edge},
            {"its face", k_x + 4, k_y + k_strip + 4, k_menu_face},
        };
        const bool opened = xvfb_wait_for(x, h, open, &shot);
        EXPECT_TRUE(opened) << xvfb_describe(shot, open);
        if (opened) {
            const int file_w = run_of(shot, k_x, k_y + 1, 1, 0, k_menu_hot);
            const int panel_h = run_of(shot, k_x, k_y + k_strip, 0, 1, k_menu_edge);
            EXPECT_TRUE(player.click(k_x + 10, k_y + k_strip + panel_h / 2));
            EXPECT_TRUE(program_poll(h, [&] { return game.logged("menu 41"); })) << "the item's command never came";
            EXPECT_TRUE(player.click(k_x + file_w + 8, k_y + 10));
            EXPECT_TRUE(program_poll(h, [&] { return game.logged("menu 40"); })) << "the entry's command never came";
        }
    }
    game.next("clicked");
    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
    const std::vector<std::string> want = {"menu 41", "menu 40"};
    EXPECT_EQ(game.log(), want) << "the bar's free part sent nothing";
}
