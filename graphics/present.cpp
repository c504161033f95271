#include "graphics/present.h"

#include "core/cfg.h"
#include "core/frame.h"
#include "core/quit.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/comp.h"
#include "graphics/kern.h"
#include "graphics/scale.h"
#include "platform/arith.h"
#include "platform/movie_player.h"
#include "platform/present.h"

namespace {

bool smooth_jobs_allowed() { return g_cpu_features.sse && g_cfg.allow_sse; }

// Scales the whole root image into the back buffer at the view size.
bool scale_into_backbuffer(const ObjAttr* root, bool smooth, bool frame_thread_form) {
    uint8_t* bb = wnd_geom_backbuffer();
    if (!bb) return false;
    const int64_t sx1 = int64_t(root->width) - 1, sy1 = int64_t(root->height) - 1;
    if (smooth) {
        const int64_t dw = int64_t(g_view.w) * 100, dh = int64_t(g_view.h) * 100;
        if (frame_thread_form)
            scale_smooth_ft(bb, root->pixels, 0, 0, 100 * sx1, 100 * sy1, root->width, root->height, dw, dh);
        else if (smooth_jobs_allowed())
            scale_smooth_jobs(bb, root->pixels, 0, 0, 100 * sx1, 100 * sy1, root->width, root->height, dw, dh);
        else
            scale_smooth(bb, root->pixels, 0, 0, 100 * sx1, 100 * sy1, root->width, root->height, dw, dh);
    } else {
        scale_nearest_jobs(bb, root->pixels, 0, 0, sx1, sy1, root->width, root->height, g_view.w, g_view.h);
    }
    return true;
}

// Black around the picture at (x, y, w, h) inside the client area.
void fill_bars(int32_t number, int32_t x, int32_t y, int32_t w, int32_t h) {
    const PlatPresentApi* api = plat_present();
    int32_t cw = 0, ch = 0;
    if (api->client_size(number, &cw, &ch) != 0) return;
    const int64_t right = int64_t(x) + w, bottom = int64_t(y) + h;
    if (y > 0) api->fill_black(number, 0, 0, cw, y);
    if (bottom < ch) api->fill_black(number, 0, arith_clamp32(bottom), cw, arith_clamp32(ch - bottom));
    if (x > 0) api->fill_black(number, 0, y, x, h);
    if (right < cw) api->fill_black(number, arith_clamp32(right), y, arith_clamp32(cw - right), h);
}

// The changed rectangle of the root, inside its image.
bool changed_rect(const ObjAttr* root, int64_t r[4]) {
    for (int i = 0; i < 4; ++i) r[i] = root->acc_rect[i];
    if (r[0] < 0) r[0] = 0;
    if (r[1] < 0) r[1] = 0;
    if (r[2] > root->width - 1) r[2] = root->width - 1;
    if (r[3] > root->height - 1) r[3] = root->height - 1;
    return r[2] >= r[0] && r[3] >= r[1];
}

void copy_changed(int32_t number, const ObjAttr* root, const int64_t r[4], int64_t at_x, int64_t at_y) {
    const int64_t stride = int64_t(root->width) * 4;
    const uint8_t* from = root->pixels + r[1] * stride + r[0] * 4;
    plat_present()->blit(number, arith_clamp32(at_x + r[0]), arith_clamp32(at_y + r[1]), from, int32_t(r[2] - r[0] + 1),
                         int32_t(r[3] - r[1] + 1), stride);
}

// A playing movie lies over the picture; then what was drawn is shown.
void show(const PlatPresentApi* api, int32_t number) {
    plat_movie()->draw(number);
    g_comp_hooks.present_overlay(number);
    api->show(number);
}

}  // namespace

uint8_t present_is_unscaled() { return !g_view.fullscreen && !g_view.maximized ? 1 : 0; }

void present_frame(WindowRec* w, const ObjAttr* root) {
    if (g_quit.load() || !w) return;
    const PlatPresentApi* api = plat_present();
    const int32_t n = w->number;
    // A paint that cannot make its picture says so: whoever waits for the window's first
    // picture (a movie's clock) must not wait for one that will not come.
    if (!root || !root->pixels || root->width < 1 || root->height < 1 || g_view.w < 1 || g_view.h < 1) {
        api->missed(n);
        return;
    }
    const int64_t* acc = root->acc_rect;
    if (acc[2] - acc[0] + 1 < 1 || acc[3] - acc[1] + 1 < 1) return;  // nothing changed
    int64_t r[4];
    if (!changed_rect(root, r)) return;

    // Outside full screen window 0's menu bar has a strip of the client area above the
    // picture.
    const int32_t strip = wnd_menu_strip(n);
    if (n == 0 && (g_view.fullscreen || g_view.maximized)) {
        wnd_geom_set_offset(arith_clamp32((int64_t(g_view.fullscreen_w) - g_view.w) / 2),
                            arith_clamp32((int64_t(g_view.fullscreen_h) - g_view.h) / 2 + strip));
        const bool maximised_only = !g_view.fullscreen && g_view.maximized;
        const bool smooth = (g_scale_mode != 0 && g_smooth_scale == 1) || maximised_only;
        bool ok;
        if (smooth || g_scale_mode != 0) {
            ok = scale_into_backbuffer(root, smooth, false);
        } else {
            // The plain stretch of the whole picture, our own nearest-neighbour form.
            uint8_t* bb = wnd_geom_backbuffer();
            ok = bb != nullptr;
            if (ok) scale_stretch(bb, g_view.w, g_view.h, root->pixels, root->width, root->height);
        }
        if (!ok) {
            api->missed(n);
            return;
        }
        api->blit(n, g_view.x, g_view.y, g_backbuffer, g_view.w, g_view.h, int64_t(g_view.w) * 4);
        fill_bars(n, g_view.x, g_view.y, g_view.w, g_view.h);
        show(api, n);
        return;
    }

    if (n == 0) {
        wnd_geom_set_offset(0, strip);
        if (root->width != g_view.w || root->height != g_view.h) {
            const bool smooth = g_smooth_scale == 1;
            if (!scale_into_backbuffer(root, smooth, smooth && g_frame_thread_mode)) {
                api->missed(n);
                return;
            }
            api->blit(n, arith_clamp32(root->x), arith_clamp32(root->y + strip), g_backbuffer, g_view.w, g_view.h,
                      int64_t(g_view.w) * 4);
            show(api, n);
            return;
        }
    }
    // Windows 1 to 3 are never letterboxed: the main window's offset is not theirs, only
    // their own bar's strip.
    const int64_t base_x = n == 0 ? g_view.x : 0, base_y = n == 0 ? g_view.y : strip;
    copy_changed(n, root, r, base_x + root->x, base_y + root->y);
    show(api, n);
}

void present_paint(WindowRec* w) {
    if (!w) return;
    if (comp_window_drawable(w)) {
        auto* root = static_cast<ObjAttr*>(w->root_node->payload);
        root->acc_rect[0] = root->acc_rect[1] = 0;
        root->acc_rect[2] = int64_t(root->width) - 1;
        root->acc_rect[3] = int64_t(root->height) - 1;
        present_frame(w, root);
        return;
    }
    const PlatPresentApi* api = plat_present();
    int32_t cw = 0, ch = 0;
    if (api->client_size(w->number, &cw, &ch) != 0) {
        api->missed(w->number);
        return;
    }
    api->fill_black(w->number, 0, 0, cw, ch);
    show(api, w->number);
}

void present_release() { wnd_geom_backbuffer_release(); }
