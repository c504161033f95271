// The desktop's own message box (SDL's, in a process of its own) asked through the UI
// service on a real X server with core fonts, from the main thread and from another
// thread while the main thread serves the windows: what Enter, Escape and closing answer,
// what the system's request to end and a quit request answer (as the engine-drawn box
// answers them), and that the window messages of the meantime wait for the game.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "tests/support/run_program.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "tests/support/xvfb_window.h"
#include "tests/support/zenity_path.h"

namespace {

constexpr int OK = PLAT_UI_ANSWER_OK, CANCEL = PLAT_UI_ANSWER_CANCEL, YES = PLAT_UI_ANSWER_YES, NO = PLAT_UI_ANSWER_NO;
constexpr uint32_t k_for_the_game = WM_APP + 7;

enum Act {
    ENTER,   // Enter typed into the box
    ESCAPE,  // Escape typed into the box
    CLOSE,   // the close button's request (WM_DELETE_WINDOW)
    END,     // the system asks the program to end (SIGTERM)
    QUIT,    // another thread posts the quit message once the box shows
};

struct Case {
    const char* name;
    PlatUiButtons buttons;
    uint8_t default_button;
    bool main;         // asked on the main thread
    Act act;
    int answer;
    size_t text_kib;   // a text of this many KiB, 0 a short one
};

struct Ctx {
    const char* display;
    const Case* c;
    const char* path;  // the PATH to run with
};

struct Result {
    int answer = -9;
    bool kept = false;      // the game's message was there after the box
    bool end_left = false;  // and so was the system's request to end
    bool quit_left = false; // and the quit message with its code
};

std::string text_of(size_t kib) {
    if (kib == 0) return "続けますか？";
    std::string text;
    while (text.size() < kib * 1024) text += "長い文の行です。この箱は全文を受け取ります。\r\n";
    return text;
}

// Posts the quit message once the box is on the screen, as a thread of the game would.
void post_quit_when_shown(const char* display) {
    Display* d = XOpenDisplay(display);
    if (!d) return;
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    const auto shown = [&] {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                Atom actual = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* prop = nullptr;
                if (XGetWindowProperty(d, kids[i], type, 0, 1, False, AnyPropertyType, &actual, &format, &items, &after,
                                       &prop) == Success &&
                    prop) {
                    found = items == 1 && *reinterpret_cast<Atom*>(prop) == dialog;
                    XFree(prop);
                }
            }
            if (kids) XFree(kids);
        }
        return found;
    };
    if (wait_until(shown)) plat_post_quit(7);
    XCloseDisplay(d);
}

void run_box(void* ctx, void* out) {
    const Ctx& c = *static_cast<Ctx*>(ctx);
    auto& r = *static_cast<Result*>(out);
    setenv("PATH", c.path, 1);
    PlatWindowDesc desc{};
    desc.title = "game";
    desc.width = 240;
    desc.height = 140;
    XvfbWindow w;
    if (!w.open(c.display, desc)) return;
    w.api->set_visible(w.window, 1);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    plat_clear_messages();
    plat_post_message(0, k_for_the_game, 0, 0);
    const std::string text = text_of(c.c->text_kib);
    const PlatMsgBox box{"確認", text.c_str(), c.c->buttons, PLAT_UI_ICON_QUESTION, c.c->default_button, 0};
    std::thread quitter;
    if (c.c->act == QUIT) quitter = std::thread(post_quit_when_shown, c.display);
    const auto note = [&](const PlatMsg& m, bool more) {
        if (m.code == k_for_the_game) r.kept = true;
        if (m.code == WM_ENDSESSION && m.window < 0) r.end_left = true;
        if (!more && m.code == WM_QUIT) r.quit_left = m.wparam == 7;
    };
    if (c.c->main) {
        r.answer = g_plat_ui_sdl.message_box(&box);
    } else {
        // The main thread serves the windows as the engine's loop does meanwhile.
        std::atomic<bool> done{false};
        std::thread asker([&] {
            r.answer = g_plat_ui_sdl.message_box(&box);
            done = true;
        });
        while (!done) {
            while (plat_peek_message()) {
                PlatMsg m{};
                const bool more = plat_get_message(&m);
                note(m, more);
                if (!more && m.code == 0) break;
            }
            plat_main_sleep(5);
        }
        asker.join();
    }
    if (quitter.joinable()) quitter.join();
    while (plat_peek_message()) {
        PlatMsg m{};
        const bool more = plat_get_message(&m);
        note(m, more);
        if (!more && m.code == 0) break;
    }
}

void act(const Xvfb& x, const Case& c, long child) {
    // The child's own thread acts once it sees the box, and the box may be gone before this
    // test would see it: the answer (not the fallback's default) tells it was shown.
    if (c.act == QUIT) return;
    XvfbClient player;
    ASSERT_TRUE(player.open(x.display));
    unsigned long box = 0;
    const bool shown = wait_until([&] { return (box = player.dialog(nullptr)) != 0 || process_ended(child); });
    ASSERT_TRUE(shown && box != 0) << "the desktop's box never showed";
    switch (c.act) {
    case ENTER:
    case ESCAPE:
        player.focus(box);
        EXPECT_TRUE(player.key(c.act == ENTER ? XK_Return : XK_Escape)) << "no XTest";
        break;
    case CLOSE: player.close_request(box); break;
    case END: ::kill(pid_t(child), SIGTERM); break;
    case QUIT: break;
    }
}

struct Param {
    Case c;
    bool zenity;
};

class PlatDesktopBox : public ::testing::TestWithParam<Param> {};

TEST_P(PlatDesktopBox, AnswersAsTheDrawnBoxAndKeepsTheGamesMessages) {
    const Case& c = GetParam().c;
    Xvfb x;
    if (!x.start(320, 240, true)) GTEST_SKIP() << "no Xvfb";
    const ZenityPath zenity(GetParam().zenity);
    Ctx ctx{x.display.c_str(), &c, zenity.path.c_str()};
    Result r;
    const ChildRun run = child_start(run_box, &ctx, &r, sizeof r);
    ASSERT_GT(run.pid, 0);
    act(x, c, run.pid);
    ASSERT_TRUE(child_finish(run, &r, sizeof r)) << "the box was not answered";
    EXPECT_EQ(r.answer, c.answer);
    if (c.main) {
        EXPECT_TRUE(r.kept) << "a message for the game was lost";
        EXPECT_EQ(r.quit_left, c.act == QUIT) << "the quit message";
    }
    EXPECT_EQ(r.end_left, c.act == END) << "the request to end";
    // Ended with its process, the box leaves the screen as the server sees that go.
    int dialogs = -1;
    EXPECT_TRUE(wait_until([&] { return (dialogs = x.dialogs()) == 0; }))
        << "waited for the box to leave the screen; it shows " << dialogs << " dialogs";
    EXPECT_EQ(zenity.starts(), "") << "zenity was started";
}

const Case k_cases[] = {
    {"EnterPressesTheDefault", PLAT_UI_OK_CANCEL, 1, true, ENTER, CANCEL, 0},
    {"EnterPressesTheDefaultAskedFromAnotherThread", PLAT_UI_YES_NO, 1, false, ENTER, NO, 0},
    {"EscapeCancels", PLAT_UI_OK_CANCEL, 0, true, ESCAPE, CANCEL, 0},
    {"ClosingCancels", PLAT_UI_YES_NO_CANCEL, 0, true, CLOSE, CANCEL, 0},
    {"ClosingYesNoAnswersNo", PLAT_UI_YES_NO, 0, true, CLOSE, NO, 0},
    {"ClosingOkAloneAnswersOk", PLAT_UI_OK, 0, false, CLOSE, OK, 0},
    {"TheRequestToEndCancels", PLAT_UI_OK_CANCEL, 0, true, END, CANCEL, 0},
    {"TheRequestToEndCancelsAskedFromAnotherThread", PLAT_UI_YES_NO_CANCEL, 0, false, END, CANCEL, 0},
    {"TheRequestToEndAnswersOkAlone", PLAT_UI_OK, 0, true, END, OK, 0},
    {"TheRequestToEndAnswersYesNosDefault", PLAT_UI_YES_NO, 0, true, END, YES, 0},
    {"TheRequestToEndAnswersYesNosDefaultNo", PLAT_UI_YES_NO, 1, false, END, NO, 0},
    {"AQuitRequestCancelsAndStaysForTheProgram", PLAT_UI_OK_CANCEL, 0, true, QUIT, CANCEL, 0},
    {"ATextLongerThanAProgramArgumentShows", PLAT_UI_OK_CANCEL, 0, true, ENTER, OK, 160},
};

std::vector<Param> params() {
    std::vector<Param> out;
    for (const Case& c : k_cases)
        for (bool zenity : {true, false}) out.push_back({c, zenity});
    return out;
}

void PrintTo(const Param& p, std::ostream* os) { *os << p.c.name; }

INSTANTIATE_TEST_SUITE_P(Boxes, PlatDesktopBox, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(i.param.c.name) + "_" + zenity_path_name(i.param.zenity);
                         });

}  // namespace
