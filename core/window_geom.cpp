#include "core/window_geom.h"

#include <cstdlib>

#include "core/cfg.h"
#include "core/err.h"
#include "core/sys.h"
#include "core/tree.h"
#include "core/window.h"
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
}

void wnd_geom_startup(const WindowRec* w0) {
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

void wnd_geom_set_maximized(uint8_t on) { g_view.maximized = on; }

void wnd_geom_left_fullscreen() {
    g_view.fullscreen = 0;
    g_view.maximized = 0;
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

void wnd_on_move(WindowRec* w, const PlatMsg* msg) {
    w->x = plat_lparam_x(msg->lparam);
    w->y = plat_lparam_y(msg->lparam);
}

void wnd_on_size(WindowRec* w, const PlatMsg* msg) {
    // A minimised or maximised window keeps whatever size the system gives it; any other
    // size change is undone, so the client area stays the game's size.
    if (msg->wparam == SIZE_RESTORED && w->number == 0 && g_restore_pending) {
        g_restore_pending = 0;
        wnd_geom_set_maximized(0);
    }
    if (msg->wparam != SIZE_RESTORED || (w->number == 0 && (g_view.maximized || g_view.fullscreen)) || !w->hwnd) return;
    const int32_t cw = plat_lparam_x(msg->lparam) & 0xFFFF, ch = plat_lparam_y(msg->lparam) & 0xFFFF;
    if (cw != w->width || ch != w->height) plat_window()->set_client_size(w->hwnd, w->width, w->height);
}
