// The message box in the program as it is wired, in a real window under Xvfb, where
// the desktop's own box cannot be shown (the X server has no core fonts): the engine
// draws the box over window 0 and only the player answers it, with keys, a click or
// by closing it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/frame.h"
#include "core/window.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "platform/window_sdl.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/marked_game.h"
#include "tests/support/player_hand.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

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
};

void run_game(void* ctx, void* out) {
    auto* c = static_cast<Ctx*>(ctx);
    auto& r = *static_cast<GameRun*>(out);
    setenv("DISPLAY", c->x->display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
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

}  // namespace

TEST(MessageBoxProgram, DrawnByTheEngineWhereTheDesktopCannotAndAnsweredOnlyByThePlayer) {
    Xvfb x;
    if (!x.start(640, 480, false)) GTEST_SKIP() << "no Xvfb";
    if (desktop_box_possible(x.display)) GTEST_SKIP() << "the desktop's own box shows here";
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
            "set window 320 240\nset shown 1\nset frame_thread " + std::string(frame_thread) + "\n"
            "command 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num init:str out:num "
            "res:num a12:num okc:num yn:num ync:num input:num limit:num def:num icon:num skip:num\n"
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
        Ctx ctx{dir.path, &x};
        GameRun r;
        ASSERT_TRUE(run_in_child(run_game, &ctx, &r, sizeof r)) << "the run did not finish";
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.acted, k_boxes) << "boxes seen on the screen";
        const std::string log = read_file_bytes(dir.join("debuglog.txt"));
        EXPECT_NE(log.find("\nanswers 2 2 2 2 1 2\n"), std::string::npos) << log;
    }
}

// The system's request to end (SIGTERM, as a logout or a launcher sends it) ends the
// program as it does without a box, also while a drawn box waits for the player: the
// box goes as closing it would answer, or with its default button where it cannot be
// closed, and the request takes its course.
TEST(MessageBoxProgram, ASignalToEndEndsTheProgramWithABoxOpen) {
    Xvfb x;
    if (!x.start(640, 480, false)) GTEST_SKIP() << "no Xvfb";
    if (desktop_box_possible(x.display)) GTEST_SKIP() << "the desktop's own box shows here";
    const std::string program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
    const struct Case {
        const char* what;
        const char* frame_thread;
        const char* box;  // the script's box, "" none
    } cases[] = {
        {"no box", "0", ""},
        {"OK / Cancel, asked on the main thread", "0", "okc=1"},
        {"OK / Cancel, asked from the frame thread", "1", "okc=1"},
        {"Yes / No, which cannot be closed, on the main thread", "0", "yn=1"},
        {"Yes / No with No the default, from the frame thread", "1", "yn=1, def=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool box = *c.box != 0;
        MarkedGame game(
            [&](const MarkedGame& g) {
                return (box ? "  msgbox caption=\"確認\", text=\"終了しますか？\", " + std::string(c.box) + ", res=r\n"
                            : std::string()) +
                       g.await("never");
            },
            "set frame_thread " + std::string(c.frame_thread) +
                "\ncommand 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num init:str "
                "out:num res:num a12:num okc:num yn:num ync:num input:num limit:num def:num icon:num skip:num\n"
                "int r = 0\n");
        ProgramHandle* h = program_start({program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                                "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
        // The box's caption strip, or without a box the picture's green corner.
        const uint32_t want = box ? k_title : MARKED_GREEN;
        bool picture = false;
        const bool shown = program_poll(h, [&] {
            XvfbScreen s;
            if (!x.screenshot(&s)) return false;
            picture = std::find(s.pixels.begin(), s.pixels.end(), MARKED_GREEN) != s.pixels.end();
            return std::find(s.pixels.begin(), s.pixels.end(), want) != s.pixels.end();
        });
        EXPECT_TRUE(shown) << (box ? "no box showed; the game's picture " : "the game's picture ")
                           << (picture ? "did" : "did not");
        program_signal(h, SIGTERM);
        const ProgramRun run = program_wait(h, 60000);
        EXPECT_FALSE(run.timed_out) << "still running a minute after SIGTERM: " << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        // One run that hangs is the answer; more would only outlast the test's time.
        if (run.timed_out) break;
    }
}
