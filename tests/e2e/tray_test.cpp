// The tray icon, run by the real program on a private X server with no window manager,
// against a small tray host of the test's own: a few dozen lines of Xlib that own the
// system-tray selection, take the icon's dock request, embed the icon window in a window
// of theirs and click into it. The screen is read back. The game tells each step it has
// reached in its debug log and waits for a folder the test makes, so no step depends on
// how fast a loaded machine runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/png_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray_host.h"
#include "tests/support/xvfb.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

constexpr uint32_t k_red = 0xC83232, k_green = 0x32C832, k_host_bg = 0x3232C8, k_white = 0xFFFFFF;
// The 640 x 480 screen and the 320 x 240 window centred on it.
constexpr int k_screen_w = 640, k_screen_h = 480, k_win_x = 160, k_win_y = 120;
// Where the pointer stays while the icon is clicked: over the hidden window.
constexpr int k_pointer_x = 320, k_pointer_y = 240;
// Where the host puts the icon.
constexpr int k_icon_x = TRAY_HOST_ICON_X, k_icon_y = TRAY_HOST_ICON_Y;

// The lines on standard error where nothing shows the icon.
const char* const k_note_minimised = "no system tray shows the tray icon, so the window is minimised instead of hidden";
const char* const k_note_back = "no system tray shows the tray icon any more, so the window comes back";

// A red 320 x 240 picture; a 16 x 16 icon layer (not shown in the window) whose left half
// is green and whose right half is transparent; a tray menu of one item, id 7.
std::string game_source(const std::string& steps) {
    return "set window 320 240\nset shown 1\nset image_ext 1\nset caption \"tray game\"\n"
           "command 1 cg name:str num:num visible:num opacity:num x:num y:num priority:num tone:num colour:num "
           "width:num height:num p11:num p12:num p13:num p14:num p15:num p16:num p17:num p18:num p19:num p20:num "
           "p21:num p22:num p23:num p24:num p25:num p26:num p27:num x100:num y100:num p30:num p31:num p32:num "
           "p33:num p34:num p35:num p36:num p37:num p38:num p39:num p40:num p41:num p42:num p43:num p44:num "
           "p45:num file:str\n"
           "command 105 window n:num caption:str alpha:num shown:num x:num y:num z:num width:num height:num cw:num "
           "ch:num fg:num maxbox:num fs:num minimize:num\n"
           "command 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
           "command 100 tray action:num tip:str layer:str menu:str\n"
           "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n"
           "int menu_event id 132\n"
           "int found = 0\nint frames = 0\nstr step = \"\"\n"
           "script main\n*SYSTEM_START\n"
           "  cg \"bg\", priority=1, file=\"bg\"\n"
           "  cg \"icon\", priority=2, file=\"icon\", visible=0\n"
           "  menuitem \"tray/\", text=\"tray\", order=1\n"
           "  menuitem \"tray/back\", text=\"back\", order=1, id=7\n"
           "  tray action=1, tip=\"トレイのゲーム\", layer=\"icon\", menu=\"tray/\"\n"
           "  wait 2\n" +
           steps +
           "  end\n"
           // Waits for the folder `step` (at most about two minutes of frames).
           "*await\n"
           "  found = 0\n  frames = 0\n"
           "  loop\n"
           "    fileinfo path=step, exists=1, out=found\n"
           "    if found == 1\n      break\n    endif\n"
           "    frames += 1\n"
           "    if frames >= 7200\n      break\n    endif\n"
           "    wait 1\n"
           "  endloop\n"
           "  return 0\n";
}

struct Game {
    TempDir dir;
    std::string path;
    explicit Game(const std::function<std::string(const std::string&)>& steps) : path(dir.path + "/game") {
        std::filesystem::create_directories(path);
        dir.write("game/kscfg.dat", std::string(128, '\xFF'));
        KvResult r = kv_compile(game_source(steps(dir.path)));
        EXPECT_TRUE(r.ok) << r.error_text();
        std::vector<KvPackFile> files = {
            {"bg.png", png_solid(320, 240, 0xFF000000u | k_red)},
            {"icon.png", png_rgba(16, 16, [](int x, int) { return x < 8 ? 0xFF000000u | k_green : 0u; })},
        };
        for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
        std::string err;
        EXPECT_EQ(kvpack_write_file(path + "/data.kpf", files, {}, &err), 0) << err;
    }
    std::string log() const { return read_file_bytes(path + "/debuglog.txt"); }
    bool logged(const std::string& line) const { return log().find("\n" + line + "\n") != std::string::npos; }
    void next_step(const char* name) const { std::filesystem::create_directory(dir.path + "/" + name); }
};

// Steps as the game script writes them: a debug-log line, then a wait for a folder.
std::string log_line(const char* text) { return std::string("  system 52, s1=\"") + text + "\"\n"; }
std::string await(const std::string& dir, const char* name) {
    return "  step = \"" + dir + "/" + name + "\"\n  call *await\n";
}

// One point of the screen and the colour it must show.
struct Probe {
    const char* what;
    int x, y;
    uint32_t rgb;
};

bool near(uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (a - b > 2 || b - a > 2) return false;
    }
    return true;
}

bool all_seen(const XvfbScreen& shot, const std::vector<Probe>& probes) {
    for (const Probe& p : probes)
        if (!near(shot.at(p.x, p.y), p.rgb)) return false;
    return true;
}

std::string describe(const XvfbScreen& shot, const std::vector<Probe>& probes) {
    std::ostringstream out;
    for (const Probe& p : probes)
        out << "\n  " << p.what << " (" << p.x << ", " << p.y << "): " << std::hex << shot.at(p.x, p.y) << " want "
            << p.rgb << std::dec;
    return out.str();
}

// Serves the host and reads the screen until `done` holds, the program ends, or a minute
// passes.
bool wait_until(const Xvfb& x, ProgramHandle* h, TrayHost* host, XvfbScreen* shot,
                const std::function<bool(const XvfbScreen&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && program_running(h)) {
        if (host) host->poll();
        if (x.screenshot(shot) && done(*shot)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool wait_for(const Xvfb& x, ProgramHandle* h, TrayHost* host, const std::vector<Probe>& probes, XvfbScreen* shot) {
    return wait_until(x, h, host, shot, [&](const XvfbScreen& s) { return all_seen(s, probes); });
}

bool wait_logged(const Xvfb& x, ProgramHandle* h, TrayHost* host, const Game& game, const char* line,
                 XvfbScreen* shot) {
    return wait_until(x, h, host, shot, [&](const XvfbScreen&) { return game.logged(line); });
}

// The icon in the host: its green half, and the host's own colour through its transparent half.
const std::vector<Probe> k_icon_shown = {
    {"icon's green half", k_icon_x + 3, k_icon_y + 8, k_green},
    {"host through the icon's transparent half", k_icon_x + 12, k_icon_y + 8, k_host_bg},
};
const std::vector<Probe> k_window_shown = {{"window 0's picture", 320, 240, k_red}};
const std::vector<Probe> k_window_hidden = {{"the screen where window 0 was", 320, 240, k_white}};

std::vector<Probe> with(std::vector<Probe> a, const std::vector<Probe>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ProgramHandle* start_program(const Xvfb& x, const Game& game) {
    return program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                  "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0" });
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
    Game game([](const std::string&) {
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
                        << describe(shot, with(k_icon_shown, k_window_hidden));
    // The tip reaches the desktop as UTF-8.
    EXPECT_EQ(host.tip(), reinterpret_cast<const char*>(u8"トレイのゲーム"));
    if (hidden) {
        host.click_icon(3);
        // The window back, and the menu's panel with its top-left corner at the pointer.
        const std::vector<Probe> menu_up = {{"window 0's top-left corner", k_win_x + 4, k_win_y + 4, k_red},
                                            {"window 0's bottom-right corner", k_win_x + 315, k_win_y + 235, k_red}};
        const bool back = wait_until(x, h, &host, &shot, [&](const XvfbScreen& s) {
            return all_seen(s, menu_up) && !near(s.at(k_pointer_x + 4, k_pointer_y + 4), k_red);
        });
        EXPECT_TRUE(back) << "no window with the menu came back:" << describe(shot, menu_up) << "\n  panel: "
                          << std::hex << shot.at(k_pointer_x + 4, k_pointer_y + 4);
        if (back) {
            // The panel's extent: from the pointer to where the red starts.
            int right = k_pointer_x, bottom = k_pointer_y;
            while (right < k_win_x + 320 && !near(shot.at(right, k_pointer_y + 4), k_red)) ++right;
            while (bottom < k_win_y + 240 && !near(shot.at(k_pointer_x + 4, bottom), k_red)) ++bottom;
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
    EXPECT_TRUE(game.logged("chosen 7")) << game.log();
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
    Game game([](const std::string& dir) {
        return "  window n=0, shown=0\n" + log_line("hidden 1") + await(dir, "host") +
               "  window n=0, minimize=2\n" + log_line("hidden 2") + await(dir, "clicked") +
               "  window n=0, minimize=2\n" + log_line("hidden 3") + await(dir, "gone");
    });
    ProgramHandle* h = start_program(x, game);
    XvfbScreen shot;

    // No host: the hide leaves the window where the player can reach it.
    EXPECT_TRUE(wait_logged(x, h, nullptr, game, "hidden 1", &shot)) << game.log();
    EXPECT_TRUE(x.screenshot(&shot) && all_seen(shot, k_window_shown))
        << "the window was hidden with nothing to bring it back:" << describe(shot, k_window_shown);

    // A host starts: it is told of the icon and shows it.
    ASSERT_TRUE(host.start(x.display, k_host_bg));
    EXPECT_TRUE(wait_for(x, h, &host, k_icon_shown, &shot)) << "the later host never got the icon:"
                                                            << describe(shot, k_icon_shown);
    game.next_step("host");

    // Hidden to the icon for real now; a left click brings it back.
    EXPECT_TRUE(wait_logged(x, h, &host, game, "hidden 2", &shot) && wait_for(x, h, &host, k_window_hidden, &shot))
        << "the window did not hide:" << describe(shot, k_window_hidden);
    host.pointer_to(k_icon_x + 8, k_icon_y + 8);
    host.click_icon(1);
    EXPECT_TRUE(wait_for(x, h, &host, k_window_shown, &shot)) << "a click on the icon did not bring the window back:"
                                                              << describe(shot, k_window_shown);
    game.next_step("clicked");

    // Hidden again; the host goes away, and with it the icon: the window comes back.
    EXPECT_TRUE(wait_logged(x, h, &host, game, "hidden 3", &shot) && wait_for(x, h, &host, k_window_hidden, &shot))
        << "the window did not hide again:" << describe(shot, k_window_hidden);
    host.stop();
    const std::vector<Probe> back = with(k_window_shown, {{"no icon left on the screen", k_icon_x + 3, k_icon_y + 8, k_white}});
    EXPECT_TRUE(wait_for(x, h, nullptr, back, &shot)) << "the window stayed out of reach:" << describe(shot, back);
    game.next_step("gone");

    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, k_note_minimised), 1u) << "the first hide: " << run.output;
    EXPECT_EQ(count_of(run.output, k_note_back), 1u) << "the lost host: " << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
}

// Headless there is no tray at all: the same rule holds, and the game runs to its end.
TEST(Tray, HeadlessTheHideBecomesAMinimiseAndSaysSo) {
    Game game([](const std::string&) { return "  window n=0, shown=0\n" + log_line("hidden"); });
    const ProgramRun run =
        program_run({k_program, game.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(game.logged("hidden")) << game.log();
    EXPECT_EQ(count_of(run.output, k_note_minimised), 1u) << run.output;
}
