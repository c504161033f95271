// The message box in the program as it is wired, in a real window under Xvfb, with zenity
// on the PATH and without, with no window manager, under openbox and under xfwm4. Where
// the desktop's own box cannot be shown (the X server has no core fonts) the engine draws
// the box over window 0, and only the player answers it, with keys, a click or by closing
// it. A signal to end ends the program with either box up, and no box outlives its game.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/window.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "platform/window_sdl.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/desktop_box.h"
#include "tests/support/marked_game.h"
#include "tests/support/player_hand.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/window_manager.h"
#include "tests/support/xvfb.h"
#include "tests/support/zenity_path.h"

namespace {

constexpr uint32_t k_title = 0x3060A0;   // the box's caption strip
constexpr uint32_t k_button = 0xE0E0E0;  // a button's face
constexpr int64_t VK_RETURN = 0x0D, VK_ESCAPE = 0x1B;

enum ActKind { KEY, CLOSE, CLICK };
struct Act {
    ActKind kind;
    int64_t arg;  // the key, or the button counted from the left
};
// What the player does to each box in turn: one or two acts.
const Act k_acts[][2] = {
    {{KEY, VK_ESCAPE}, {KEY, 0}},  // OK / Cancel: Escape cancels
    {{CLOSE, 0}, {KEY, 0}},        // OK / Cancel: closing it cancels
    {{KEY, 'N'}, {KEY, 0}},        // Yes / No / Cancel: its letter presses No
    {{CLICK, 1}, {KEY, 0}},        // OK / Cancel: a click on Cancel
    {{CLOSE, 0}, {KEY, VK_RETURN}},  // Yes / No cannot be closed; Enter presses the default
    {{KEY, VK_RETURN}, {KEY, 0}},  // Yes / No with No the default
};
constexpr int k_boxes = int(sizeof k_acts / sizeof k_acts[0]);

// The player's hand: after the system's events it looks at the screen and, when a box
// shows there, acts on it once; then waits for it to go.
struct Hand {
    const Xvfb* x;
    std::string dir;     // the game's folder, where the hand marks a box gone
    int box;             // the box acted on last, -1 none yet
    bool shown;          // that box is still on the screen
    int acted;           // boxes acted on
};
Hand g_hand;

struct Seen {
    int x0, y0;          // window 0's client area on the screen
    int title_x, title_y;  // the box's caption strip
    bool any;
};

Seen look(const XvfbScreen& s) {
    Seen r{0, 0, s.width, s.height, false};
    // Without a window manager the window lies where the program put it.
    if (SDL_Window* w = plat_window_sdl_of(0)) SDL_GetWindowPosition(w, &r.x0, &r.y0);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.at(x, y) == k_title) {
                r.title_x = std::min(r.title_x, x), r.title_y = std::min(r.title_y, y);
                r.any = true;
            }
    return r;
}

// The middle of button k: the k-th run of button face, counted from the left, on a row
// just inside the buttons' frames (the focused one's is thicker) above their text.
bool button_at(const XvfbScreen& s, const Seen& seen, int k, int* cx, int* cy) {
    const auto runs_on = [&](int y, int want, int* x0, int* x1) {
        int runs = 0;
        for (int x = std::max(seen.title_x, 1); x < s.width; ++x) {
            if (s.at(x, y) != k_button || s.at(x - 1, y) == k_button) continue;
            int end = x;
            while (end < s.width && s.at(end, y) == k_button) ++end;
            if (end - x < 20) continue;
            if (runs++ == want) *x0 = x, *x1 = end;
        }
        return runs;
    };
    for (int y = seen.title_y + 20; y + 2 < s.height; ++y) {
        int x0 = 0, x1 = 0;
        if (runs_on(y, -1, &x0, &x1) == 0) continue;
        if (runs_on(y + 2, k, &x0, &x1) <= k) return false;
        *cx = (x0 + x1) / 2 - seen.x0;
        *cy = y + 2 - seen.y0;
        return true;
    }
    return false;
}

void act(const Act& a, const XvfbScreen& s, const Seen& seen) {
    switch (a.kind) {
    case KEY:
        if (a.arg) plat_post_message(0, WM_KEYDOWN, a.arg, 0);
        break;
    case CLOSE: plat_post_message(0, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case CLICK: {
        int cx = 0, cy = 0;
        if (!button_at(s, seen, int(a.arg), &cx, &cy)) {
            // Not found on the screen: the default answers, and the test says so.
            plat_post_message(0, WM_KEYDOWN, VK_RETURN, 0);
            break;
        }
        plat_post_message(0, WM_LBUTTONDOWN, 0, plat_pack_xy(cx, cy));
        plat_post_message(0, WM_LBUTTONUP, 0, plat_pack_xy(cx, cy));
        break;
    }
    }
}

// What the hand has reached, for the report of a run that hangs.
void note_step(const Seen& seen) {
    std::string step = g_hand.box < 0 ? "waiting for the first box" : "box " + std::to_string(g_hand.box) +
                                                                           (g_hand.shown ? " acted on, waiting for it to go"
                                                                                         : " gone, waiting for the next");
    step += "; the screen's last look: ";
    step += seen.any ? "a box's caption strip at (" + std::to_string(seen.title_x) + "," + std::to_string(seen.title_y) + ")"
                     : "no box";
    step += ", window 0 at (" + std::to_string(seen.x0) + "," + std::to_string(seen.y0) + ")";
    child_note(step);
}

void act_on_boxes() {
    if (g_window_alive[0] != 1) return;
    XvfbScreen s;
    if (!g_hand.x->screenshot(&s)) return;
    const Seen seen = look(s);
    struct Noted {
        const Seen& seen;
        ~Noted() { note_step(seen); }
    } noted{seen};
    if (!seen.any) {
        // The game asks its next question only once the hand has seen this one go, so a
        // slow look at the screen never takes two boxes for one.
        if (g_hand.shown) std::filesystem::create_directory(g_hand.dir + "/gone" + std::to_string(g_hand.box));
        g_hand.shown = false;
        return;
    }
    if (g_hand.shown || g_hand.box + 1 >= k_boxes) return;
    g_hand.shown = true;
    ++g_hand.box;
    ++g_hand.acted;
    for (const Act& a : k_acts[g_hand.box]) act(a, s, seen);
}

struct GameRun {
    int code = -1;
    int acted = 0;
};

struct Ctx {
    std::string path;
    const Xvfb* x;
    std::string path_env;  // the PATH the program runs with
};

void run_game(void* ctx, void* out) {
    auto* c = static_cast<Ctx*>(ctx);
    auto& r = *static_cast<GameRun*>(out);
    setenv("DISPLAY", c->x->display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("PATH", c->path_env.c_str(), 1);
    g_hand = Hand{c->x, c->path, -1, false, 0};
    r.code = run_program_with_hand(c->path, act_on_boxes);
    r.acted = g_hand.acted;
}

// SDL's own box on X11 needs the server's core fonts; where it has them the desktop's
// box shows and the engine draws none.
bool desktop_box_possible(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return true;
    char** missing = nullptr;
    int count = 0;
    XFontSet set = XCreateFontSet(d, "-*-*-medium-r-normal--*-120-*-*-*-*-*-*", &missing, &count, nullptr);
    if (missing) XFreeStringList(missing);
    if (set) XFreeFontSet(d, set);
    XCloseDisplay(d);
    return set != nullptr;
}

// The program's environment on x's screen.
std::vector<std::string> on_screen(const Xvfb& x, const ZenityPath& zenity) {
    return {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
            "PATH=" + zenity.path};
}

const char* const k_msgbox_command =
    "command 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num init:str out:num "
    "res:num a12:num okc:num yn:num ync:num input:num limit:num def:num icon:num skip:num\n";

class MessageBoxDrawn : public ::testing::TestWithParam<BoxDesktop> {};

TEST_P(MessageBoxDrawn, ByTheEngineWhereTheDesktopCannotAndAnsweredOnlyByThePlayer) {
    Xvfb x;
    if (!x.start(640, 480, false)) GTEST_SKIP() << "no Xvfb";
    if (desktop_box_possible(x.display)) GTEST_SKIP() << "the desktop's own box shows here";
    WindowManager wm;
    if (GetParam().manager) {
        ASSERT_TRUE(wm.start(x, GetParam().wm)) << wm_name(GetParam().wm) << " did not take the screen";
    }
    const ZenityPath zenity(GetParam().zenity);
    // The script asks from the main thread, or from the frame thread while the main
    // thread serves the windows.
    for (const char* frame_thread : {"0", "1"}) {
        SCOPED_TRACE(frame_thread);
        TempDir dir;
        // Until the hand has seen box k go, making a folder the query looks for (about two
        // minutes of frames at most).
        const auto gone = [&](int k) {
            return "  frames = 0\n  loop\n    fileinfo path=\"" + dir.join("gone" + std::to_string(k)) +
                   "\", exists=1, out=found\n    if found == 1\n      break\n    endif\n"
                   "    frames += 1\n    if frames >= 7200\n      break\n    endif\n    wait 1\n  endloop\n";
        };
        const std::string game =
            "set window 320 240\nset shown 1\nset frame_thread " + std::string(frame_thread) + "\n" +
            k_msgbox_command +
            "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n"
            "int r[6]\nint found = 0\nint frames = 0\n"
            "script main \"main.ks\"\n*SYSTEM_START\n"
            "  wait 3\n"
            "  msgbox caption=\"確認\", text=\"保存しますか？\", okc=1, icon=2, res=r[0]\n" + gone(0) +
            "  msgbox caption=\"確認\", text=\"閉じますか？\", okc=1, res=r[1]\n" + gone(1) +
            "  msgbox caption=\"確認\", text=\"上書きしますか？\\n二行目\", ync=1, icon=3, res=r[2]\n" + gone(2) +
            "  msgbox caption=\"確認\", text=\"続けますか？\", okc=1, res=r[3]\n" + gone(3) +
            "  msgbox caption=\"確認\", text=\"はい・いいえ\", yn=1, res=r[4]\n" + gone(4) +
            "  msgbox caption=\"確認\", text=\"いいえが既定\", yn=1, def=2, res=r[5]\n"
            "  system 52, s1=\"answers \" + str(r[0]) + \" \" + str(r[1]) + \" \" + str(r[2]) + \" \" + str(r[3]) + "
            "\" \" + str(r[4]) + \" \" + str(r[5])\n"
            "  end\n";
        ASSERT_EQ(write_loose_game(dir.path, game), "");  // a loose folder runs in development mode
        Ctx ctx{dir.path, &x, zenity.path};
        GameRun r;
        ASSERT_TRUE(run_in_child(run_game, &ctx, &r, sizeof r)) << "the run did not finish";
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.acted, k_boxes) << "boxes seen on the screen";
        const std::string log = read_file_bytes(dir.join("debuglog.txt"));
        EXPECT_NE(log.find("\nanswers 2 2 2 2 1 2\n"), std::string::npos) << log;
    }
    EXPECT_EQ(zenity.starts(), "") << "zenity was started";
}

INSTANTIATE_TEST_SUITE_P(Desktops, MessageBoxDrawn, ::testing::ValuesIn(box_desktops()),
                         [](const ::testing::TestParamInfo<BoxDesktop>& i) { return box_desktop_name(i.param); });

// The box a case shows.
enum class Asked {
    NONE,        // no box
    QUIT,        // window 0's close asks whether to end, on the main thread
    SCRIPT,      // the script's box
};

struct SignalCase {
    const char* what;
    const char* frame_thread;
    Asked asked;
    const char* buttons;  // the script's box
};

const SignalCase k_signal_cases[] = {
    {"no box", "0", Asked::NONE, ""},
    {"the quit box of window 0's close", "0", Asked::QUIT, ""},
    {"the quit box of window 0's close, scripts on the frame thread", "1", Asked::QUIT, ""},
    {"OK / Cancel, asked on the main thread", "0", Asked::SCRIPT, "okc=1"},
    {"OK / Cancel, asked from the frame thread", "1", Asked::SCRIPT, "okc=1"},
    {"Yes / No, which cannot be closed, on the main thread", "0", Asked::SCRIPT, "yn=1"},
    {"Yes / No with No the default, from the frame thread", "1", Asked::SCRIPT, "yn=1, def=2"},
};

struct BoxRun {
    ProgramHandle* h = nullptr;
    DesktopBoxProcesses processes;  // the desktop box's, once it shows
};

// Starts the case's game and waits until its box shows (the desktop's, or the engine's
// drawn one where `desktop` is false), or without a box its picture.
BoxRun start_with_box(const Xvfb& x, const ZenityPath& zenity, const MarkedGame& game, const SignalCase& c,
                      bool desktop, bool manager) {
    BoxRun run;
    run.h = program_start({std::string(KAVRIN_BUILD_DIR) + "/kavrin", game.path}, on_screen(x, zenity));
    bool picture = false;
    const auto seen = [&](uint32_t colour) {
        XvfbScreen s;
        if (!x.screenshot(&s)) return false;
        picture = std::find(s.pixels.begin(), s.pixels.end(), MARKED_GREEN) != s.pixels.end();
        return std::find(s.pixels.begin(), s.pixels.end(), colour) != s.pixels.end();
    };
    if (c.asked == Asked::QUIT) {
        EXPECT_TRUE(program_poll(run.h, [&] { return seen(MARKED_GREEN); })) << "window 0 never showed its picture";
        WmHand hand;
        EXPECT_TRUE(hand.open(x.display));
        const std::vector<unsigned long> clients = hand.wait_clients(run.h, 1);
        EXPECT_EQ(clients.size(), 1u) << "no window 0";
        if (clients.size() != 1) return run;
        if (manager) hand.close(clients[0]);
        else {
            XvfbClient player;
            EXPECT_TRUE(player.open(x.display));
            player.close_request(clients[0]);
        }
    }
    if (c.asked == Asked::NONE) {
        EXPECT_TRUE(program_poll(run.h, [&] { return seen(MARKED_GREEN); })) << "the game's picture did not show";
    } else if (desktop) {
        XvfbClient player;
        EXPECT_TRUE(player.open(x.display));
        EXPECT_TRUE(program_poll(run.h, [&] { return player.dialog(nullptr) != 0; }))
            << "no box showed; the game's picture " << (picture ? "did" : "did not");
        run.processes = desktop_box_processes(program_pid(run.h));
        EXPECT_GT(run.processes.box.pid, 0) << "no box process";
    } else {
        EXPECT_TRUE(program_poll(run.h, [&] { return seen(k_title); }))
            << "no box showed; the game's picture " << (picture ? "did" : "did not");
    }
    return run;
}

MarkedGame signal_game(const SignalCase& c) {
    return MarkedGame(
        [&](const MarkedGame& g) {
            return (c.asked == Asked::SCRIPT ? "  msgbox caption=\"確認\", text=\"終了しますか？\", " +
                                                   std::string(c.buttons) + ", res=r\n"
                                             : std::string()) +
                   g.await("never");
        },
        "set frame_thread " + std::string(c.frame_thread) + "\n" + k_msgbox_command + "int r = 0\n");
}

// Once the game has ended, and before it is reaped (the test's own cleanup ends whatever
// is left in the game's process group), its desktop box has gone: the box process, what it
// started, and the box on the screen.
// False when it has not (the wait's guard is spent).
bool expect_box_gone(const Xvfb& x, const DesktopBoxProcesses& p) {
    const std::string running = desktop_box_still_running(p);
    EXPECT_EQ(running, "") << "the box outlived its game";
    if (!running.empty()) return false;  // the screen would only show it again
    XvfbClient player;
    const bool gone = player.open(x.display) && wait_until([&] { return player.dialog(nullptr) == 0; });
    EXPECT_TRUE(gone) << "the box is still on the screen";
    return gone;
}

struct SignalParam {
    BoxDesktop desktop;
    bool desktop_box;  // the server has core fonts: the desktop's own box shows, else the drawn one
};

class MessageBoxSignal : public ::testing::TestWithParam<SignalParam> {};

// The system's request to end (SIGTERM, as a logout or a launcher sends it) ends the
// program as it does without a box, also while a box waits for the player: the box goes
// as closing it would answer, or with its default button where it cannot be closed, and
// the request takes its course. The desktop's box goes with everything it started.
TEST_P(MessageBoxSignal, ToEndEndsTheProgramWithABoxOpen) {
    const SignalParam& p = GetParam();
    Xvfb x;
    if (!x.start(640, 480, p.desktop_box)) GTEST_SKIP() << "no Xvfb";
    if (desktop_box_possible(x.display) != p.desktop_box) GTEST_SKIP() << "the server's fonts are not as asked";
    WindowManager wm;
    if (p.desktop.manager) {
        ASSERT_TRUE(wm.start(x, p.desktop.wm)) << wm_name(p.desktop.wm) << " did not take the screen";
    }
    const ZenityPath zenity(p.desktop.zenity);
    for (const SignalCase& c : k_signal_cases) {
        SCOPED_TRACE(c.what);
        const MarkedGame game = signal_game(c);
        const BoxRun run = start_with_box(x, zenity, game, c, p.desktop_box, p.desktop.manager);
        program_signal(run.h, SIGTERM);
        const bool ended = wait_until([&] { return !program_running(run.h); });
        EXPECT_TRUE(ended) << "waited for the program to end after SIGTERM; it still ran";
        const bool gone = ended && expect_box_gone(x, run.processes);
        const ProgramRun done = program_wait(run.h, 0);
        EXPECT_EQ(done.exit_code, 0) << done.output;
        EXPECT_EQ(sanitizer_lines(done.output), "");
        // One run that hangs is the answer; more would only outlast the test's time.
        if (!gone) break;
    }
    EXPECT_EQ(zenity.starts(), "") << "zenity was started";
}

std::vector<SignalParam> signal_params() {
    std::vector<SignalParam> out;
    for (const BoxDesktop& d : box_desktops())
        for (bool desktop_box : {true, false}) out.push_back({d, desktop_box});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Desktops, MessageBoxSignal, ::testing::ValuesIn(signal_params()),
                         [](const ::testing::TestParamInfo<SignalParam>& i) {
                             return std::string(i.param.desktop_box ? "DesktopBox_" : "DrawnBox_") +
                                    box_desktop_name(i.param.desktop);
                         });

class MessageBoxKilled : public ::testing::TestWithParam<BoxDesktop> {};

// A game killed outright (SIGKILL, as an out-of-memory killer or a crash ends it) takes
// its desktop box with it: the box process, what it started, and the box on the screen.
TEST_P(MessageBoxKilled, NoBoxOutlivesItsGame) {
    Xvfb x;
    if (!x.start(640, 480, true)) GTEST_SKIP() << "no Xvfb";
    WindowManager wm;
    if (GetParam().manager) {
        ASSERT_TRUE(wm.start(x, GetParam().wm)) << wm_name(GetParam().wm) << " did not take the screen";
    }
    const ZenityPath zenity(GetParam().zenity);
    for (const SignalCase& c : k_signal_cases) {
        if (c.asked == Asked::NONE) continue;
        SCOPED_TRACE(c.what);
        const MarkedGame game = signal_game(c);
        const BoxRun run = start_with_box(x, zenity, game, c, true, GetParam().manager);
        EXPECT_GE(run.processes.all.size(), 2u) << "the box process and SDL's process for the box";
        program_signal(run.h, SIGKILL);
        const bool ended = wait_until([&] { return !program_running(run.h); });
        EXPECT_TRUE(ended) << "the game outlived SIGKILL";
        const bool gone = ended && expect_box_gone(x, run.processes);
        program_wait(run.h, 0);
        if (!gone) break;  // one box left is the answer; more would outlast the test's time
    }
    EXPECT_EQ(zenity.starts(), "") << "zenity was started";
}

INSTANTIATE_TEST_SUITE_P(Desktops, MessageBoxKilled, ::testing::ValuesIn(box_desktops()),
                         [](const ::testing::TestParamInfo<BoxDesktop>& i) { return box_desktop_name(i.param); });

}  // namespace
