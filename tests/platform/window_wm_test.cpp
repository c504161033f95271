// The window manager's bookkeeping of one window, driven as the window table drives it,
// without a server: what a report of the window manager's becomes for the engine, and
// what the window manager is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window_wm.h"

namespace {

std::string text_of(const PlatWmPosts& p) {
    std::string out;
    for (int32_t i = 0; i < p.count; ++i) {
        const PlatMsg& m = p.msg[i];
        if (!out.empty()) out += "; ";
        if (m.code == WM_SIZE) {
            const char* kind = m.wparam == SIZE_MAXIMIZED ? "maximised" : m.wparam == SIZE_MINIMIZED ? "minimised" : "restored";
            out += std::string("size ") + kind + " " + std::to_string(plat_lparam_x(m.lparam)) + " x " +
                   std::to_string(plat_lparam_y(m.lparam));
        } else if (m.code == WM_SYSCOMMAND) {
            out += m.wparam == SC_MAXIMIZE ? "maximise" : m.wparam == SC_MINIMIZE ? "minimise" : m.wparam == SC_RESTORE ? "restore" : "command";
            if (m.lparam == SC_REPORTED) out += " done";
        } else if (m.code == WM_FULLSCREEN_STATE) {
            out += "full screen " + std::to_string(m.wparam);
        } else {
            out += "message " + std::to_string(m.code);
        }
        if (m.window != 0) out += " to " + std::to_string(m.window);
    }
    return out;
}

// A report of the size w x h under a window manager, the server agreeing, the state list
// saying maximised or not.
PlatWmSize managed(int32_t w, int32_t h, bool wm_maximised) {
    PlatWmSize r;
    r.w = w, r.h = h, r.managed = 1, r.server_known = 1, r.server_w = w, r.server_h = h;
    r.wm_maximised = wm_maximised ? 1 : 0;
    return r;
}

std::string size_changed(PlatWmState* s, const PlatWmSize& r) {
    PlatWmPosts p;
    plat_wm_size_changed(s, r, &p);
    return text_of(p);
}

// ---- A maximise the game forbids, undone ---------------------------------------------------

// The window manager maximises a window before it tells (and may size it before it changes
// the state it reports: the state comes with the size the window has, for the engine to
// settle the maximise with); the engine's restore follows, and the window manager may
// report the maximised size again after it took the state off.
TEST(WindowManagerBook, AForbiddenMaximiseIsToldAndItsLimitsKeptWhileTheEngineUndoesIt) {
    struct Case {
        const char* what;
        bool can_maximise;
        bool drop_limits;
    } cases[] = {{"allowed", true, true}, {"forbidden", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatWmState s;
        s.number = 1;
        plat_wm_set_can_maximise(&s, c.can_maximise);
        PlatWmPosts p;
        EXPECT_EQ(plat_wm_maximised(&s, managed(1280, 696, true), &p), c.drop_limits) << "the windowed limits";
        EXPECT_EQ(text_of(p), "maximise done to 1; size maximised 1280 x 696 to 1") << "the script is told either way";
    }
}

// The window system reads the window manager's state late: a maximise its state list no
// longer holds (a window back from full screen, maximised as it was, on its way to the
// restore the engine asked for) is no maximise of the player's.
TEST(WindowManagerBook, AMaximiseTheWindowManagerNoLongerHoldsIsPassedOver) {
    PlatWmState s;
    PlatWmPosts p;
    EXPECT_FALSE(plat_wm_maximised(&s, managed(320, 240, false), &p));
    EXPECT_EQ(text_of(p), "");
    PlatWmSize unmanaged;
    unmanaged.w = 1280, unmanaged.h = 720, unmanaged.sdl_maximised = 1;
    EXPECT_TRUE(plat_wm_maximised(&s, unmanaged, &p));
    EXPECT_EQ(text_of(p), "maximise done; size maximised 1280 x 720") << "no window manager: the window system's word";
}

// Reports of a window whose restore the engine asked for at 1280 x 701, in order.
TEST(WindowManagerBook, TheMaximisedSizeReportedAfterARestoreIsTheMaximisedWindows) {
    struct Step {
        const char* what;
        PlatWmSize report;
        const char* posted;
    } steps[] = {
        {"the state is off, the size not yet", managed(1280, 701, false), "size maximised 1280 x 701"},
        {"a step of the window manager's, gone already", [] { auto r = managed(900, 600, false); r.server_w = 320, r.server_h = 240; return r; }(), ""},
        {"sized back", managed(320, 240, false), "size restored 320 x 240"},
        {"the player's own resize to that size later", managed(1280, 701, false), "size restored 1280 x 701"},
    };
    PlatWmState s;
    plat_wm_restore_asked(&s, 1280, 701);
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        EXPECT_EQ(size_changed(&s, st.report), st.posted);
    }
}

// A maximise reported while the engine's restore is on its way is the state the window
// had (it came back maximised from full screen, and the restore is not yet carried out);
// once the window was seen windowed, a maximise is the player's again.
TEST(WindowManagerBook, AMaximiseIsThePlayersOnlyOnceTheRestoreAskedWasSeen) {
    PlatWmState s;
    plat_wm_restore_asked(&s, 1280, 701);
    PlatWmPosts p;
    EXPECT_FALSE(plat_wm_maximised(&s, managed(1280, 701, true), &p));
    EXPECT_EQ(p.count, 0) << "the maximise the window had before the restore was taken for the player's";
    EXPECT_EQ(size_changed(&s, managed(320, 240, false)), "size restored 320 x 240");
    PlatWmPosts again;
    EXPECT_TRUE(plat_wm_maximised(&s, managed(1280, 701, true), &again));
    EXPECT_EQ(again.count, 2) << "the player's maximise, then its size";
    EXPECT_EQ(size_changed(&s, managed(1280, 701, false)), "size restored 1280 x 701")
        << "maximised anew and then restored by the player: no longer the old restore's";
}

TEST(WindowManagerBook, SizesAreToldWithTheStateTheyHave) {
    struct Case {
        const char* what;
        PlatWmSize report;
        bool placed_maximised;
        const char* posted;
    } cases[] = {
        {"windowed", managed(400, 300, false), false, "size restored 400 x 300"},
        {"maximised by the window manager", managed(1280, 701, true), false, "size maximised 1280 x 701"},
        {"a size the window no longer has", [] { auto r = managed(400, 300, false); r.server_w = 500; return r; }(),
         false, ""},
        {"the server not known", [] { auto r = managed(400, 300, true); r.server_known = 0; return r; }(), false,
         "size maximised 400 x 300"},
        {"no window manager, the window system's flag", [] { PlatWmSize r; r.w = 1280, r.h = 720, r.sdl_maximised = 1; return r; }(),
         false, "size maximised 1280 x 720"},
        {"no window manager, placed maximised by the engine", [] { PlatWmSize r; r.w = 1280, r.h = 720; return r; }(),
         true, "size maximised 1280 x 720"},
        {"no window manager, windowed", [] { PlatWmSize r; r.w = 320, r.h = 240; return r; }(), false,
         "size restored 320 x 240"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatWmState s;
        s.placed_maximised = c.placed_maximised ? 1 : 0;
        EXPECT_EQ(size_changed(&s, c.report), c.posted);
    }
}

// ---- Minimise and restore ------------------------------------------------------------------

TEST(WindowManagerBook, ARestoreAfterAMinimiseOnlyShowsTheWindowAgain) {
    PlatWmState s;
    PlatWmPosts p;
    plat_wm_minimised(&s, &p);
    EXPECT_EQ(text_of(p), "minimise done; size minimised 0 x 0");
    p = PlatWmPosts{};
    plat_wm_restored(&s, managed(1280, 701, true), &p);
    EXPECT_EQ(text_of(p), "size maximised 1280 x 701") << "shown again as it was, maximised";
    p = PlatWmPosts{};
    plat_wm_restored(&s, managed(320, 240, false), &p);
    EXPECT_EQ(text_of(p), "restore done; size restored 320 x 240") << "the next restore is one from maximised";
    p = PlatWmPosts{};
    plat_wm_minimised(&s, &p);
    plat_wm_maximised(&s, managed(1280, 701, true), &p);
    p = PlatWmPosts{};
    plat_wm_restored(&s, managed(320, 240, false), &p);
    EXPECT_EQ(text_of(p), "restore done; size restored 320 x 240")
        << "maximised from the minimised state: no longer minimised";
}

// ---- Full screen ---------------------------------------------------------------------------

// The window manager's state list, seen after each change; its own full screen becomes the
// engine's, the engine's own is awaited.
TEST(WindowManagerBook, TheWindowManagersFullScreenIsFollowed) {
    enum Kind { ASKED_ON, ASKED_OFF, SEEN_ON, SEEN_OFF };
    struct Step {
        const char* what;
        Kind kind;
        const char* posted;
        bool drop_limits;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the engine's full screen, seen late",
         {{"asked", ASKED_ON, "", false}, {"not yet", SEEN_OFF, "", false}, {"seen", SEEN_ON, "", false},
          {"seen again", SEEN_ON, "", false}}},
        {"the window manager's own, on and off",
         {{"put on", SEEN_ON, "full screen 1", true}, {"the engine follows", ASKED_ON, "", false},
          {"seen", SEEN_ON, "", false}, {"taken off", SEEN_OFF, "full screen 0", false}}},
        {"the engine's, left by the window manager",
         {{"asked", ASKED_ON, "", false}, {"seen", SEEN_ON, "", false}, {"taken off", SEEN_OFF, "full screen 0", false},
          {"the engine follows", ASKED_OFF, "", false}, {"seen", SEEN_OFF, "", false}}},
        {"left by the engine while still seen on",
         {{"asked", ASKED_ON, "", false}, {"seen", SEEN_ON, "", false}, {"left", ASKED_OFF, "", false},
          {"still on a moment", SEEN_ON, "", false}, {"off", SEEN_OFF, "", false}, {"off again", SEEN_OFF, "", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatWmState s;
        for (const Step& st : c.steps) {
            SCOPED_TRACE(st.what);
            PlatWmPosts p;
            bool drop = false;
            if (st.kind == ASKED_ON || st.kind == ASKED_OFF)
                plat_wm_fullscreen_asked(&s, st.kind == ASKED_ON);
            else
                drop = plat_wm_fullscreen_seen(&s, st.kind == SEEN_ON, &p);
            EXPECT_EQ(text_of(p), st.posted);
            EXPECT_EQ(drop, st.drop_limits);
        }
    }
}

// ---- What the window manager is told --------------------------------------------------------

// A window manager maximises only a window its size hints let it size to the work area,
// and offers the maximise only where the window's functions have it; the player's maximise
// must reach the engine wherever the window has a maximise box, to be kept or undone.
TEST(WindowManagerBook, WhatTheWindowManagerIsToldOfAWindow) {
    struct Case {
        const char* what;
        bool decorated, sizing, box, can_maximise;
        PlatWmHints want;
        bool resizable;  // the window manager may size it at all
    } cases[] = {
        {"window 0 with a sizing border", true, true, true, true, {100, 75, 0, 0, 4, 3, 20, 1, 1, 1}, true},
        {"window 0 that may not be maximised", true, true, true, false, {100, 75, 0, 0, 4, 3, 20, 1, 1, 1}, true},
        {"window 0 without a sizing border", true, false, true, true, {0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, true},
        {"a sub-window (no sizing border, may not be maximised)", true, false, true, false,
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, true},
        {"no maximise box", true, true, false, true, {100, 75, 0, 0, 4, 3, 20, 1, 1, 0}, true},
        {"no maximise box, no sizing border", true, false, false, true, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, false},
        {"no frame", false, false, false, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatWmState s;
        plat_wm_set_look(&s, c.decorated, c.sizing, c.box);
        plat_wm_set_can_maximise(&s, c.can_maximise);
        plat_wm_set_limits(&s, 100, 75, 960, 720);
        plat_wm_set_aspect(&s, 4, 3, 20);
        const PlatWmHints h = plat_wm_hints(&s);
        EXPECT_EQ(h.min_w, c.want.min_w);
        EXPECT_EQ(h.min_h, c.want.min_h);
        EXPECT_EQ(h.max_w, 0) << "no largest size keeps the window from a maximise";
        EXPECT_EQ(h.max_h, 0);
        EXPECT_EQ(h.aspect_w, c.want.aspect_w);
        EXPECT_EQ(h.aspect_h, c.want.aspect_h);
        EXPECT_EQ(h.base_h, c.want.base_h);
        EXPECT_EQ(h.decorated, c.want.decorated);
        EXPECT_EQ(h.resize, c.want.resize) << "the player's drag of the edges";
        EXPECT_EQ(h.maximise, c.want.maximise) << "the window manager's maximise offered";
        EXPECT_EQ(plat_wm_resizable(&s), c.resizable);
    }
}

// A window manager takes a maximised window out of that state, keeping its size, when the
// player may no longer resize it: a window without a sizing border keeps the drag while
// it is maximised (the engine takes the border off before it asks for the restore).
TEST(WindowManagerBook, TheDragIsTakenFromThePlayerOnlyOnceTheWindowIsWindowed) {
    PlatWmState s;
    plat_wm_set_look(&s, true, false, true);
    EXPECT_EQ(plat_wm_hints(&s).resize, 0);
    PlatWmPosts p;
    plat_wm_set_look(&s, true, true, true);  // the sizing border for the maximise
    plat_wm_maximised(&s, managed(1280, 696, true), &p);
    plat_wm_set_look(&s, true, false, true);  // taken off for the restore
    EXPECT_EQ(plat_wm_hints(&s).resize, 1) << "still maximised";
    plat_wm_restore_asked(&s, 1280, 696);
    size_changed(&s, managed(1280, 696, false));
    EXPECT_EQ(plat_wm_hints(&s).resize, 1) << "the maximised size reported after the restore was asked";
    size_changed(&s, managed(320, 240, false));
    EXPECT_EQ(plat_wm_hints(&s).resize, 0) << "windowed";
}

TEST(WindowManagerBook, TheSameHintsAreNotToldTwice) {
    PlatWmState s;
    plat_wm_set_look(&s, true, true, true);
    plat_wm_set_limits(&s, 100, 75, 960, 720);
    plat_wm_set_aspect(&s, 4, 3, 0);
    PlatWmHints h = plat_wm_hints(&s);
    EXPECT_TRUE(plat_wm_size_hints_due(&s, h)) << "never told";
    EXPECT_TRUE(plat_wm_functions_due(&s, h)) << "never told";
    EXPECT_FALSE(plat_wm_size_hints_due(&s, h));
    EXPECT_FALSE(plat_wm_functions_due(&s, h));
    plat_wm_set_can_maximise(&s, false);
    h = plat_wm_hints(&s);
    EXPECT_FALSE(plat_wm_size_hints_due(&s, h)) << "the sizes are as told";
    plat_wm_set_aspect(&s, 16, 9, 20);
    h = plat_wm_hints(&s);
    EXPECT_TRUE(plat_wm_size_hints_due(&s, h));
    EXPECT_FALSE(plat_wm_size_hints_due(&s, h));
    plat_wm_forget_told(&s);
    EXPECT_TRUE(plat_wm_size_hints_due(&s, h)) << "the window system wrote its own";
    EXPECT_TRUE(plat_wm_functions_due(&s, h));
}

TEST(WindowManagerBook, LimitsDroppedLeaveNoSizeHint) {
    PlatWmState s;
    plat_wm_set_look(&s, true, true, true);
    plat_wm_set_limits(&s, 100, 75, 960, 720);
    plat_wm_set_aspect(&s, 4, 3, 20);
    plat_wm_drop_limits(&s);
    const PlatWmHints h = plat_wm_hints(&s);
    EXPECT_EQ(h.min_w, 0);
    EXPECT_EQ(h.min_h, 0);
    EXPECT_EQ(h.max_w, 0);
    EXPECT_EQ(h.max_h, 0);
    EXPECT_EQ(h.aspect_w, 0);
    EXPECT_EQ(h.aspect_h, 0);
    EXPECT_EQ(h.base_h, 0);
}

// A size the engine asks for itself is not held to the aspect of the player's resizes.
TEST(WindowManagerBook, ASizeOfTheEnginesOwnDropsAnAspectItDoesNotKeep) {
    struct Case {
        const char* what;
        int32_t w, h;
        bool dropped;
    } cases[] = {
        {"at the aspect above the strip", 320, 260, false},
        {"another aspect", 320, 240, true},
        {"a new strip", 320, 280, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatWmState s;
        plat_wm_set_look(&s, true, true, true);
        plat_wm_set_aspect(&s, 4, 3, 20);
        EXPECT_EQ(plat_wm_client_size_asked(&s, c.w, c.h), c.dropped);
        EXPECT_EQ(plat_wm_hints(&s).aspect_w, c.dropped ? 0 : 4);
    }
    PlatWmState none;
    EXPECT_FALSE(plat_wm_client_size_asked(&none, 320, 240)) << "no aspect to drop";
}

}  // namespace
