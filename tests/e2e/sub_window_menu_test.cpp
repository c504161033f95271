// A menu given to a sub-window in the real program on a private X server, with no window
// manager and under one: the window's own bar in a strip above its picture, as window 0
// has, and a click on an entry reaches the game as that entry's command.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <time.h>

#include <string>
#include <vector>

#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/window_manager.h"
#include "tests/support/xvfb.h"

namespace {

const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
constexpr uint32_t k_menu_face = 0xF0F0F0, k_menu_edge = 0x404040, k_menu_hot = 0x3060A0;
constexpr int k_strip = 20;              // the bar's strip
constexpr int k_w = 160, k_h = 120;      // window 1's game size

// Pixels of the strip's first entry, left of its free face, that are not face: its text.
int entry_ink(const XvfbScreen& s, int k_x, int k_y) {
    int ink = 0;
    for (int y = k_y + 2; y < k_y + k_strip - 2; ++y)
        for (int x = k_x + 2; x < k_x + 40; ++x) ink += xvfb_near(s.at(x, y), k_menu_face, 40) ? 0 : 1;
    return ink;
}

// The client window named `name` anywhere below `w` (a window manager puts it in a frame).
Window named(Display* d, Window w, const char* name) {
    char* got = nullptr;
    if (XFetchName(d, w, &got) && got) {
        const bool same = std::string(got) == name;
        XFree(got);
        if (same) return w;
    }
    Window root = 0, parent = 0, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) found = named(d, kids[i], name);
    if (kids) XFree(kids);
    return found;
}

// Where window 1's client area lies on the screen now; false while it does not show.
bool sub_window_at(Display* d, int* cx, int* cy) {
    const Window w = named(d, DefaultRootWindow(d), "sub");
    XWindowAttributes a{};
    Window child = 0;
    return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
           XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, cx, cy, &child);
}

// The strip on top of window 1's client area at (cx, cy), the picture below it: its
// green corner square and red beyond.
std::vector<XvfbProbe> strip_and_picture(int cx, int cy, bool manager) {
    std::vector<XvfbProbe> probes = {
        {"the bar's free face", cx + k_w - 10, cy + 5, k_menu_face},
        {"the bar's lower part", cx + k_w - 10, cy + k_strip - 3, k_menu_face},
        {"the green square, below the strip", cx + 16, cy + k_strip + 16, MARKED_GREEN},
        {"the picture's top row", cx + 100, cy + k_strip, MARKED_RED},
        {"the picture's bottom row", cx + 100, cy + k_strip + k_h - 1, MARKED_RED},
    };
    // A window manager's frame lies around it.
    if (!manager) probes.push_back({"below the window", cx + 100, cy + k_strip + k_h + 2, 0xFFFFFF});
    return probes;
}

// Waits until window 1 shows its strip and picture where it lies, both unchanged for
// 100 ms (a window manager moves a new window into its frame); false when it never did.
bool wait_shown(const Xvfb& x, ProgramHandle* h, bool manager, int* cx, int* cy, XvfbScreen* shot,
                std::vector<XvfbProbe>* probes) {
    Display* d = XOpenDisplay(x.display.c_str());
    if (!d) return false;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto now_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    int64_t since = -1;
    int last_x = -1, last_y = -1;
    const bool shown = program_poll(h, [&] {
        int px = 0, py = 0;
        if (!sub_window_at(d, &px, &py)) return false;
        *probes = strip_and_picture(px, py, manager);
        if (!x.screenshot(shot) || !xvfb_all_seen(*shot, *probes) || px != last_x || py != last_y) {
            last_x = px, last_y = py;
            since = -1;
            return false;
        }
        if (since < 0) since = now_ms();
        *cx = px, *cy = py;
        return now_ms() - since >= 100;
    });
    XCloseDisplay(d);
    return shown;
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
    const struct {
        const char* what;
        bool manager;
        bool frame_thread;  // the script, and so the strip's changes, on the frame thread
    } cases[] = {
        {"no window manager", false, false},
        {"under openbox", true, false},
        {"no window manager, frame thread", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool manager = c.manager;
        Xvfb x;
        if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
        x.wait_white();
        WindowManager wm;
        if (manager) {
            ASSERT_TRUE(wm.start(x)) << "openbox did not start";
        }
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
            std::string("set frame_thread ") + (c.frame_thread ? "1" : "0") +
                "\ncommand 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
                "int menu_event id 132\n");
        ProgramHandle* h = program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                                  "SDL_AUDIODRIVER=dummy",
                                                                  "LSAN_OPTIONS=detect_leaks=0"});
        int k_x = 0, k_y = 0;  // window 1's client area on the screen
        XvfbScreen shot;
        std::vector<XvfbProbe> probes;
        const bool shown = wait_shown(x, h, manager, &k_x, &k_y, &shot, &probes);
        EXPECT_TRUE(shown) << (probes.empty() ? "window 1 never showed" : xvfb_describe(shot, probes));
        if (!manager) {
            EXPECT_EQ(std::make_pair(k_x, k_y), std::make_pair(20, 20)) << "where the script put it";
        }
        if (shown) {
            EXPECT_GT(entry_ink(shot, k_x, k_y), 10) << "the entry's text";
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
                EXPECT_TRUE(program_poll(h, [&] { return game.logged("menu 40"); }))
                    << "the entry's command never came";
            }
        }
        game.next("clicked");
        const ProgramRun run = program_wait(h, 60000);
        EXPECT_FALSE(run.timed_out) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
        const std::vector<std::string> want = {"menu 41", "menu 40"};
        EXPECT_EQ(game.log(), want) << "the bar's free part sent nothing";
        wm.stop();
    }
}
