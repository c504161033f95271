// The desktop's own message box (SDL's box on X11, where the server has core fonts)
// answers the access keys its buttons show, "はい(Y)" and "いいえ(N)", as the engine's
// drawn box does: the real program on a game folder, keys typed through XTest into the
// box once it has the keyboard focus, with no window manager and under openbox.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/window_manager.h"
#include "tests/support/xvfb.h"

namespace {

const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";

enum class Box {
    QUIT,           // window 0's close asks whether to end (close mode 1)
    YES_NO,         // the script's yes/no box, Yes the default
    YES_NO_NO,      // the same with No the default
    YES_NO_CANCEL,  // Yes the default
    ERROR,          // the error dialog of a file that is not there: "終了(&X)" alone
};

struct Case {
    const char* name;
    Box box;
    std::vector<const char*> keys;  // X key symbol names, typed in turn
    bool alt;                       // Alt held with each
    const char* want;               // the line the game logs after the box, "" none
    bool ends;                      // the box's answer ends the program
};

const Case k_cases[] = {
    {"QuitBoxNGoesOn", Box::QUIT, {"n"}, false, "went on", false},
    {"QuitBoxYEnds", Box::QUIT, {"y"}, false, "", true},
    {"YesNoNAnswersNo", Box::YES_NO, {"n"}, false, "answer 2", false},
    {"YesNoDefaultNoYAnswersYes", Box::YES_NO_NO, {"y"}, false, "answer 1", false},
    {"YesNoCancelNAnswersNoNotCancel", Box::YES_NO_CANCEL, {"n"}, false, "answer 2", false},
    {"YesNoDefaultNoAltYAnswersYes", Box::YES_NO_NO, {"y"}, true, "answer 1", false},
    // A letter no button has does nothing; Enter then presses the default.
    {"YesNoCancelXThenEnterAnswersTheDefault", Box::YES_NO_CANCEL, {"x", "Return"}, false, "answer 1", false},
    {"ErrorDialogXEnds", Box::ERROR, {"x"}, false, "", true},
};

std::string steps_of(const Case& c, const MarkedGame& g) {
    const auto ask = [](const char* buttons) {
        return "  msgbox caption=\"確認\", text=\"続けますか？\", " + std::string(buttons) +
               ", res=r\n  system 52, s1=\"answer \" + str(r)\n";
    };
    switch (c.box) {
    case Box::QUIT: return g.await("go") + "  system 52, s1=\"went on\"\n";
    case Box::YES_NO: return ask("yn=1");
    case Box::YES_NO_NO: return ask("yn=1, def=2");
    case Box::YES_NO_CANCEL: return ask("ync=1");
    case Box::ERROR: return "  csvread name=\"no_such_file.csv\", out=`t[0]\n" + g.await("go");
    }
    return "";
}

// The close button's request as the desktop sends it to window 0 without a window
// manager: WM_DELETE_WINDOW.
void ask_to_close(void* display, unsigned long window) {
    Display* d = static_cast<Display*>(display);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, Window(window), False, NoEventMask, &e);
    XSync(d, False);
}

void run_case(const Case& c, bool manager) {
    Xvfb x;
    if (!x.start(640, 480, true)) GTEST_SKIP() << "no Xvfb";
    WindowManager wm;
    if (manager) {
        ASSERT_TRUE(wm.start(x)) << "openbox did not take the screen";
    }
    MarkedGame game([&](const MarkedGame& g) { return steps_of(c, g); },
                    "command 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num "
                    "init:str out:num res:num a12:num okc:num yn:num ync:num input:num limit:num def:num icon:num "
                    "skip:num\ncommand 7 csvread name:str out:num\nint r = 0\nstr t[1]\n");
    ProgramHandle* h = program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                              "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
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
        if (manager) {
            const std::vector<unsigned long> clients = hand.wait_clients(h, 1);
            ASSERT_EQ(clients.size(), 1u) << "window 0 is not managed";
            hand.close(clients[0]);
        } else {
            const unsigned long win = player.wait_window(h);
            ASSERT_NE(win, 0u) << "no window 0";
            ask_to_close(player.display, win);
        }
    }
    unsigned long box = 0;
    std::string caption;
    program_poll(h, [&] { return (box = player.dialog(&caption)) != 0; });
    ASSERT_NE(box, 0u) << "the desktop's box never showed; the program's output: "
                       << program_wait(h, 60000).output;
    player.focus(box);
    for (const char* key : c.keys) EXPECT_TRUE(hand.key(key, c.alt)) << "no XTest";
    // The box goes: answered, not left waiting.
    const bool gone = program_poll(h, [&] { return player.dialog(nullptr) == 0; });
    EXPECT_TRUE(gone) << "the box \"" << caption << "\" is still up after the keys";
    if (gone && !c.ends) {
        if (c.box == Box::QUIT) game.next("go");
        EXPECT_TRUE(program_poll(h, [&] { return game.logged(c.want); }))
            << "the game's log: " << ::testing::PrintToString(game.log());
    }
    // A box still up is ended with the program.
    const ProgramRun run = program_wait(h, gone ? 60000 : 0);
    if (gone) {
        EXPECT_FALSE(run.timed_out) << run.output;
        if (c.box != Box::ERROR) {
            EXPECT_EQ(run.exit_code, 0) << run.output;
        }
    }
    if (c.ends) {
        EXPECT_FALSE(game.logged("went on")) << "the game went on after the box";
    }
    wm.stop();
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MessageBoxKeys : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(MessageBoxKeys, TheDesktopBoxAnswersItsButtonsAccessKeys) {
    run_case(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxKeys, ::testing::Combine(::testing::ValuesIn(k_cases), ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_UnderOpenbox" : "_NoWindowManager");
                         });

}  // namespace
