// The engine's dealings with a window manager over one window, kept apart from the window
// system's calls so that a test drives them without a server: what the window manager is
// told of the window (its size hints, what the player may do with it), which of its
// reports reach the engine and as what (a minimise, maximise or restore it carried out,
// a size the window no longer has, its own full screen), and the engine's own requests,
// which its reports must not be taken for. Plain records and functions; the window table
// (platform/window_sdl.cpp) reads the window system, calls these and posts what they ask.
#pragma once
#include <cstdint>

#include "platform/window.h"
#include "platform/window_msg.h"

// What the window manager is told of a window: client size limits (0: none), the aspect
// (width : height) it keeps for the client area less a strip of base_h rows at its top
// (0 : 0 none), and the frame and functions it offers the player.
struct PlatWmHints {
    int32_t min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    int32_t aspect_w = 0, aspect_h = 0, base_h = 0;
    uint8_t decorated = 1;
    uint8_t resize = 1;    // the player may drag the window's edges
    uint8_t maximise = 1;  // the window manager offers its maximise
};

struct PlatWmState {
    int32_t number = 0;  // the game window's
    // What the engine asked of the window: its frame, whether the player may resize it,
    // whether it has a maximise box, whether a maximise is kept (else undone).
    uint8_t decorated = 1, sizing = 0, maximise_box = 1, can_maximise = 1;
    // Client limits of the player's resizes {min w, min h, max w, max h} (the largest is
    // the engine's own to keep, see plat_wm_hints) and the aspect above a strip, while
    // windowed; dropped while the window manager sizes the window.
    int32_t limits[4] = {0, 0, 0, 0};
    int32_t aspect_w = 0, aspect_h = 0, base_h = 0;

    // Minimised by the window manager: its next restore only shows the window again.
    uint8_t iconic = 0;
    // Maximised, as the last report had it. A window manager may take a maximised window
    // out of that state when the player may no longer resize it (keeping its size), so
    // the drag is taken from the player only once the window is windowed again.
    uint8_t maximised = 0;
    // The engine's full screen, and one asked of the window manager and not yet seen in
    // its state list.
    uint8_t fullscreen = 0, fs_asked = 0;
    // A restore from maximised asked of the window manager, and the client's size when it
    // was asked: sizes it reports of that size meanwhile are the maximised window's,
    // reported late, not the player's resize.
    uint8_t unmaximising = 0;
    int32_t max_w = 0, max_h = 0;
    // With no window manager the engine places the window itself for full screen and for
    // a maximise, and keeps where it was.
    uint8_t placed_fullscreen = 0, placed_maximised = 0;
    PlatRect windowed{0, 0, 0, 0}, unmaximised{0, 0, 0, 0};

    // What the window manager was last told, the size hints and the functions apart (two
    // properties of the window): a window manager may place the window anew at every
    // change, so the same is not told twice. Unknown until told.
    PlatWmHints told;
    uint8_t told_size = 0, told_functions = 0;
};

// Messages the bookkeeping asks the window table to post, in order.
struct PlatWmPosts {
    PlatMsg msg[3];
    int32_t count = 0;
};

// A size the window system reports for the window.
struct PlatWmSize {
    int32_t w = 0, h = 0;
    uint8_t managed = 0;        // a window manager runs whose state list is read
    uint8_t server_known = 0;   // the client's size on the server now (newer than any event)
    int32_t server_w = 0, server_h = 0;
    uint8_t wm_maximised = 0;   // the window manager's state list says maximised both ways
    uint8_t sdl_maximised = 0;  // the window system's own flag (no window manager)
};

// --- the engine's requests ---------------------------------------------------------

// The window's look as the engine asks it: frame, sizing border, maximise box.
void plat_wm_set_look(PlatWmState* s, bool decorated, bool sizing, bool maximise_box);
void plat_wm_set_can_maximise(PlatWmState* s, bool can_maximise);
void plat_wm_set_limits(PlatWmState* s, int32_t min_w, int32_t min_h, int32_t max_w, int32_t max_h);
// 0 : 0 (or any side below 1) for none.
void plat_wm_set_aspect(PlatWmState* s, int32_t aspect_w, int32_t aspect_h, int32_t base_h);
// Maximised or in full screen by the window manager: no limit of the windowed state may
// hold the window below the size it gives (the engine tells its limits again once the
// window is windowed).
void plat_wm_drop_limits(PlatWmState* s);
// A client size the engine asks for itself is not held to the aspect of the player's
// resizes (a new logical size, a menu strip): true when the aspect was dropped for it
// (the hints are to be told again).
bool plat_wm_client_size_asked(PlatWmState* s, int32_t w, int32_t h);
// A restore the engine asks of the window manager while the window is maximised, with the
// client's size on the server then.
void plat_wm_restore_asked(PlatWmState* s, int32_t server_w, int32_t server_h);
// Full screen asked of the window manager (on) or left (off).
void plat_wm_fullscreen_asked(PlatWmState* s, bool on);

// --- what the window manager is told ------------------------------------------------

// Whether the window manager may change the window's size at all (the player's drag of
// its edges, or its maximise): only then is it told size hints of the engine's (else the
// window system holds the window at its size by hints of its own).
bool plat_wm_resizable(const PlatWmState* s);
// What the window manager is to be told now. A window manager maximises only a window its
// size hints let it size to the work area (and some only one the player may resize), so
// the hints hold no maximum: the largest size of the player's drag is the engine's to
// keep (its size rule cuts it). A window the player may not resize that has a maximise
// box is told no limit at all, and the functions keep the drag from the player (once it
// is not maximised: see `maximised`). To be told again after each report.
PlatWmHints plat_wm_hints(const PlatWmState* s);
// True when `h`'s size hints, or its functions, differ from what was told last; each
// records them as told.
bool plat_wm_size_hints_due(PlatWmState* s, const PlatWmHints& h);
bool plat_wm_functions_due(PlatWmState* s, const PlatWmHints& h);
// The window system wrote the window's hints itself: what was told is unknown again.
void plat_wm_forget_told(PlatWmState* s);

// --- the window manager's reports ---------------------------------------------------

// A size reported for the window: the size message to post, as the window manager's
// state of now has it, or nothing for a size the window no longer has (the report of
// its size now follows).
void plat_wm_size_changed(PlatWmState* s, const PlatWmSize& r, PlatWmPosts* out);
// The window manager's state list says full screen (on) or not (managed windows): its own
// full screen becomes the engine's (one the engine asked for is awaited first). True when
// the windowed limits are to be dropped now.
bool plat_wm_fullscreen_seen(PlatWmState* s, bool on, PlatWmPosts* out);
// The window manager minimised the window.
void plat_wm_minimised(PlatWmState* s, PlatWmPosts* out);
// It maximised the window, whose size is now `now`: true when the windowed limits are to
// be dropped (a window the game forbids to maximise keeps them while the engine undoes the
// maximise). A maximise its state list no longer holds is passed over: the window system
// reports a state it read late (the maximised state a window comes back to from full
// screen, on its way to the restore the engine asked for), and so is one reported before
// the window was seen windowed after a restore the engine asked for.
bool plat_wm_maximised(PlatWmState* s, const PlatWmSize& now, PlatWmPosts* out);
// It restored the window, whose size is now `now`: shown again after a minimise, the
// window is as it was (a size message), else a restore from maximised.
void plat_wm_restored(PlatWmState* s, const PlatWmSize& now, PlatWmPosts* out);
// Both report the state with the size message of the size the window has now: a window
// manager may size the window before it changes the state it reports, and the engine
// settles a maximise or restore with the size message that follows it.
