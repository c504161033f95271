#include "platform/window_wm.h"

namespace {

void post(PlatWmPosts* out, int32_t window, uint32_t code, int64_t wparam, int64_t lparam) {
    if (out->count < int32_t(sizeof out->msg / sizeof out->msg[0])) out->msg[out->count++] = PlatMsg{window, code, wparam, lparam};
}

bool same_size_hints(const PlatWmHints& a, const PlatWmHints& b) {
    return a.min_w == b.min_w && a.min_h == b.min_h && a.max_w == b.max_w && a.max_h == b.max_h &&
           a.aspect_w == b.aspect_w && a.aspect_h == b.aspect_h && a.base_h == b.base_h;
}

bool same_functions(const PlatWmHints& a, const PlatWmHints& b) {
    return a.decorated == b.decorated && a.resize == b.resize && a.maximise == b.maximise;
}

}  // namespace

void plat_wm_set_look(PlatWmState* s, bool decorated, bool sizing, bool maximise_box) {
    s->decorated = decorated ? 1 : 0;
    s->sizing = sizing ? 1 : 0;
    s->maximise_box = maximise_box ? 1 : 0;
}

void plat_wm_set_can_maximise(PlatWmState* s, bool can_maximise) { s->can_maximise = can_maximise ? 1 : 0; }

void plat_wm_set_limits(PlatWmState* s, int32_t min_w, int32_t min_h, int32_t max_w, int32_t max_h) {
    s->limits[0] = min_w, s->limits[1] = min_h, s->limits[2] = max_w, s->limits[3] = max_h;
}

void plat_wm_set_aspect(PlatWmState* s, int32_t aspect_w, int32_t aspect_h, int32_t base_h) {
    const bool none = aspect_w < 1 || aspect_h < 1;
    s->aspect_w = none ? 0 : aspect_w;
    s->aspect_h = none ? 0 : aspect_h;
    s->base_h = none ? 0 : base_h;
}

void plat_wm_drop_limits(PlatWmState* s) {
    plat_wm_set_limits(s, 0, 0, 0, 0);
    plat_wm_set_aspect(s, 0, 0, 0);
}

bool plat_wm_client_size_asked(PlatWmState* s, int32_t w, int32_t h) {
    if (s->aspect_w < 1 || int64_t(w) * s->aspect_h == int64_t(h - s->base_h) * s->aspect_w) return false;
    plat_wm_set_aspect(s, 0, 0, 0);
    return true;
}

void plat_wm_restore_asked(PlatWmState* s, int32_t server_w, int32_t server_h) {
    s->unmaximising = 1;
    s->max_w = server_w;
    s->max_h = server_h;
}

void plat_wm_fullscreen_asked(PlatWmState* s, bool on) {
    s->fullscreen = on ? 1 : 0;
    s->fs_asked = 1;
}

bool plat_wm_resizable(const PlatWmState* s) { return s->sizing || s->maximise_box; }

PlatWmHints plat_wm_hints(const PlatWmState* s) {
    PlatWmHints h;
    if (s->sizing) {
        h.min_w = s->limits[0], h.min_h = s->limits[1];
        h.aspect_w = s->aspect_w, h.aspect_h = s->aspect_h, h.base_h = s->base_h;
    }
    h.decorated = s->decorated;
    h.resize = s->sizing || s->maximised;
    // The box, not the game's permission: a maximise the game forbids still reaches the
    // script, and the engine undoes it.
    h.maximise = s->maximise_box;
    return h;
}

bool plat_wm_size_hints_due(PlatWmState* s, const PlatWmHints& h) {
    if (s->told_size && same_size_hints(s->told, h)) return false;
    PlatWmHints& t = s->told;
    t.min_w = h.min_w, t.min_h = h.min_h, t.max_w = h.max_w, t.max_h = h.max_h;
    t.aspect_w = h.aspect_w, t.aspect_h = h.aspect_h, t.base_h = h.base_h;
    s->told_size = 1;
    return true;
}

bool plat_wm_functions_due(PlatWmState* s, const PlatWmHints& h) {
    if (s->told_functions && same_functions(s->told, h)) return false;
    s->told.decorated = h.decorated, s->told.resize = h.resize, s->told.maximise = h.maximise;
    s->told_functions = 1;
    return true;
}

void plat_wm_forget_told(PlatWmState* s) { s->told_size = s->told_functions = 0; }

void plat_wm_size_changed(PlatWmState* s, const PlatWmSize& r, PlatWmPosts* out) {
    bool maximised = s->placed_maximised || r.sdl_maximised;
    if (r.managed) {
        // A window manager sizes the window in steps of its own, and the engine may have
        // asked for another state meanwhile: a size the window no longer has is passed
        // over (the report of the size it has now follows), and the state told with it
        // is the window manager's word of now, not the window system's copy, which
        // already holds what the engine asked for.
        if (r.server_known && (r.server_w != r.w || r.server_h != r.h)) return;
        maximised = r.wm_maximised;
        // The window manager may take the state off before it sizes the window back.
        if (s->unmaximising && !maximised && r.w == s->max_w && r.h == s->max_h)
            maximised = true;
        else if (!maximised)
            s->unmaximising = 0;
    }
    s->maximised = maximised ? 1 : 0;
    post(out, s->number, WM_SIZE, maximised ? SIZE_MAXIMIZED : SIZE_RESTORED, plat_pack_xy(r.w, r.h));
}

bool plat_wm_fullscreen_seen(PlatWmState* s, bool on, PlatWmPosts* out) {
    if (s->fs_asked) {
        if (on == (s->fullscreen != 0)) s->fs_asked = 0;
        return false;
    }
    if (on == (s->fullscreen != 0)) return false;
    post(out, s->number, WM_FULLSCREEN_STATE, on ? 1 : 0, 0);
    return on;
}

void plat_wm_minimised(PlatWmState* s, PlatWmPosts* out) {
    s->iconic = 1;
    // Reported done: the engine settles its state and undoes what the game forbids.
    post(out, s->number, WM_SYSCOMMAND, SC_MINIMIZE, SC_REPORTED);
    post(out, s->number, WM_SIZE, SIZE_MINIMIZED, 0);
}

bool plat_wm_maximised(PlatWmState* s, const PlatWmSize& now, PlatWmPosts* out) {
    s->iconic = 0;
    if (now.managed && !now.wm_maximised) return false;
    // A restore the engine asked is still on its way: the state is the one the window had
    // (the window manager gives a window its maximise back as it leaves full screen), read
    // before the restore was carried out, not the player's maximise.
    if (s->unmaximising) return false;
    post(out, s->number, WM_SYSCOMMAND, SC_MAXIMIZE, SC_REPORTED);
    plat_wm_size_changed(s, now, out);
    return s->can_maximise != 0;
}

void plat_wm_restored(PlatWmState* s, const PlatWmSize& now, PlatWmPosts* out) {
    // Shown again after a minimise, the window is as it was: not a restore from
    // maximised, which the engine would carry out on its sizes.
    if (s->iconic)
        s->iconic = 0;
    else
        post(out, s->number, WM_SYSCOMMAND, SC_RESTORE, SC_REPORTED);
    plat_wm_size_changed(s, now, out);
}
