// Window 0 of the real program under a real window manager (openbox, and Xfce's xfwm4, on
// a private X server), handled as a player handles it: through the window manager's own messages,
// a drag on the frame, its close request and keys. Each case of the one table is a row
// of steps: the game's script steps, the player's acts and the states to reach, each
// state with the client rectangle, the picture's rectangle on the screen and the window
// query's answers. The script waits for a folder the test makes before each of its
// steps, so nothing depends on how fast a loaded machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/marked_game.h"
#include "tests/support/run_program.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_timeline.h"
#include "tests/support/xvfb.h"

namespace {

const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
constexpr uint32_t k_red = MARKED_RED, k_green = MARKED_GREEN, k_blue = MARKED_BLUE, k_black = 0;
constexpr int k_screen_w = 1280, k_screen_h = 720, k_game_w = 320, k_game_h = 240;

enum class Kind { SCRIPT, ACT, STATE };

// The window managers a row runs under, or a state is checked under.
enum Where : unsigned { OPENBOX = 1, XFWM4 = 2, EVERY_WM = OPENBOX | XFWM4 };

enum class Act {
    MAXIMISE,         // _NET_WM_STATE add both maximised states
    UNMAXIMISE,       // _NET_WM_STATE remove both
    FULL_SCREEN,      // _NET_WM_STATE add full screen
    LEAVE_FULL_SCREEN,
    MINIMISE,         // WM_CHANGE_STATE iconic
    SHOW_AGAIN,       // _NET_ACTIVE_WINDOW from a pager: out of the minimised state
    DRAG_RIGHT_EDGE,  // the frame's right edge dragged 100 pixels to the right
    TRY_RIGHT_EDGE,   // the same, the window not expected to follow
    FENCE,            // _NET_WM_STATE add "above", waited for: the requests before it are done
    CLOSE,            // _NET_CLOSE_WINDOW to window 0
    CLOSE_BOX,        // _NET_CLOSE_WINDOW to the message box (once it is shown)
};

enum class Shape {
    WINDOWED,     // w x h; the frame's corner at (x, y), or anywhere with x -1, or with
                  // x -2 the client centred on the work area by the game's size
    MAXIMISED,    // the work area less the frame
    FULL_SCREEN,  // the whole screen
    SUB_WINDOW,   // window 1: its frame's corner at (x, y), w x h
};

struct State {
    Shape shape;
    int w = 0, h = 0, x = -1, y = -1;
    int maxed = -1;  // what the query says of maximised, when not what the shape is
    // System variable 117 (the last maximise asked of a window: its number + 1) since the
    // state before, when it is checked (-1: not).
    int maximise_event = -1;
    // The window managers that must offer the player the window's maximise here (its
    // allowed actions, as it states them when it takes the window), when checked.
    unsigned maximise_offered = 0;
};

struct Step {
    Kind kind;
    const char* lines = "";  // SCRIPT: the game's lines
    Act act = Act::MAXIMISE;
    State state{Shape::WINDOWED};
    int window = 0;  // ACT: the game window acted on
};

Step script(const char* lines) { return Step{Kind::SCRIPT, lines}; }
Step act(Act a, int window = 0) { return Step{Kind::ACT, "", a, State{Shape::WINDOWED}, window}; }
Step reach(State s) { return Step{Kind::STATE, "", Act::MAXIMISE, s}; }

const State k_start{Shape::WINDOWED, k_game_w, k_game_h, -1, -1};
const State k_maximised{Shape::MAXIMISED};
const State k_full_screen{Shape::FULL_SCREEN};
// Maximised before: the query goes on saying so in full screen.
const State k_full_screen_maximised{Shape::FULL_SCREEN, 0, 0, -1, -1, 1};
// Window 0 at its start, its maximise offered by the window managers that can be brought
// to offer it (with no sizing border: not openbox, which offers the maximise only of a
// window the player may resize).
const State k_start_offered{Shape::WINDOWED, k_game_w, k_game_h, -1, -1, -1, -1, EVERY_WM};
const State k_start_offered_no_border{Shape::WINDOWED, k_game_w, k_game_h, -1, -1, -1, -1, XFWM4};
// The player's maximise of window 0 (or window 1) reached the script.
const State k_start_told_0{Shape::WINDOWED, k_game_w, k_game_h, -1, -1, -1, 1};
const State k_maximised_told_0{Shape::MAXIMISED, 0, 0, -1, -1, -1, 1};
const State k_sub_window{Shape::SUB_WINDOW, 160, 120, 700, 100, -1, -1, XFWM4};
const State k_sub_window_told_1{Shape::SUB_WINDOW, 160, 120, 700, 100, -1, 2};
const char* const k_make_sub_window = "  window n=1, caption=\"sub\", x=700, y=100, width=160, height=120\n";


struct Row {
    const char* name;
    int sizing_border;
    std::vector<Step> steps;
    unsigned where = EVERY_WM;
};

const Row k_rows[] = {
    {"RightEdgeDraggedOut", 1, {reach(k_start), act(Act::DRAG_RIGHT_EDGE), reach({Shape::WINDOWED, 420, 315, -1, -1})}},
    // Without a sizing border the player may not resize the window, also where the window
    // manager may maximise it.
    {"RightEdgeHeldWithoutASizingBorder", 0, {reach(k_start), act(Act::TRY_RIGHT_EDGE), reach(k_start)}},
    // Without its maximise box the window is not maximised by the player (openbox maximises
    // it all the same: it never takes the maximise from a window it lets the player resize).
    {"MaximiseBoxTakenAwayAndGivenBack", 1,
     {reach(k_start), script("  window n=0, maxbox=0\n"), act(Act::MAXIMISE), act(Act::FENCE),
      reach({Shape::WINDOWED, k_game_w, k_game_h, -1, -1, -1, 0}), script("  window n=0, maxbox=1\n"),
      act(Act::MAXIMISE), reach(k_maximised_told_0)},
     XFWM4},
    {"ForbiddenMaximise", 1,
     {reach(k_start_offered), script("  window n=0, canmax=0\n"),
      reach({Shape::WINDOWED, k_game_w, k_game_h, -1, -1, -1, -1, EVERY_WM}), act(Act::MAXIMISE), act(Act::FENCE),
      reach(k_start_told_0)}},
    // Only where the window manager offers the maximise of a window the player may not
    // resize.
    {"ForbiddenMaximiseOfASubWindow", 1,
     {script(k_make_sub_window), reach(k_sub_window), act(Act::MAXIMISE, 1), act(Act::FENCE, 1),
      reach(k_sub_window_told_1)},
     XFWM4},
    {"MaximisedByTheWindowManager", 1, {reach(k_start), act(Act::MAXIMISE), reach(k_maximised_told_0)}},
    {"MaximisedAndRestoredByTheWindowManager", 1,
     {reach(k_start), act(Act::MAXIMISE), reach(k_maximised_told_0), act(Act::UNMAXIMISE), reach(k_start)}},
    {"MaximisedByTheGame", 1, {script("  window n=0, max=1\n"), reach(k_maximised)}},
    {"MaximisedAndRestoredByTheGameWithoutASizingBorder", 0,
     {reach(k_start_offered_no_border), script("  window n=0, max=1\n"), reach(k_maximised_told_0), script("  window n=0, max=1\n"),
      reach(k_start)}},
    // Only where the window manager offers the maximise of a window the player may not
    // resize.
    {"MaximisedAndRestoredByTheWindowManagerWithoutASizingBorder", 0,
     {reach(k_start), act(Act::MAXIMISE), reach(k_maximised_told_0), act(Act::UNMAXIMISE), reach(k_start)}, XFWM4},
    {"MaximisedAfterAMinimiseAndRestore", 1,
     {reach(k_start), act(Act::MINIMISE), act(Act::SHOW_AGAIN), reach(k_start), act(Act::MAXIMISE),
      reach(k_maximised)}},
    {"MaximisedThenFullScreenThenWindowed", 1,
     {script("  window n=0, max=1\n"), reach(k_maximised), script("  window n=0, fs=1\n"), reach(k_full_screen_maximised),
      script("  window n=0, fs=0\n"), reach(k_start)}},
    {"FullScreenByTheWindowManagerLeftByTheGame", 1,
     {reach(k_start), act(Act::FULL_SCREEN), reach(k_full_screen), script("  window n=0, fs=0\n"), reach(k_start)}},
    {"FullScreenByTheGameLeftThroughTheWindowManager", 1,
     {script("  window n=0, fs=1\n"), reach(k_full_screen), act(Act::LEAVE_FULL_SCREEN), reach(k_start)}},
    {"SubWindowCreatedAtAPlace", 1,
     {script("  window n=1, caption=\"sub\", x=700, y=100, width=200, height=100\n"),
      reach({Shape::SUB_WINDOW, 200, 100, 700, 100})}},
    {"SizingBorderAndClientWidthInOneCommand", 0,
     {reach(k_start), script("  window n=0, border=1, cw=480\n"), reach({Shape::WINDOWED, 480, 360, -1, -1})}},
    {"QuitBoxClosedThroughTheWindowManager", 1,
     {reach(k_start), act(Act::CLOSE), act(Act::CLOSE_BOX), script("  window n=0, x=100\n"),
      reach({Shape::WINDOWED, k_game_w, k_game_h, 100, -1})}},
};

// The game's script: each step waits for its folder; a script step logs "did K" when
// done, a state step logs the window query's answers as "q K ...".
std::string steps_of(const Row& row, const MarkedGame& g) {
    std::string s;
    for (size_t k = 0; k < row.steps.size(); ++k) {
        const Step& st = row.steps[k];
        const std::string n = std::to_string(k);
        if (st.kind == Kind::SCRIPT) {
            s += g.await("go" + n) + st.lines + "  system 52, s1=\"did " + n + "\"\n";
        } else if (st.kind == Kind::STATE) {
            const std::string w = st.state.shape == Shape::SUB_WINDOW ? "1" : "0";
            s += g.await("go" + n);
            for (const char* q : {"fs", "maxed", "cwidth", "cheight", "x", "y"})
                s += "  wquery n=" + w + ", out=q_" + q + ", " + q + "=1\n";
            s += "  system 52, s1=\"q " + n +
                 " \" + str(q_fs) + \" \" + str(q_maxed) + \" \" + str(q_cwidth) + \" \" + str(q_cheight) + \" \" + "
                 "str(q_x) + \" \" + str(q_y) + \" max \" + str(maximise_event)\n"
                 "  maximise_event = 0\n";
        }
    }
    return s + g.await("end");
}

const char* const k_declarations = "int q_fs = 0\nint q_maxed = 0\nint q_cwidth = 0\nint q_cheight = 0\n"
                                   "int q_x = 0\nint q_y = 0\nint maximise_event id 117\n";

// The picture at r on the screen: its corners' squares, red between them, black bars
// where the client around it is larger.
std::vector<XvfbProbe> picture_probes(const XvfbRect& r, const XvfbRect& client) {
    const int mw = 32 * r.w / k_game_w, mh = 32 * r.h / k_game_h;
    std::vector<XvfbProbe> p = {
        {"green square", r.x + mw / 2, r.y + mh / 2, k_green},
        {"right of it", r.x + mw + 4, r.y + 4, k_red},
        {"blue square", r.x + r.w - mw / 2, r.y + r.h - mh / 2, k_blue},
        {"left of it", r.x + r.w - mw - 4, r.y + r.h - 4, k_red},
        {"picture's middle", r.x + r.w / 2, r.y + r.h / 2, k_red},
    };
    if (r.x - client.x > 8) p.push_back({"left bar", client.x + 4, r.y + r.h / 2, k_black});
    if (client.x + client.w - (r.x + r.w) > 8) p.push_back({"right bar", client.x + client.w - 4, r.y + r.h / 2, k_black});
    if (r.y - client.y > 8) p.push_back({"top bar", r.x + r.w / 2, client.y + 4, k_black});
    if (client.y + client.h - (r.y + r.h) > 8) p.push_back({"bottom bar", r.x + r.w / 2, client.y + client.h - 4, k_black});
    return p;
}

// The game's picture fitted inside a client of the given size, keeping its aspect, centred.
XvfbRect fitted(const XvfbRect& c) {
    const bool by_width = double(c.h) > double(k_game_h) * c.w / k_game_w;
    const int w = by_width ? c.w : k_game_w * c.h / k_game_h, h = by_width ? k_game_h * c.w / k_game_w : c.h;
    return XvfbRect{c.x + (c.w - w) / 2, c.y + (c.h - h) / 2, w, h};
}

// A row under each window manager, and with none at all where the row has no act of the
// player's through one (the game's own steps give the same there, over the whole screen).
struct Case {
    const Row* row;
    bool wm;
    WmKind kind = WmKind::OPENBOX;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const Row& r : k_rows) {
        if (r.where & OPENBOX) out.push_back({&r, true, WmKind::OPENBOX});
        if (r.where & XFWM4) out.push_back({&r, true, WmKind::XFWM4});
        if (std::none_of(r.steps.begin(), r.steps.end(), [](const Step& s) { return s.kind == Kind::ACT; }))
            out.push_back({&r, false});
    }
    return out;
}

std::string case_name(const Case& c) {
    if (!c.wm) return std::string(c.row->name) + "WithNoWindowManager";
    return std::string(c.row->name) + (c.kind == WmKind::XFWM4 ? "UnderXfwm4" : "UnderOpenbox");
}

void PrintTo(const Case& c, std::ostream* os) { *os << case_name(c); }

class UnderAWindowManager : public ::testing::TestWithParam<Case> {};

struct Session {
    const Xvfb& x;
    WmHand& hand;
    MarkedGame& game;
    ProgramHandle* h;
    unsigned long win = 0;  // window 0's client window
    bool wm;                // under a window manager

    XTimeline& timeline;

    // A case that stopped early leaves no program running, and says what happened.
    ~Session() {
        if (!h) return;
        program_signal(h, SIGKILL);
        const ProgramRun end = program_wait(h, 60000);
        timeline.take(end.output);
        ADD_FAILURE() << "what happened:" << timeline.text() << "\nthe program's status " << end.exit_code
                      << ", its own words:\n" << untraced(end.output);
    }

    // The program's output less its trace lines.
    static std::string untraced(const std::string& output) {
        std::istringstream in(output);
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("kavrin-trace ", 0) != 0) out += line + "\n";
        return out;
    }

    bool logged(const std::string& line) {
        return program_poll(h, [&] { return game.logged(line); });
    }

    std::string last_logged(const std::string& prefix) {
        for (const std::string& l : game.log())
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }

    // The message box: a window of the program's besides window 0.
    unsigned long wait_box() {
        unsigned long box = 0;
        program_poll(h, [&] {
            for (unsigned long w : hand.clients())
                if (w != win && hand.viewable(w)) box = w;
            return box != 0;
        });
        return box;
    }

    // The game window `number`'s client window (window 1 once it is shown); 0 when it never came.
    WmKind kind = WmKind::OPENBOX;

    unsigned long window_of(int number) {
        if (number == 0) return win;
        const std::vector<unsigned long> all = hand.wait_clients(h, 2);
        return all.size() == 2 ? all[1] : 0;
    }

    bool do_act(Act a, int number) {
        XvfbRect f;
        const unsigned long target = window_of(number);
        if (target == 0) return false;
        switch (a) {
        case Act::MAXIMISE:
            hand.change_state(target, 1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
            return true;
        case Act::UNMAXIMISE:
            hand.change_state(target, 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
            return true;
        case Act::FULL_SCREEN:
            hand.change_state(target, 1, "_NET_WM_STATE_FULLSCREEN");
            return true;
        case Act::LEAVE_FULL_SCREEN:
            hand.change_state(target, 0, "_NET_WM_STATE_FULLSCREEN");
            return true;
        case Act::MINIMISE:
            hand.minimise(target);
            return program_poll(h, [&] { return !hand.viewable(target); });
        case Act::SHOW_AGAIN:
            hand.activate(target);
            return program_poll(h, [&] { return hand.viewable(target); });
        case Act::DRAG_RIGHT_EDGE:
            if (!hand.frame_rect(target, &f)) return false;
            return hand.drag(target, f.x + f.w - 1, f.y + f.h / 2, f.x + f.w + 99, f.y + f.h / 2, [&] {
                XvfbRect c;
                return hand.client_rect(target, &c) && c.w == k_game_w + 100;  // the pointer's place
            });
        case Act::TRY_RIGHT_EDGE:
            if (!hand.frame_rect(target, &f)) return false;
            return hand.drag(target, f.x + f.w - 1, f.y + f.h / 2, f.x + f.w + 99, f.y + f.h / 2);
        case Act::FENCE:
            hand.change_state(target, 1, "_NET_WM_STATE_ABOVE");
            return program_poll(h, [&] { return hand.has_state(target, "_NET_WM_STATE_ABOVE"); });
        case Act::CLOSE:
            hand.close(target);
            return true;
        case Act::CLOSE_BOX: {
            const unsigned long box = wait_box();
            if (box == 0) return false;
            hand.close(box);
            return true;
        }
        }
        return false;
    }

    // The client rectangle the state asks for; false when it cannot be known yet.
    bool want_client(const State& s, unsigned long w, XvfbRect* out) {
        // With no window manager a window has no frame and a maximised one takes the screen.
        XvfbRect wa{0, 0, k_screen_w, k_screen_h}, f;
        int l = 0, r = 0, t = 0, b = 0;
        if (wm && (!hand.work_area(&wa) || !hand.frame_extents(w, &l, &r, &t, &b))) return false;
        switch (s.shape) {
        case Shape::FULL_SCREEN:
            *out = XvfbRect{0, 0, k_screen_w, k_screen_h};
            return true;
        case Shape::MAXIMISED:
            *out = XvfbRect{wa.x + l, wa.y + t, wa.w - l - r, wa.h - t - b};
            return true;
        default:
            if (!hand.frame_rect(w, &f)) return false;
            *out = XvfbRect{(s.x == -1 ? f.x : s.x) + l, (s.y == -1 ? f.y : s.y) + t, s.w, s.h};
            if (s.x == -2) out->x = wa.x + wa.w / 2 - k_game_w / 2;
            if (s.y == -2) out->y = wa.y + wa.h / 2 - k_game_h / 2;
            return true;
        }
    }

    void check_state(size_t k, const State& s) {
        const unsigned long w = window_of(s.shape == Shape::SUB_WINDOW ? 1 : 0);
        ASSERT_NE(w, 0u) << "the sub-window never showed";
        XvfbRect want, got;
        XvfbScreen shot;
        std::vector<XvfbProbe> probes;
        // The client where the state puts it and the picture in it, both still so 100 ms on
        // (a window manager's move or a frame being put up is not the state asked for).
        const bool placed = wait_steady(h, [&] {
            if (!want_client(s, w, &want) || !hand.client_rect(w, &got) || !(got == want)) return false;
            if (s.shape == Shape::SUB_WINDOW) return true;
            probes = picture_probes(fitted(want), want);
            return x.screenshot(&shot) && xvfb_all_seen(shot, probes);
        });
        ASSERT_TRUE(placed) << "the client is " << xvfb_rect_text(got) << ", not " << xvfb_rect_text(want)
                            << "; the picture at " << xvfb_rect_text(fitted(want)) << ":" << xvfb_describe(shot, probes);
        XvfbRect frame;
        ASSERT_TRUE(hand.frame_rect(w, &frame));
        const unsigned here = kind == WmKind::XFWM4 ? XFWM4 : OPENBOX;
        if (wm && (s.maximise_offered & here)) {
            EXPECT_TRUE(hand.allows(w, "_NET_WM_ACTION_MAXIMIZE_HORZ") && hand.allows(w, "_NET_WM_ACTION_MAXIMIZE_VERT"))
                << "the window manager does not offer the window's maximise";
        }
        game.next("go" + std::to_string(k));
        const std::string prefix = "q " + std::to_string(k) + " ";
        ASSERT_TRUE(program_poll(h, [&] { return !last_logged(prefix).empty(); })) << "the game never queried";
        const int fs = s.shape == Shape::FULL_SCREEN, maxed = s.maxed >= 0 ? s.maxed : s.shape == Shape::MAXIMISED;
        const std::string answers = prefix + std::to_string(fs) + " " + std::to_string(maxed) + " " +
                                    std::to_string(want.w) + " " + std::to_string(want.h) + " " +
                                    std::to_string(frame.x) + " " + std::to_string(frame.y);
        const std::string got_answers = last_logged(prefix);
        EXPECT_EQ(got_answers.substr(0, got_answers.find(" max ")), answers)
            << "the query's answers: full screen, maximised, client size, corner";
        if (s.maximise_event >= 0) {
            EXPECT_EQ(got_answers.substr(got_answers.find(" max ") + 5), std::to_string(s.maximise_event))
                << "the maximise the script was told of (system variable 117)";
        }
    }
};

TEST_P(UnderAWindowManager, Acts) {
    const Row& row = *GetParam().row;
    const bool under_wm = GetParam().wm;
    Xvfb x;
    if (!x.start(k_screen_w, k_screen_h)) GTEST_SKIP() << "no Xvfb";
    WindowManager wm;
    if (under_wm) {
        ASSERT_TRUE(wm.start(x, GetParam().kind)) << wm_name(GetParam().kind) << " did not take the screen";
    }
    const std::string decl = std::string("set sizing_border ") + std::to_string(row.sizing_border) +
                             "\nset window_style 1\n" + k_declarations;
    MarkedGame game([&](const MarkedGame& g) { return steps_of(row, g); }, decl);
    WmHand hand;
    ASSERT_TRUE(hand.open(x.display));
    XTimeline timeline;
    ASSERT_TRUE(timeline.start(x.display));
    Session run{x, hand, game,
                program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                       "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0",
                                                       k_program_trace}),
                0, under_wm, timeline};
    run.kind = GetParam().kind;
    // Window 0 showing its first picture, steadily: the window system may make the window
    // anew for its first picture, and the window manager places it.
    XvfbScreen shot;
    std::vector<XvfbProbe> first;
    const bool shown = wait_steady(run.h, [&] {
        const std::vector<unsigned long> all = hand.wait_clients(run.h, 1);
        XvfbRect c;
        if (all.size() != 1 || !hand.client_rect(all[0], &c)) return false;
        run.win = all[0];
        first = picture_probes(c, c);
        return x.screenshot(&shot) && xvfb_all_seen(shot, first);
    });
    ASSERT_TRUE(shown) << "window 0 never showed its picture:" << xvfb_describe(shot, first);
    for (size_t k = 0; k < row.steps.size() && !HasFatalFailure(); ++k) {
        const Step& st = row.steps[k];
        SCOPED_TRACE("step " + std::to_string(k));
        timeline.note("step " + std::to_string(k));
        if (st.kind == Kind::SCRIPT) {
            game.next("go" + std::to_string(k));
            ASSERT_TRUE(run.logged("did " + std::to_string(k))) << "the script step never ran: "
                                                                << ::testing::PrintToString(game.log());
        } else if (st.kind == Kind::ACT) {
            ASSERT_TRUE(run.do_act(st.act, st.window)) << "the act could not be done";
        } else {
            run.check_state(k, st.state);
        }
    }
    if (!run.h || HasFatalFailure()) return;
    game.next("end");
    const ProgramRun end = program_wait(run.h, 60000);
    run.h = nullptr;
    timeline.take(end.output);
    if (HasFailure()) ADD_FAILURE() << "what happened:" << timeline.text();
    EXPECT_FALSE(end.timed_out) << end.output;
    EXPECT_EQ(end.exit_code, 0) << end.output;
    EXPECT_EQ(end.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << end.output;
}

INSTANTIATE_TEST_SUITE_P(Window0, UnderAWindowManager, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return case_name(i.param); });

}  // namespace
