// The desktop's own message box (SDL's box on X11, where the server has core fonts) as the
// player meets it: Enter presses its default button, Escape and the window manager's close
// answer as its escape button (a yes/no question as No), and it answers the access keys its
// buttons show, "はい(Y)" and "いいえ(N)", as the engine's drawn box does, typed into the
// box itself and never into another program's window. The real program on a game folder,
// keys typed through XTest into the box once it has the keyboard focus, with no window
// manager, under openbox and under xfwm4, with zenity on the PATH and without.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/desktop_box.h"
#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/wait.h"
#include "tests/support/window_manager.h"
#include "tests/support/xvfb.h"
#include "tests/support/zenity_path.h"

namespace {

const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
const char* const k_caption = "\xE7\xA2\xBA\xE8\xAA\x8D";  // 確認, the boxes' caption (UTF-8)

enum class Box {
    QUIT,           // window 0's close asks whether to end (close mode 1)
    YES_NO,         // the script's yes/no box, Yes the default
    YES_NO_NO,      // the same with No the default
    YES_NO_CANCEL,  // Yes the default
    OK_CANCEL,      // OK the default
    ERROR,          // the error dialog of a file that is not there: "終了(&X)" alone
};

enum class To {
    BOX,    // the keys go to the box, focused
    OTHER,  // to another program's dialog with the box's caption, focused; then the box is closed
};

struct Case {
    const char* name;
    Box box;
    To to;
    std::vector<const char*> keys;  // X key symbol names, typed in turn
    bool alt;                       // Alt held with each
    bool close;                     // then the window manager's close
    std::vector<std::string> log;   // the game's log after the box, to its end
};

// Every script goes on to its end once the box is gone: a wrong answer shows in the log at
// once, never as a wait.
const Case k_cases[] = {
    {"QuitBoxNGoesOn", Box::QUIT, To::BOX, {"n"}, false, false, {"went on"}},
    {"QuitBoxYEnds", Box::QUIT, To::BOX, {"y"}, false, false, {}},
    {"QuitBoxClosedGoesOn", Box::QUIT, To::BOX, {}, false, true, {"went on"}},
    {"YesNoNAnswersNo", Box::YES_NO, To::BOX, {"n"}, false, false, {"answer 2", "went on"}},
    {"YesNoDefaultNoYAnswersYes", Box::YES_NO_NO, To::BOX, {"y"}, false, false, {"answer 1", "went on"}},
    {"YesNoCancelNAnswersNoNotCancel", Box::YES_NO_CANCEL, To::BOX, {"n"}, false, false, {"answer 2", "went on"}},
    {"YesNoDefaultNoAltYAnswersYes", Box::YES_NO_NO, To::BOX, {"y"}, true, false, {"answer 1", "went on"}},
    // A letter no button has does nothing; Enter then presses the default.
    {"YesNoCancelXThenEnterAnswersTheDefault", Box::YES_NO_CANCEL, To::BOX, {"x", "Return"}, false, false,
     {"answer 1", "went on"}},
    {"YesNoDefaultNoEnterAnswersNo", Box::YES_NO_NO, To::BOX, {"Return"}, false, false, {"answer 2", "went on"}},
    {"OkCancelEscapeCancels", Box::OK_CANCEL, To::BOX, {"Escape"}, false, false, {"answer 2", "went on"}},
    {"OkCancelClosedCancels", Box::OK_CANCEL, To::BOX, {}, false, true, {"answer 2", "went on"}},
    {"YesNoClosedAnswersNo", Box::YES_NO, To::BOX, {}, false, true, {"answer 2", "went on"}},
    {"YesNoCancelClosedCancels", Box::YES_NO_CANCEL, To::BOX, {}, false, true, {"answer 3", "went on"}},
    {"ErrorDialogXEnds", Box::ERROR, To::BOX, {"x"}, false, false, {}},
    // The letter typed into another program's dialog of the same caption presses nothing
    // and reaches that dialog alone; the box, closed, cancels.
    {"AnotherProgramsDialogTakesNoLetterForTheBox", Box::YES_NO_CANCEL, To::OTHER, {"n", "y"}, false, true,
     {"answer 3", "went on"}},
};

std::string steps_of(const Case& c, const MarkedGame& g) {
    const auto ask = [&](const char* buttons) {
        return "  msgbox caption=\"確認\", text=\"続けますか？\", " + std::string(buttons) +
               ", res=r\n  system 52, s1=\"answer \" + str(r)\n" + g.await("go") + "  system 52, s1=\"went on\"\n";
    };
    switch (c.box) {
    case Box::QUIT: return g.await("go") + "  system 52, s1=\"went on\"\n";
    case Box::YES_NO: return ask("yn=1");
    case Box::YES_NO_NO: return ask("yn=1, def=2");
    case Box::YES_NO_CANCEL: return ask("ync=1");
    case Box::OK_CANCEL: return ask("okc=1");
    case Box::ERROR:
        return "  csvread name=\"no_such_file.csv\", out=`t[0]\n" + g.await("go") + "  system 52, s1=\"went on\"\n";
    }
    return "";
}

// Another program's dialog with the box's caption, on a connection of its own, which
// sees every message sent to it.
struct OtherDialog {
    Display* d = nullptr;
    Window w = 0;
    bool open(const std::string& display) {
        d = XOpenDisplay(display.c_str());
        if (!d) return false;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 200, 100, 0, 0, 0xFFFFFF);
        XStoreName(d, w, "?");
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(k_caption), int(std::strlen(k_caption)));
        const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dialog), 1);
        Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, w, &del, 1);
        XMapRaised(d, w);
        XSync(d, False);
        return wait_until([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
        });
    }
    // Whether anything was sent to it (the server has delivered all sent before the call).
    bool sent_anything() {
        XSync(d, False);
        XEvent e;
        return XCheckTypedWindowEvent(d, w, ClientMessage, &e);
    }
    ~OtherDialog() {
        if (d) XCloseDisplay(d);
    }
};

struct Param {
    Case c;
    BoxDesktop desktop;
};

void run_case(const Param& p) {
    const Case& c = p.c;
    Xvfb x;
    if (!x.start(640, 480, true)) GTEST_SKIP() << "no Xvfb";
    WindowManager wm;
    if (p.desktop.manager) {
        ASSERT_TRUE(wm.start(x, p.desktop.wm)) << wm_name(p.desktop.wm) << " did not take the screen";
    }
    const ZenityPath zenity(p.desktop.zenity);
    MarkedGame game([&](const MarkedGame& g) { return steps_of(c, g); },
                    "command 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num "
                    "init:str out:num res:num a12:num okc:num yn:num ync:num input:num limit:num def:num icon:num "
                    "skip:num\ncommand 7 csvread name:str out:num\nint r = 0\nstr t[1]\n");
    ProgramHandle* h = program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                              "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                                                              "PATH=" + zenity.path});
    XvfbClient player;
    WmHand hand;
    ASSERT_TRUE(player.open(x.display) && hand.open(x.display));
    if (c.box == Box::QUIT) {
        // Window 0 with its picture, then its close button.
        const bool shown = program_poll(h, [&] {
            XvfbScreen s;
            return x.screenshot(&s) && std::find(s.pixels.begin(), s.pixels.end(), MARKED_GREEN) != s.pixels.end();
        });
        ASSERT_TRUE(shown) << "window 0 never showed its picture";
        if (p.desktop.manager) {
            const std::vector<unsigned long> clients = hand.wait_clients(h, 1);
            ASSERT_EQ(clients.size(), 1u) << "window 0 is not managed";
            hand.close(clients[0]);
        } else {
            const unsigned long win = player.wait_window(h);
            ASSERT_NE(win, 0u) << "no window 0";
            player.close_request(win);
        }
    }
    unsigned long box = 0;
    std::string caption;
    program_poll(h, [&] { return (box = player.dialog(&caption)) != 0; });
    ASSERT_NE(box, 0u) << "the desktop's box never showed; the program's output: " << program_wait(h, 0).output;
    const DesktopBoxProcesses processes = desktop_box_processes(program_pid(h));
    ASSERT_GT(processes.box.pid, 0) << "no box process";
    // SDL forked the box's own process from it: no other thread of it ran meanwhile.
    EXPECT_EQ(thread_count(processes.box.pid), 1) << "threads of the box process";
    // What it writes to standard error (a sanitizer's report) is the game's.
    EXPECT_EQ(error_output_of(processes.box.pid), error_output_of(program_pid(h)));

    OtherDialog other;
    if (c.to == To::OTHER) {
        ASSERT_TRUE(other.open(x.display)) << "the other program's dialog never showed";
        player.focus(other.w);
    } else {
        player.focus(box);
    }
    for (const char* key : c.keys) EXPECT_TRUE(hand.key(key, c.alt)) << "no XTest";
    if (c.close) {
        if (p.desktop.manager) hand.close(box);
        else player.close_request(box);
    }
    // The box goes: answered, not left waiting.
    const bool gone = program_poll(h, [&] { return !hand.viewable(box); });
    EXPECT_TRUE(gone) << "waited for the box \"" << caption << "\" to go after the player's acts; it is still up";
    game.next("go");
    // The game ends, and the box's processes have ended by then, before the test's cleanup
    // would end what is left in the game's process group. After a wait that ran out, none
    // more: its guard and another would outlast the test's time.
    const bool ended = gone && wait_until([&] { return !program_running(h); });
    if (gone) {
        EXPECT_TRUE(ended) << "waited for the game to end once the box had gone; it still runs";
    }
    if (ended) {
        EXPECT_EQ(desktop_box_still_running(processes), "") << "the box's processes outlived it";
    }
    const ProgramRun run = program_wait(h, 0);
    if (ended && c.box != Box::ERROR) {
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
    EXPECT_EQ(game.log(), c.log) << run.output;
    if (c.to == To::OTHER) {
        EXPECT_FALSE(other.sent_anything()) << "the other program's dialog was sent a message";
    }
    EXPECT_EQ(zenity.starts(), "") << "zenity was started";
    EXPECT_EQ(sanitizer_lines(run.output), "");
    wm.stop();
}

void PrintTo(const Param& p, std::ostream* os) { *os << p.c.name; }

class DesktopBox : public ::testing::TestWithParam<Param> {};

TEST_P(DesktopBox, AnsweredByThePlayersKeysAndClose) { run_case(GetParam()); }

std::vector<Param> params() {
    std::vector<Param> out;
    for (const Case& c : k_cases)
        for (const BoxDesktop& d : box_desktops()) out.push_back({c, d});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Boxes, DesktopBox, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(i.param.c.name) + "_" + box_desktop_name(i.param.desktop);
                         });

}  // namespace
