// The engine-drawn message box's own loop on a real window under Xvfb: which messages
// answer it and with what, for each set of buttons; what closing it does; and that
// messages it does not take wait for the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb.h"
#include "tests/support/xvfb_window.h"
#include "tests/support/zenity_path.h"

namespace {

constexpr int64_t VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_RIGHT = 0x27, VK_F4 = 0x73;
constexpr int OK = PLAT_UI_ANSWER_OK, CANCEL = PLAT_UI_ANSWER_CANCEL, YES = PLAT_UI_ANSWER_YES, NO = PLAT_UI_ANSWER_NO;

// The painter lays the buttons out at fixed places: button k at (10 + 70k, 100, 60, 20),
// the close box at (200, 5, 10, 10).
PlatMsg key(int64_t vk) { return PlatMsg{0, WM_KEYDOWN, vk, 0}; }
PlatMsg syskey(int64_t vk) { return PlatMsg{0, WM_SYSKEYDOWN, vk, 0}; }
// A press at a point of the box's window. (110, 110) lies in button 1, which spans x 80 to 139 and
// y 100 to 119; (40, 110) lies in button 0.
PlatMsg down(int32_t x, int32_t y) { return PlatMsg{0, WM_LBUTTONDOWN, 0, plat_pack_xy(x, y)}; }
PlatMsg up(int32_t x, int32_t y) { return PlatMsg{0, WM_LBUTTONUP, 0, plat_pack_xy(x, y)}; }
PlatMsg close_msg() { return PlatMsg{0, WM_SYSCOMMAND, SC_CLOSE, 0}; }
// The 7 is the exit code that run_box looks for after the box has closed. paint() hands it to
// plat_post_quit and does not use the window field.
PlatMsg quit() { return PlatMsg{-1, WM_QUIT, 7, 0}; }
PlatMsg end_session() { return PlatMsg{-1, WM_ENDSESSION, 1, 0}; }  // a signal, a logout

// The values index the tables in run_box, so a new set needs its entry at the same place in all
// four.
enum Set { SET_OK, SET_OK_CANCEL, SET_YES_NO, SET_YES_NO_CANCEL };

struct Case {
    const char* name;
    Set set;
    int focus;
    std::vector<PlatMsg> input;
    int answer;
};

struct BoxRun {
    const char* display;
    const Case* c;
};
// Handed to the child runner by address and size, so it holds plain values and no pointers,
// strings or vectors. If the window does not open the defaults stay, and the test fails on paints
// being 0.
struct Result {
    int answer = -9;
    int paints = 0;
    int focus_seen[4] = {-1, -1, -1, -1};  // the focus at the first paints
    bool kept = false;                     // a message for the game was still there afterwards
    bool quit_left = false;                // and so was a quit request
    bool end_left = false;                 // and the system's request to end
};

// The painter receives nothing but the view, so run_box leaves the case and the result here before
// the box starts. Nothing sets g_posted back to false, so each case counts on a fresh child.
const Case* g_case;
Result* g_result;
bool g_posted;

// Gives the box the rectangles its clicks are matched against, and on the first call posts the
// case's input. Posting from here means the box is already running and its layout is filled in
// before a click is handled.
int paint(PlatBoxView* v) {
    for (int k = 0; k < 3; ++k) {
        const int32_t r[4] = {10 + 70 * k, 100, 60, 20};
        std::memcpy(v->button_rect[k], r, sizeof r);
    }
    const int32_t close[4] = {200, 5, 10, 10};
    std::memcpy(v->close_rect, close, sizeof close);
    // Recorded before the input is posted, so entry 0 is the starting focus. Repaints beyond the
    // fourth are counted but not stored.
    if (g_result->paints < 4) g_result->focus_seen[g_result->paints] = v->focus;
    ++g_result->paints;
    // Each repaint comes through here again; without the flag a moved focus would post the whole
    // input a second time.
    if (!g_posted) {
        g_posted = true;
        // A message for the game comes first: the box keeps it for later.
        plat_post_message(0, WM_APP + 7, 0, 0);
        for (const PlatMsg& m : g_case->input) {
            if (m.code == WM_QUIT) plat_post_quit(int32_t(m.wparam));
            else plat_post_message(m.window, m.code, m.wparam, m.lparam);
        }
    }
    return 0;
}

void run_box(void* ctx, void* out) {
    const BoxRun& run = *static_cast<BoxRun*>(ctx);
    g_case = run.c;
    g_result = static_cast<Result*>(out);
    PlatWindowDesc desc{};
    desc.title = "box";
    desc.width = 240;
    desc.height = 140;
    XvfbWindow w;
    if (!w.open(run.display, desc)) return;
    w.api->set_visible(w.window, 1);
    // Opening and showing the window may have queued messages. They are dropped now, before the
    // box could take them for input; the case's own messages come with the first paint.
    plat_clear_messages();
    plat_ui_set_box_painter(paint);
    static const char* const labels[][3] = {{"OK"}, {"OK", "キャンセル"}, {"はい(&Y)", "いいえ(&N)"},
                                            {"はい(&Y)", "いいえ(&N)", "キャンセル"}};
    static const int answers[][3] = {{OK}, {OK, CANCEL}, {YES, NO}, {YES, NO, CANCEL}};
    // An escape of -1 means no button stands for cancelling, as with Yes / No. For Yes / No /
    // Cancel the count is 3 and the escape 2, so Escape gives answers[3][2], CANCEL.
    static const int counts[] = {1, 2, 2, 3}, escapes[] = {0, 1, -1, 2};
    PlatBoxView v{};
    v.caption = "c";
    v.text = "t";
    v.count = counts[g_case->set];
    for (int k = 0; k < v.count; ++k) v.labels[k] = labels[g_case->set][k], v.answers[k] = answers[g_case->set][k];
    v.escape = escapes[g_case->set];
    v.focus = g_case->focus;
    g_result->answer = plat_ui_drawn_box(&v);
    PlatMsg m{};
    while (plat_peek_message()) {
        const bool more = plat_get_message(&m);
        if (m.code == WM_APP + 7) g_result->kept = true;
        if (m.code == WM_ENDSESSION && m.window < 0) g_result->end_left = true;
        if (!more && m.code == WM_QUIT) g_result->quit_left = m.wparam == 7;
        // A quit request also makes more false, so the code decides: 0 ends the loop, while after
        // a quit the messages behind it are still read.
        if (!more && m.code == 0) break;
    }
}

}  // namespace

TEST(PlatDrawnBox, AnsweredOnlyByThePlayersKeysClicksAndClosing) {
    Xvfb x;
    if (!x.start(320, 200)) GTEST_SKIP() << "no Xvfb";
    // Inputs that should do nothing are followed by one that answers, as the box would wait on
    // otherwise. In the case released elsewhere the press is on button 1 and the release on button
    // 0; a press that counted alone would give NO, but the Y after it gives YES.
    const Case cases[] = {
        {"Enter presses the default", SET_OK_CANCEL, 0, {key(VK_RETURN)}, OK},
        {"the default may be the second", SET_OK_CANCEL, 1, {key(VK_RETURN)}, CANCEL},
        {"Escape cancels", SET_OK_CANCEL, 0, {key(VK_ESCAPE)}, CANCEL},
        {"closing from the title bar cancels", SET_OK_CANCEL, 0, {close_msg()}, CANCEL},
        {"a close request cancels", SET_YES_NO_CANCEL, 0, {PlatMsg{0, WM_CLOSE, 0, 0}}, CANCEL},
        {"Alt+F4 cancels", SET_YES_NO_CANCEL, 0, {syskey(VK_F4)}, CANCEL},
        {"the close box cancels", SET_YES_NO_CANCEL, 0, {down(205, 10), up(205, 10)}, CANCEL},
        {"Tab moves to the next button", SET_OK_CANCEL, 0, {key(VK_TAB), key(VK_RETURN)}, CANCEL},
        {"so do the arrows, and Space presses", SET_YES_NO_CANCEL, 0, {key(VK_RIGHT), key(VK_RIGHT), key(VK_SPACE)},
         CANCEL},
        {"a click presses a button", SET_OK_CANCEL, 0, {down(110, 110), up(110, 110)}, CANCEL},
        {"released elsewhere it presses nothing", SET_YES_NO, 0, {down(110, 110), up(40, 110), key('Y')}, YES},
        {"a letter presses its button", SET_YES_NO_CANCEL, 0, {key('N')}, NO},
        {"so does Alt with it", SET_YES_NO, 1, {syskey('Y')}, YES},
        {"a letter no button carries does nothing", SET_YES_NO, 0, {key('Q'), key('N')}, NO},
        {"Yes / No cannot be closed or escaped", SET_YES_NO, 0,
         {close_msg(), PlatMsg{0, WM_CLOSE, 0, 0}, key(VK_ESCAPE), down(205, 10), up(205, 10), key('N')}, NO},
        {"OK alone: Escape answers OK", SET_OK, 0, {key(VK_ESCAPE)}, OK},
        {"OK alone: so does closing", SET_OK, 0, {close_msg()}, OK},
        {"typing and right clicks are not the box's", SET_OK_CANCEL, 0,
         {PlatMsg{0, WM_CHAR, 'x', 0}, PlatMsg{0, WM_RBUTTONDOWN, 0, plat_pack_xy(110, 110)}, key(VK_RETURN)}, OK},
        {"clicks on another window are not the box's", SET_OK_CANCEL, 0,
         {PlatMsg{1, WM_LBUTTONDOWN, 0, plat_pack_xy(110, 110)}, PlatMsg{1, WM_LBUTTONUP, 0, plat_pack_xy(110, 110)},
          key(VK_RETURN)}, OK},
        {"a quit request closes it and stays for the program", SET_OK_CANCEL, 0, {quit()}, CANCEL},
        {"the system's request to end closes it and takes its course", SET_OK_CANCEL, 0, {end_session()}, CANCEL},
        {"so with OK alone", SET_OK, 0, {end_session()}, OK},
        {"and Yes / No, which cannot be closed, answers its default", SET_YES_NO, 1, {end_session()}, NO},
        {"the default, not the button the focus moved to", SET_YES_NO, 0, {key(VK_RIGHT), end_session()}, YES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRun run{x.display.c_str(), &c};
        Result r;
        ASSERT_TRUE(run_in_child(run_box, &run, &r, sizeof r));
        EXPECT_GE(r.paints, 1);
        EXPECT_EQ(r.focus_seen[0], c.focus);
        EXPECT_TRUE(r.kept) << "a message for the game was lost";
        // Checked both ways: the quit has to be there when the case ends with one and must not be
        // there in the other cases.
        EXPECT_EQ(r.quit_left, !c.input.empty() && c.input.back().code == WM_QUIT);
        EXPECT_EQ(r.end_left, !c.input.empty() && c.input.back().code == WM_ENDSESSION) << "the request to end";
        EXPECT_EQ(r.answer, c.answer);
    }
}

namespace {

struct ErrCase {
    const char* name;
    bool edit;  // the edit button is shown, enabled and the default
    PlatMsg key;
    int answer;
};

struct ErrRun {
    const char* display;
    const ErrCase* c;
    const char* path;  // the PATH to run with
};

// Text is compared inside the child and comes back as flags, since a pointer into the child would
// mean nothing to the test.
struct ErrResult {
    int answer = -9;
    int paints = 0;
    int count = 0;         // buttons the painter was given
    bool text_whole = false;
    bool caption = false;
};

const ErrCase* g_err_case;
ErrResult* g_err_result;
const char* const k_err_text = "[a.png]ファイルが\r\n存在しません。";

// These cases use keys and a request to end, no clicks, so the close rectangle is left unset.
int paint_error(PlatBoxView* v) {
    for (int k = 0; k < 3; ++k) {
        const int32_t r[4] = {10 + 70 * k, 100, 60, 20};
        std::memcpy(v->button_rect[k], r, sizeof r);
    }
    if (g_err_result->paints++ == 0) {
        g_err_result->count = v->count;
        g_err_result->text_whole = v->text && std::strcmp(v->text, k_err_text) == 0;
        g_err_result->caption = v->caption && std::strcmp(v->caption, "Kavrin Debug Info.") == 0;
        plat_post_message(g_err_case->key.window, g_err_case->key.code, g_err_case->key.wparam, g_err_case->key.lparam);
    }
    return 0;
}

// Goes through error_dialog instead of calling plat_ui_drawn_box, so the decision to draw the box
// is under test as well. PATH has to be set before that call, because it settles whether zenity
// can be found.
void run_error_dialog(void* ctx, void* out) {
    const ErrRun& run = *static_cast<ErrRun*>(ctx);
    g_err_case = run.c;
    g_err_result = static_cast<ErrResult*>(out);
    setenv("PATH", run.path, 1);
    PlatWindowDesc desc{};
    desc.title = "game";
    desc.width = 240;
    desc.height = 140;
    XvfbWindow w;
    if (!w.open(run.display, desc)) return;
    w.api->set_visible(w.window, 1);
    plat_clear_messages();
    plat_ui_set_box_painter(paint_error);
    // One flag drives all three edit settings. With it off the painter is given a single button,
    // exit, whose letter X comes from the &X in its label.
    const PlatErrDialog dialog{"Kavrin Debug Info.", k_err_text, "編集(&E)", "終了(&X)", uint8_t(run.c->edit),
                               uint8_t(run.c->edit), uint8_t(run.c->edit)};
    g_err_result->answer = g_plat_ui_sdl.error_dialog(&dialog);
}

}  // namespace

// The error dialog where the desktop cannot show its box (no core fonts, zenity on the PATH
// or not) is drawn by the engine as the message boxes are, with its whole text, and only
// the player answers it.
TEST(PlatDrawnBox, TheErrorDialogWhereTheDesktopCannotShowIt) {
    Xvfb x;
    if (!x.start(320, 200, false)) GTEST_SKIP() << "no Xvfb";
    const ErrCase cases[] = {
        {"Enter presses edit, the default", true, key(VK_RETURN), PLAT_ERR_EDIT},
        {"Escape presses exit", true, key(VK_ESCAPE), PLAT_ERR_EXIT},
        {"its letter presses exit", false, key('X'), PLAT_ERR_EXIT},
        {"the request to end answers exit", true, end_session(), PLAT_ERR_EXIT},
    };
    for (bool zenity : {true, false}) {
        // Lives across all the cases of one round: each run gets a pointer into it, and starts()
        // is read after the last of them.
        const ZenityPath path(zenity);
        for (const ErrCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + zenity_path_name(zenity));
            ErrRun run{x.display.c_str(), &c, path.path.c_str()};
            ErrResult r;
            ASSERT_TRUE(run_in_child(run_error_dialog, &run, &r, sizeof r));
            EXPECT_GE(r.paints, 1) << "the dialog was not drawn";
            EXPECT_EQ(r.count, c.edit ? 2 : 1);
            EXPECT_TRUE(r.text_whole);
            EXPECT_TRUE(r.caption);
            EXPECT_EQ(r.answer, c.answer);
        }
        EXPECT_EQ(path.starts(), "") << "zenity was started";
    }
}
