#include "core/window_geom.h"

#include <algorithm>
#include <cstdlib>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/sys.h"
#include "core/tree.h"
#include "core/window.h"
#include "platform/main_queue.h"
#include "platform/present.h"
#include "platform/window.h"
#include "platform/window_msg.h"

ViewGeom g_view;
uint8_t* g_backbuffer;

namespace {
constexpr int32_t k_backbuffer_max_width = 8192;
uint64_t s_backbuffer_bytes;

bool desktop_known() { return g_desktop_w > 0 && g_desktop_h > 0; }
}  // namespace

void wnd_geom_init(const WindowRec* w) {
    g_view.fullscreen_w = g_view.w = w->width;
    g_view.fullscreen_h = g_view.h = w->height;
    g_view.x = g_view.y = 0;
    g_view.fit_kind = 0;
    g_menu_strip_h = 0;  // no menu yet
}

void wnd_geom_startup(WindowRec* w0) {
    g_view.fullscreen_w = w0->width;
    g_view.fullscreen_h = w0->height;
    g_client_size[0] = w0->width;
    g_client_size[1] = w0->height;
    // An unknown desktop (a headless display reads 0x0) has nothing to fit into.
    if (desktop_known() && (w0->width > g_desktop_w || w0->height > g_desktop_h)) {
        g_view.w = g_desktop_w / 2;
        g_view.h = g_desktop_h / 2;
    } else {
        g_view.w = w0->width;
        g_view.h = w0->height;
    }
    wnd_backbuffer_resize();
}

void wnd_geom_left_fullscreen() {
    g_view.fullscreen = 0;
    g_view.maximized = 0;
}

int wnd_geom_set_logical_size(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    g_client_size[0] = w;
    g_client_size[1] = h;
    WindowRec* w0 = g_windows[0];
    if (w0) {
        w0->width = w;
        w0->height = h;
    }
    int rc;
    if (g_view.fullscreen || g_view.maximized) {
        rc = wnd_fit_scale(w, h, g_view.fullscreen_w, g_view.fullscreen_h);
        // The margins around a picture of another aspect would keep the old picture.
        wnd_fill_black(0);
    } else {
        g_view.fullscreen_w = w;
        g_view.fullscreen_h = h;
        g_view.w = w;
        g_view.h = h;
        // Presentation scales into the back buffer at the view size: it must follow.
        rc = wnd_backbuffer_resize();
    }
    // The drawing device's targets have the old size; the device rebuilds itself at its
    // next check, on its own thread.
    if (rc == 0 && (g_gpu_present || g_gpu_draw)) g_wnd_hooks.d3d_reset_request(1);
    // Nothing in the layers changed, yet the picture has a new place and size (and in
    // full screen was just painted over): the next frame presents all of it.
    if (rc == 0 && w0) g_wnd_hooks.mark_full_redraw(w0);
    return rc;
}

void wnd_geom_client_sized(int32_t cw, int32_t ch) {
    if (g_view.fullscreen || g_view.maximized || cw < 1 || ch < 1) return;
    g_view.fullscreen_w = g_view.w = cw;
    g_view.fullscreen_h = g_view.h = ch;
    wnd_backbuffer_resize();
}

void wnd_fill_black(int32_t number) {
    struct Fill {
        int32_t number, y, w, h;
    } fill{number, wnd_menu_strip(number), g_view.fullscreen_w, g_view.fullscreen_h};
    plat_run_on_main(
        [](void* arg) -> int64_t {
            const Fill* f = static_cast<const Fill*>(arg);
            plat_present()->fill_black(f->number, 0, f->y, f->w, f->h);
            return 0;
        },
        &fill, nullptr);
}

void wnd_geom_set_offset(int32_t x, int32_t y) {
    g_view.x = x;
    g_view.y = y;
}

uint8_t* wnd_geom_backbuffer() {
    const uint64_t w = g_view.w > 0 ? uint64_t(g_view.w) : 0;
    const uint64_t h = g_view.h > 0 ? uint64_t(g_view.h) : 0;
    const uint64_t need = w * 4 * (h + 1) + 4;
    if (need > s_backbuffer_bytes) {
        void* p = need <= PIXBUF_MAX_BYTES ? std::realloc(g_backbuffer, size_t(need)) : nullptr;
        if (!p) return nullptr;
        g_backbuffer = static_cast<uint8_t*>(p);
        s_backbuffer_bytes = need;
    }
    return g_backbuffer;
}

int wnd_backbuffer_resize() {
    if (g_view.w > k_backbuffer_max_width) {
        wnd_geom_backbuffer_release();
        err_msgbox("", "ＣＧサイズが大きすぎます。X=%d, Y=%d", g_view.w, g_view.h);
        err_report(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    const uint64_t w = g_view.w > 0 ? uint64_t(g_view.w) : 0;
    const uint64_t h = g_view.h > 0 ? uint64_t(g_view.h) : 0;
    const uint64_t need = w * 4 * (h + 1) + 4;
    if (need != s_backbuffer_bytes) {
        void* p = need <= PIXBUF_MAX_BYTES ? std::realloc(g_backbuffer, size_t(need)) : nullptr;
        if (!p) {
            wnd_geom_backbuffer_release();
            err_report_fmt_noloc(ERR_FILE_READ_MEMORY, 1, "");
            return -1;
        }
        g_backbuffer = static_cast<uint8_t*>(p);
        s_backbuffer_bytes = need;
    }
    return 0;
}

int wnd_fit_scale(int32_t lw, int32_t lh, int32_t tw, int32_t th) {
    const int32_t old_w = g_view.w, old_h = g_view.h;
    // Each side is the other scaled by the target; a zero divisor keeps the target's side.
    const int32_t h_for_tw = lw != 0 ? int32_t(int64_t(lh) * tw / lw) : th;
    const int32_t w_for_th = lh != 0 ? int32_t(int64_t(lw) * th / lh) : tw;
    // Compared as real numbers, so a picture of the target's aspect fills its height.
    const bool taller = lw != 0 && double(th) > double(lh) * tw / lw;
    const bool inside = g_scale_mode == 1 || (g_view.maximized && !g_view.fullscreen);
    if (inside || g_scale_mode == 2) {
        const bool by_width = inside ? taller : !taller;
        g_view.fit_kind = by_width ? 1 : 2;
        g_view.w = by_width ? tw : w_for_th;
        g_view.h = by_width ? h_for_tw : th;
    } else if (g_scale_mode == 3) {
        g_view.fit_kind = 3;
        g_view.w = tw;
        g_view.h = th;
    } else {
        g_view.fit_kind = 0;
        g_view.w = lw;
        g_view.h = lh;
    }
    // Fill may overflow the screen by design; nothing else is drawn larger than it.
    if ((inside || g_scale_mode != 2) && desktop_known() && (g_view.w > g_desktop_w || g_view.h > g_desktop_h)) {
        g_view.w = g_desktop_w;
        g_view.h = g_desktop_h;
    }
    if (g_view.w == old_w && g_view.h == old_h) return 0;
    return wnd_backbuffer_resize();
}

void wnd_geom_backbuffer_release() {
    std::free(g_backbuffer);
    g_backbuffer = nullptr;
    s_backbuffer_bytes = 0;
}


namespace {
struct Sizes {
    int32_t target_w, target_h, view_w, view_h;
};
Sizes g_premax_sizes;

double aspect_of(const WindowRec* w) { return w->height != 0 ? double(w->width) / w->height : 1.0; }

int32_t round_half(double v) { return static_cast<int32_t>(v + 0.5); }

// A resize by the window system, which says nothing of the edge the user dragged: one
// side changed alone is the drag of its edge, and the drag rule brings the other side
// to the game's aspect. Both changed (a corner, a restore, the window command's
// request) is left to the size rule's cut.
void follow_drag(double a, int32_t* cw, int32_t* ch) {
    const bool w_changed = *cw != g_view.fullscreen_w, h_changed = *ch != g_view.fullscreen_h;
    if (w_changed == h_changed) return;
    int32_t r[4] = {0, 0, *cw, *ch};
    wnd_on_sizing(w_changed ? WMSZ_RIGHT : WMSZ_BOTTOM, a, 0, 0, r);
    *cw = r[2] - r[0];
    *ch = r[3] - r[1];
}
}  // namespace

uint8_t g_frame_change_pending;
int32_t g_frame_extra_w, g_frame_extra_h;

void wnd_geom_restored() {
    g_restore_pending = 0;
    g_view.maximized = 0;
}

// The back buffer stays: it is released by its own call.
void wnd_geom_reset_state() {
    g_view = ViewGeom{};
    g_premax_sizes = Sizes{};
    g_frame_change_pending = 0;
    g_frame_extra_w = g_frame_extra_h = 0;
}

void wnd_frame_size(const WindowRec* w, int32_t* fw, int32_t* fh) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    if (w && w->hwnd) plat_window()->frame(w->hwnd, &l, &t, &r, &b);
    *fw = l + r;
    *fh = t + b;
}

void wnd_minmax_sizes(int32_t lw, int32_t lh, int32_t desktop_w, int32_t desktop_h, int32_t frame_w, int32_t frame_h,
                      int32_t out[4]) {
    const double a = lh != 0 ? double(lw) / lh : 1.0;
    const double most_h = std::min(double(desktop_h), a != 0 ? desktop_w / a : double(desktop_h));
    const double g = std::min(lw, lh) / 4;
    out[0] = int32_t(frame_w + a * g);
    out[1] = int32_t(frame_h + g);
    out[2] = int32_t(frame_w + a * most_h);
    out[3] = int32_t(frame_h + most_h);
}

void wnd_on_sizing(int32_t edge, double aspect, int32_t frame_w, int32_t frame_h, int32_t rect[4]) {
    const int32_t cw = rect[2] - rect[0] - frame_w, ch = rect[3] - rect[1] - frame_h;
    const int32_t dw = round_half(ch * aspect) - cw;
    const int32_t dh = (aspect != 0 ? round_half(cw / aspect) : ch) - ch;
    switch (edge) {
    case WMSZ_LEFT:
    case WMSZ_RIGHT:
        rect[3] += dh;
        break;
    case WMSZ_TOP:
    case WMSZ_BOTTOM:
        rect[2] += dw;
        break;
    case WMSZ_TOPLEFT:
    case WMSZ_BOTTOMLEFT:
    case WMSZ_TOPRIGHT:
    case WMSZ_BOTTOMRIGHT: {
        const bool left = edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
        const bool top = edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
        if (dw > 0) {
            if (left)
                rect[0] -= dw;
            else
                rect[2] += dw;
        } else if (top) {
            rect[1] -= dh;
        } else {
            rect[3] += dh;
        }
        break;
    }
    default:
        break;
    }
}

void wnd_geom_maximize_begin() {
    g_premax_sizes = Sizes{g_view.fullscreen_w, g_view.fullscreen_h, g_view.w, g_view.h};
    g_view.maximized = 1;
    g_wnd_hooks.d3d_reset_request(1);
}

void wnd_redraw(WindowRec* w) {
    if (w) g_frame_hooks.wnd_redraw(w);
}

void wnd_on_minmax_info(WindowRec* w) {
    if (!w || w->number != 0 || !w->hwnd || g_view.fullscreen || g_view.maximized || g_view.w < 1) return;
    if (!desktop_known()) return;
    int32_t fw = 0, fh = 0;
    wnd_frame_size(w, &fw, &fh);
    int32_t sizes[4];
    wnd_minmax_sizes(w->width, w->height, g_desktop_w, g_desktop_h, fw, fh, sizes);
    // The window system limits client sizes, which hold the menu strip above the picture.
    const int32_t strip = wnd_menu_strip(0);
    const PlatWindowApi* api = plat_window();
    api->set_size_limits(w->hwnd, sizes[0] - fw, sizes[1] - fh + strip, sizes[2] - fw, sizes[3] - fh + strip);
    // The window system keeps the game's aspect during its own resizes, where it would
    // not apply the engine's corrections until the player lets go.
    api->set_aspect(w->hwnd, w->width, w->height, strip);
}

bool wnd_on_pos_changed(WindowRec* w) {
    if (!w || w->number != 0 || g_view.fullscreen) return false;
    if (g_restore_pending) {
        g_restore_pending = 0;
        g_view.maximized = 0;
        g_view.fullscreen_w = g_premax_sizes.target_w;
        g_view.fullscreen_h = g_premax_sizes.target_h;
        g_view.w = g_premax_sizes.view_w;
        g_view.h = g_premax_sizes.view_h;
        wnd_backbuffer_resize();
        // Only presentation's targets follow the window; drawing keeps its own size, and a
        // rebuild would release the character players for nothing.
        if (g_gpu_present) g_wnd_hooks.d3d_reset_request(1);
        // Restored to the size it had before the maximise, also where the window manager
        // restores another (one it kept through a full screen).
        int32_t cw = 0, ch = 0;
        if (w->hwnd && wnd_client_size(w, &cw, &ch) == 0 && (cw != g_view.fullscreen_w || ch != g_view.fullscreen_h)) {
            wnd_set_client_size(w, g_view.fullscreen_w, g_view.fullscreen_h);
            return true;
        }
        return false;
    }
    if (!g_view.maximized || !w->hwnd) return false;
    int32_t cw = 0, ch = 0;
    if (wnd_client_size(w, &cw, &ch) != 0 || cw < 1 || ch < 1) return false;
    if (cw == g_view.fullscreen_w && ch == g_view.fullscreen_h) return false;
    g_view.fullscreen_w = cw;
    g_view.fullscreen_h = ch;
    wnd_fit_scale(w->width, w->height, cw, ch);
    return false;
}

void wnd_on_move(WindowRec* w, const PlatMsg* msg) {
    w->x = plat_lparam_x(msg->lparam);
    w->y = plat_lparam_y(msg->lparam);
    if (w->number != 0) return;
    const int32_t before = g_monitor_index;
    g_monitor_index = wnd_monitor_of_window(w);
    if (g_monitor_rect[2] > 0 && g_monitor_rect[3] > 0) {
        g_desktop_w = g_monitor_rect[2];
        g_desktop_h = g_monitor_rect[3];
    }
    if (g_monitor_index != before && !g_view.fullscreen && !g_view.maximized) g_wnd_hooks.d3d_reset_request(1);
    wnd_on_minmax_info(w);
}

void wnd_on_size(WindowRec* w, const PlatMsg* msg) {
    if (msg->wparam == SIZE_MINIMIZED || !w->hwnd) return;
    const PlatWindowApi* api = plat_window();
    // A restore settled here that sizes the window itself: this message's size is the one
    // the restore replaces (the window system may report the maximised size after the engine
    // already asked for the restore), not the player's resize.
    const bool restored = wnd_on_pos_changed(w);
    int32_t fw = 0, fh = 0;
    wnd_frame_size(w, &fw, &fh);
    bool border_changed = false;
    if (g_frame_change_pending) {
        // Keep the client area where it was: the frame grew or shrank around it.
        g_frame_change_pending = 0;
        border_changed = true;
        int32_t x = 0, y = 0;
        if (api->position(w->hwnd, &x, &y) == 0) api->set_position(w->hwnd, x - (fw - g_frame_extra_w) / 2, y - (fh - g_frame_extra_h) / 2);
    }
    // The picture's part of the client area: window 0's menu strip lies above it.
    const int32_t cw = plat_lparam_x(msg->lparam) & 0xFFFF;
    const int32_t ch = (plat_lparam_y(msg->lparam) & 0xFFFF) - wnd_menu_strip(w->number);
    if (w->number != 0) {
        // Sub-windows always show their game size.
        if (cw != w->width || ch != w->height) wnd_set_client_size(w, w->width, w->height);
        wnd_redraw(w);
        return;
    }
    if (g_view.fullscreen || g_view.maximized || msg->wparam == SIZE_MAXIMIZED) {
        // The window system sizes a full-screen or maximised window; the picture follows
        // the target the handlers above keep.
    } else if (restored) {
    } else if (border_changed) {
        if (cw != g_view.fullscreen_w || ch != g_view.fullscreen_h)
            wnd_set_client_size(w, g_view.fullscreen_w, g_view.fullscreen_h);
    } else if (cw > 0 && ch > 0) {
        // Resized by the user or the window command: the picture takes the client area,
        // with the dragged side kept and the other brought to the game's aspect, then
        // held to the desktop and to that aspect.
        const double a = aspect_of(w);
        int32_t nw = cw, nh = ch;
        follow_drag(a, &nw, &nh);
        if (desktop_known()) {
            nw = std::min(nw, g_desktop_w);
            nh = std::min(nh, g_desktop_h);
        }
        if (nw > round_half(nh * a))
            nw = round_half(nh * a);
        else if (a != 0 && nh > round_half(nw / a))
            nh = round_half(nw / a);
        if (nw < 1) nw = 1;
        if (nh < 1) nh = 1;
        // A window manager that keeps the aspect itself rounds it its own way: a size one
        // pixel off the game's is its answer, taken as it is. Asking it for another in the
        // middle of its own resize makes it drop the aspect for the rest of the drag.
        const bool within_desktop = !desktop_known() || (cw <= g_desktop_w && ch <= g_desktop_h);
        if (within_desktop && std::abs(nw - cw) <= 1 && std::abs(nh - ch) <= 1) nw = cw, nh = ch;
        if (nw != cw || nh != ch) wnd_set_client_size(w, nw, nh);
        if (nw != g_view.fullscreen_w || nh != g_view.fullscreen_h || nw != g_view.w || nh != g_view.h) {
            g_view.fullscreen_w = g_view.w = nw;
            g_view.fullscreen_h = g_view.h = nh;
            wnd_backbuffer_resize();
        }
        // Windowed again (after a maximise, a full screen, a size of the program's own):
        // the window system is told the resize limits anew.
        wnd_on_minmax_info(w);
    }
    const double sx = w->width != 0 ? double(g_view.fullscreen_w) / w->width : 1.0;
    const double sy = w->height != 0 ? double(g_view.fullscreen_h) / w->height : 1.0;
    g_wnd_hooks.relayout_flash(sx, sy);
    g_wnd_hooks.relayout_movie(sx, sy);
    g_wnd_hooks.d3d_emote_matrices();
    // A resized window is painted whole, as its class asks: the new surface holds nothing.
    wnd_redraw(w);
}
