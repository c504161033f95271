// The tray icon, run by the real program on a private X server with no window manager,
// against a small tray host of the test's own: a few dozen lines of Xlib that own the
// system-tray selection, take the icon's dock request, embed the icon window in a window
// of theirs and click into it. The screen is read back. The game tells each step it has
// reached in its debug log and waits for a folder the test makes, so no step depends on
// how fast a loaded machine runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/marked_game.h"
#include "tests/support/png_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray_host.h"
#include "tests/support/x_timeline.h"
#include "tests/support/xvfb.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

constexpr uint32_t k_red = MARKED_RED, k_green = MARKED_GREEN, k_blue = MARKED_BLUE, k_host_bg = 0x3232C8,
                   k_white = 0xFFFFFF;
// The 640 x 480 screen and the 320 x 240 window centred on it.
constexpr int k_screen_w = 640, k_screen_h = 480, k_win_x = 160, k_win_y = 120;
// Where the pointer stays while the icon is clicked: over the hidden window.
constexpr int k_pointer_x = 320, k_pointer_y = 240;
// Where the host puts the icon.
constexpr int k_icon_x = TRAY_HOST_ICON_X, k_icon_y = TRAY_HOST_ICON_Y;

// The lines on standard error where nothing shows the icon.
const char* const k_note_minimised = "no system tray shows the tray icon, so the window is minimised instead of hidden";
const char* const k_note_back = "no system tray shows the tray icon any more, so the window comes back";

// The marked game, whose first steps put a 16 x 16 icon layer (not shown in the window:
// its left half green, its right half transparent) in the tray with a menu of one item,
// id 7.
const char* const k_declarations =
    "command 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
    "command 100 tray action:num tip:str layer:str menu:str\n"
    "int menu_event id 132\n";
const std::string k_setup =
    "  cg \"icon\", priority=2, file=\"icon\", visible=0\n"
    "  menuitem \"tray/\", text=\"tray\", order=1\n"
    "  menuitem \"tray/back\", text=\"back\", order=1, id=7\n"
    "  tray action=1, tip=\"トレイのゲーム\", layer=\"icon\", menu=\"tray/\"\n";

struct Game : MarkedGame {
    explicit Game(const std::function<std::string(const MarkedGame&)>& steps)
        : MarkedGame([&](const MarkedGame& g) { return k_setup + steps(g); }, k_declarations,
                     {{"icon.png", png_rgba(16, 16, [](int x, int) { return x < 8 ? 0xFF000000u | k_green : 0u; })}}) {}
    std::string log_text() const { return read_file_bytes(path + "/debuglog.txt"); }
};

// Steps as the game script writes them: a debug-log line.
std::string log_line(const char* text) { return std::string("  system 52, s1=\"") + text + "\"\n"; }

// Serves the host and reads the screen until `done` holds, the program ends, or a minute
// passes.
bool wait_until(const Xvfb& x, ProgramHandle* h, TrayHost* host, XvfbScreen* shot,
                const std::function<bool(const XvfbScreen&)>& done) {
    return program_poll(h, [&] {
        if (host) host->poll();
        return x.screenshot(shot) && done(*shot);
    });
}

bool wait_for(const Xvfb& x, ProgramHandle* h, TrayHost* host, const std::vector<XvfbProbe>& probes,
              XvfbScreen* shot) {
    return wait_until(x, h, host, shot, [&](const XvfbScreen& s) { return xvfb_all_seen(s, probes); });
}

bool wait_logged(const Xvfb& x, ProgramHandle* h, TrayHost* host, const Game& game, const char* line,
                 XvfbScreen* shot) {
    return wait_until(x, h, host, shot, [&](const XvfbScreen&) { return game.logged(line); });
}

// The icon in the host: its green half, and the host's own colour through its transparent half.
const std::vector<XvfbProbe> k_icon_shown = {
    {"icon's green half", k_icon_x + 3, k_icon_y + 8, k_green},
    {"host through the icon's transparent half", k_icon_x + 12, k_icon_y + 8, k_host_bg},
};
const std::vector<XvfbProbe> k_window_shown = {{"window 0's picture", 320, 240, k_red}};
const std::vector<XvfbProbe> k_window_hidden = {{"the screen where window 0 was", 320, 240, k_white}};

std::vector<XvfbProbe> with(std::vector<XvfbProbe> a, const std::vector<XvfbProbe>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ProgramHandle* start_program(const Xvfb& x, const Game& game) {
    return program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                  "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                                                  k_program_trace});
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A game hides its window to the tray: the icon shows its layer in the host, a right
// click on it brings the window back with the tray menu at the pointer (kept inside the
// window), and the item chosen there reaches the script.
TEST(Tray, HiddenWindowComesBackFromTheIconAndItsMenuAnswers) {
    Xvfb x;
    if (!x.start(k_screen_w, k_screen_h)) GTEST_SKIP() << "no Xvfb";
    TrayHost host;
    ASSERT_TRUE(host.start(x.display, k_host_bg));
    host.pointer_to(k_pointer_x, k_pointer_y);
    Game game([](const MarkedGame&) {
        return "  window n=0, shown=0\n" + log_line("hidden") +
               "  menu_event = 0\n  frames = 0\n"
               "  loop\n"
               "    if menu_event == 7\n      break\n    endif\n"
               "    frames += 1\n"
               "    if frames >= 7200\n      break\n    endif\n"
               "    wait 1\n"
               "  endloop\n" +
               "  if menu_event == 7\n" + log_line("chosen 7") + "  endif\n";
    });
    ProgramHandle* h = start_program(x, game);
    XvfbScreen shot;

    const bool hidden = wait_logged(x, h, &host, game, "hidden", &shot) &&
                        wait_for(x, h, &host, with(k_icon_shown, k_window_hidden), &shot);
    EXPECT_TRUE(hidden) << "the icon never showed in the host, or the window stayed:"
                        << xvfb_describe(shot, with(k_icon_shown, k_window_hidden));
    // The tip reaches the desktop as UTF-8.
    EXPECT_EQ(host.tip(), reinterpret_cast<const char*>(u8"トレイのゲーム"));
    if (hidden) {
        host.click_icon(3);
        // The window back, and the menu's panel with its top-left corner at the pointer.
        const std::vector<XvfbProbe> menu_up = {{"window 0's top-left mark", k_win_x + 4, k_win_y + 4, k_green},
                                                {"window 0's bottom-right mark", k_win_x + 315, k_win_y + 235, k_blue}};
        const bool back = wait_until(x, h, &host, &shot, [&](const XvfbScreen& s) {
            return xvfb_all_seen(s, menu_up) && !xvfb_near(s.at(k_pointer_x + 4, k_pointer_y + 4), k_red);
        });
        EXPECT_TRUE(back) << "no window with the menu came back:" << xvfb_describe(shot, menu_up) << "\n  panel: "
                          << std::hex << shot.at(k_pointer_x + 4, k_pointer_y + 4);
        if (back) {
            // The panel's extent: from the pointer to where the red starts.
            int right = k_pointer_x, bottom = k_pointer_y;
            while (right < k_win_x + 320 && !xvfb_near(shot.at(right, k_pointer_y + 4), k_red)) ++right;
            while (bottom < k_win_y + 240 && !xvfb_near(shot.at(k_pointer_x + 4, bottom), k_red)) ++bottom;
            const int mx = (k_pointer_x + right) / 2, my = (k_pointer_y + bottom) / 2;
            const uint32_t plain = shot.at(k_pointer_x + 4, my);
            host.pointer_to(mx, my);
            // The item lights up under the pointer once the program has seen it there.
            EXPECT_TRUE(wait_until(x, h, &host, &shot, [&](const XvfbScreen& s) { return s.at(k_pointer_x + 4, my) != plain; }))
                << "the item never lit up";
            host.click_under_pointer(1);
        }
    }

    const ProgramRun run = program_wait(h, 20000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(game.logged("chosen 7")) << game.log_text();
    EXPECT_EQ(run.output.find("no system tray"), std::string::npos) << "a host was there: " << run.output;
}

// With no tray host the window is minimised instead of hidden (with no window manager
// either, it stays on the screen) and one line says so; a host that starts later takes
// the icon; a left click on the icon brings a hidden window back without a menu; when
// the host goes away, a window hidden to it comes back too.
TEST(Tray, WithoutAHostTheWindowStaysReachable) {
    Xvfb x;
    if (!x.start(k_screen_w, k_screen_h)) GTEST_SKIP() << "no Xvfb";
    TrayHost host;
    XTimeline timeline;
    ASSERT_TRUE(timeline.start(x.display));
    Game game([](const MarkedGame& g) {
        return "  window n=0, shown=0\n" + log_line("hidden 1") + g.await("host") +
               "  window n=0, min=2\n" + log_line("hidden 2") + g.await("clicked") +
               "  window n=0, min=2\n" + log_line("hidden 3") + g.await("gone");
    });
    ProgramHandle* h = start_program(x, game);
    XvfbScreen shot;

    // No host: the hide leaves the window where the player can reach it.
    EXPECT_TRUE(wait_logged(x, h, nullptr, game, "hidden 1", &shot)) << game.log_text();
    EXPECT_TRUE(x.screenshot(&shot) && xvfb_all_seen(shot, k_window_shown))
        << "the window was hidden with nothing to bring it back:" << xvfb_describe(shot, k_window_shown);

    // A host starts: it is told of the icon and shows it.
    timeline.note("host starts");
    ASSERT_TRUE(host.start(x.display, k_host_bg));
    EXPECT_TRUE(wait_for(x, h, &host, k_icon_shown, &shot)) << "the later host never got the icon:"
                                                            << xvfb_describe(shot, k_icon_shown);
    timeline.note("icon seen; the game goes on");
    game.next("host");

    // Hidden to the icon for real now; a left click brings it back.
    EXPECT_TRUE(wait_logged(x, h, &host, game, "hidden 2", &shot) && wait_for(x, h, &host, k_window_hidden, &shot))
        << "the window did not hide:" << xvfb_describe(shot, k_window_hidden);
    timeline.note("clicks the icon");
    host.pointer_to(k_icon_x + 8, k_icon_y + 8);
    host.click_icon(1);
    EXPECT_TRUE(wait_for(x, h, &host, k_window_shown, &shot)) << "a click on the icon did not bring the window back:"
                                                              << xvfb_describe(shot, k_window_shown);
    timeline.note("the game goes on");
    game.next("clicked");

    // Hidden again; the host goes away, and with it the icon: the window comes back.
    EXPECT_TRUE(wait_logged(x, h, &host, game, "hidden 3", &shot) && wait_for(x, h, &host, k_window_hidden, &shot))
        << "the window did not hide again:" << xvfb_describe(shot, k_window_hidden);
    timeline.note("host stops");
    host.stop();
    const std::vector<XvfbProbe> back = with(k_window_shown, {{"no icon left on the screen", k_icon_x + 3, k_icon_y + 8, k_white}});
    EXPECT_TRUE(wait_for(x, h, nullptr, back, &shot)) << "the window stayed out of reach:" << xvfb_describe(shot, back);
    timeline.note("the game goes on");
    game.next("gone");

    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, k_note_minimised), 1u) << "the first hide: " << run.output;
    EXPECT_EQ(count_of(run.output, k_note_back), 1u) << "the lost host: " << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
    timeline.take(run.output);
    if (HasFailure()) ADD_FAILURE() << "what happened:" << timeline.text();
}

// Headless there is no tray at all: the same rule holds, and the game runs to its end.
TEST(Tray, HeadlessTheHideBecomesAMinimiseAndSaysSo) {
    Game game([](const MarkedGame&) { return "  window n=0, shown=0\n" + log_line("hidden"); });
    const ProgramRun run =
        program_run({k_program, game.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(game.logged("hidden")) << game.log_text();
    EXPECT_EQ(count_of(run.output, k_note_minimised), 1u) << run.output;
}
