// The tree walker, the per-window compose and present request, folder recomposition
// and the window canvas.
#include <cstdlib>
#include <cstring>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame.h"
#include "core/hook_defaults.h"
#include "core/quit.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "graphics/kern.h"
#include "graphics/pixbuf.h"
#include "platform/arith.h"
#include "platform/window_msg.h"

uint8_t g_canvas_mode = 1;
uint8_t g_gpu_redraw;
uint8_t g_gpu_active;

void comp_gpu_redraw_request() { g_gpu_redraw = 1; }
void comp_gpu_active_set(uint8_t on) { g_gpu_active = on; }

namespace {

// A repaint request reaches the window procedure on the main thread, whichever thread
// composes; the paint then presents the root, or blacks out a window it cannot draw.
void post_paint(WindowRec* w) {
    if (w) plat_post_message(w->number, WM_PAINT, 0, 0);
}

struct Walk {
    bool flatten;
    ObjAttr* dst;      // flattening: the window's root record
    CompBatch* batch;  // layers gathered for one post
};

ClipRec clip_against(int64_t x, int64_t y, int64_t w, int64_t h, const int64_t rect[4]) {
    ClipRec r{};
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.clip_x = rect[0];
    r.clip_y = rect[1];
    r.clip_w = arith_add_sat(arith_add_sat(rect[2], -rect[0]), 1);
    r.clip_h = arith_add_sat(arith_add_sat(rect[3], -rect[1]), 1);
    comp_clip_rect(&r);
    return r;
}

bool has_mask_path(const ObjAttr* a) { return a->mask_path && a->mask_path[0]; }

// Drawing starts at the top-most child that hides everything below it in the frame
// rectangle. Only a plain image the compositor itself draws can hide anything: a folder,
// a texture layer or a layer without pixels leaves the area below it undrawn.
ObjNode* find_occluder(ObjNode* node, const int64_t fr[4]) {
    for (ObjNode* c = node->last_child; c; c = c->prev) {
        const ObjAttr* ca = attr_of(c);
        if (!ca || c->is_group || ca->kind != 0 || !ca->pixels) continue;
        if (ca->visible != 1 || ca->blend_mode != 0 || ca->opacity != 256 || ca->has_alpha != 0) continue;
        if (has_mask_path(ca) && ca->mask_level != 256) continue;
        if (ca->x <= fr[0] && ca->y <= fr[1] && arith_add_sat(ca->x, int64_t(ca->width) - 1) >= fr[2] &&
            arith_add_sat(ca->y, int64_t(ca->height) - 1) >= fr[3])
            return c;
    }
    return nullptr;
}

// Tone and colour: the drawn copy is always made from the base image, colour first and
// tone on top, so a layer drawn twice in one frame is not transformed twice.
int apply_xform(ObjAttr* a) {
    const bool colour = a->colour != 0x808080;
    const bool tone = a->tone != 128;
    if (!colour && !tone) {
        // Back to neutral: show the image itself again, not the last transformed copy.
        if (a->base_pixels && a->pixels == a->xform_pixels) a->pixels = a->base_pixels;
        return 0;
    }
    if (!a->base_pixels) return 0;
    PixelBuf* x = img_alloc_pixels(a->xform_pixels, a->width, a->height, nullptr);
    if (!x) return -1;
    a->xform_pixels = x;
    const int32_t w = a->width, h = a->height;
    const uint8_t* src = a->base_pixels;
    if (colour) {
        comp_apply_colour(x, src, 0, 0, w - 1, h - 1, w, h, w, h, a->colour);
        src = x;
    }
    if (tone) comp_apply_tone(x, src, 0, 0, w - 1, h - 1, w, h, w, h, a->tone);
    a->pixels = x;
    a->xform_frame = int64_t(g_frame_count);
    return 0;
}

// The mask record of a layer, or null for none. -1 when the path cannot be resolved.
int find_mask(const ObjAttr* ca, ObjNode** mask_node) {
    *mask_node = nullptr;
    if (!has_mask_path(ca)) return 0;
    char path[TREE_PATH_MAX];
    if (tree_resolve_path(path, ca->mask_path, g_layer_cwd, 1) < 0) return -1;
    ObjNode* m = tree_find(g_layer_root, path, 0);
    // A mask that has no image yet masks nothing, like a mask that does not exist.
    if (m && attr_of(m) && attr_of(m)->pixels) *mask_node = m;
    return 0;
}

int draw_children(const Walk& wk, ObjNode* node, ObjNode* start, int depth, int64_t ox, int64_t oy,
                  CompClear* clear);

// `clear`: the clear still pending in the flattened destination, handed down so that
// whatever a folder below draws into it first clears it.
int walk(const Walk& wk, ObjNode* node, int is_child, int depth, int64_t ox, int64_t oy, const int64_t clip[4],
         CompClear* clear) {
    ObjAttr* a = attr_of(node);
    if (!a) return 0;
    const bool zero = wk.flatten && (a->width <= 0 || a->height <= 0);
    if (!zero && !a->pixels) return 0;
    a->has_alpha = wk.flatten ? 1 : uint8_t(1 - is_child);
    const bool inner_flat = wk.flatten && depth > 0;
    if (!(zero || inner_flat || a->frame_rect_set)) return 0;

    int64_t* fr = a->frame_rect;
    if (!zero) {
        if (inner_flat) {
            // A folder inside a flattened tree redraws all of its part of the region
            // being recomposed: whatever it marked itself, its rectangle from an older
            // frame would leave its children out where only a layer beneath changed.
            for (int i = 0; i < 4; ++i) fr[i] = clip[i];
        } else {
            if (clip[0] > fr[0]) fr[0] = clip[0];
            if (clip[1] > fr[1]) fr[1] = clip[1];
            if (clip[2] < fr[2]) fr[2] = clip[2];
            if (clip[3] < fr[3]) fr[3] = clip[3];
        }
    }
    comp_dirty_merge(a);

    ObjNode* start = node->first_child;
    ObjNode* occluder = zero ? nullptr : find_occluder(node, fr);
    CompClear own{};
    if (occluder) {
        start = occluder;
    } else if (!inner_flat && !zero) {
        // The region is cleared by the first post into this image (a == d here).
        comp_clear_begin(&own, a, fr);
        clear = &own;
    }
    const int result = draw_children(wk, node, start, depth, ox, oy, clear);
    // What this level drew is complete before it returns (its parent may blend it, and
    // its pending clear lives here).
    if (!wk.flatten || depth == 0) comp_batch_flush(wk.batch);
    comp_clear_finish(&own);
    return result;
}

int draw_children(const Walk& wk, ObjNode* node, ObjNode* start, int depth, int64_t ox, int64_t oy,
                  CompClear* clear) {
    ObjAttr* a = attr_of(node);
    ObjAttr* d = wk.flatten ? wk.dst : a;
    const bool zero = wk.flatten && (a->width <= 0 || a->height <= 0);
    const int64_t* fr = a->frame_rect;
    const int64_t* dfr = d->frame_rect;
    for (ObjNode* c = start; c; c = c->next) {
        ObjAttr* ca = attr_of(c);
        if (!ca) continue;
        if (c->is_group) {
            int64_t cclip[4] = {0, 0, int64_t(ca->width) - 1, int64_t(ca->height) - 1};
            if (!zero) {
                ClipRec r = clip_against(ca->x, ca->y, ca->width, ca->height, fr);
                cclip[0] = r.src_x;
                cclip[1] = r.src_y;
                cclip[2] = int64_t(r.src_x) + r.out_w - 1;
                cclip[3] = int64_t(r.src_y) + r.out_h - 1;
            }
            walk(wk, c, 1, depth + 1, arith_add_sat(ox, ca->x), arith_add_sat(oy, ca->y), cclip,
                 wk.flatten ? clear : nullptr);
            if (wk.flatten) continue;
        }
        if (ca->visible == 0 || ca->opacity == 0 || ca->kind != 0) continue;
        if (has_mask_path(ca) && ca->mask_level == 0) continue;
        if (!zero && (ca->x > fr[2] || ca->y > fr[3] || arith_add_sat(ca->x, int64_t(ca->width) - 1) < fr[0] ||
                      arith_add_sat(ca->y, int64_t(ca->height) - 1) < fr[1]))
            continue;

        ClipRec r;
        if (wk.flatten && !zero) {
            ClipRec r1 = clip_against(ca->x, ca->y, ca->width, ca->height, fr);
            if (r1.out_w < 1 || r1.out_h < 1) continue;
            r = clip_against(arith_add_sat(arith_add_sat(ox, ca->x), r1.src_x),
                             arith_add_sat(arith_add_sat(oy, ca->y), r1.src_y), r1.out_w, r1.out_h, dfr);
            r.src_x += r1.src_x;
            r.src_y += r1.src_y;
        } else if (wk.flatten) {
            r = clip_against(arith_add_sat(ox, ca->x), arith_add_sat(oy, ca->y), ca->width, ca->height, dfr);
        } else {
            r = clip_against(ca->x, ca->y, ca->width, ca->height, fr);
        }
        if (r.out_w < 1 || r.out_h < 1) continue;

        ObjNode* mask_node;
        if (find_mask(ca, &mask_node) != 0) return -1;
        if (!ca->pixels) continue;
        // A transform may move the layer's pixels: what was gathered is drawn first.
        if (ca->colour != 0x808080 || ca->tone != 128) comp_batch_flush(wk.batch);
        if (apply_xform(ca) != 0) return -1;

        ObjAttr* m = attr_of(mask_node);
        const bool masked = m && ca->mask_level < 256;
        if (masked && (ca->width != m->width || ca->height != m->height)) {
            err_report_fmt(COMP_ERR_MASK_SIZE, 1, c->name ? c->name : "", ca->width, ca->height,
                           mask_node->name ? mask_node->name : "", m->width, m->height);
            return -1;
        }
        const CompBlendRect br{r.src_x, r.src_y, r.dst_x, r.dst_y, r.out_w, r.out_h};
        if (!masked) {
            comp_batch_add(wk.batch, ca->has_alpha == 1 ? JOB_BLEND_ALPHA : JOB_BLEND_PLAIN, d, ca, br, clear);
            continue;
        }
        // The mask ramp is one table for all workers: a masked layer posts on its own.
        comp_batch_flush(wk.batch);
        comp_mask_ramp(ca);
        if (ca->has_alpha == 1)
            comp_job_mask_alpha(d, ca, m, br, clear);
        else
            comp_job_mask(d, ca, m, br, clear);
    }
    return 0;
}

ObjAttr* root_attr(const WindowRec* w) { return w ? attr_of(w->root_node) : nullptr; }

}  // namespace

const CompHooks g_comp_hook_defaults = {hook_none, post_paint, post_paint, hook_none_i32};
CompHooks g_comp_hooks = g_comp_hook_defaults;

void comp_reset_state() {
    g_canvas_mode = 1;
    g_gpu_redraw = 0;
    g_gpu_active = 0;
    g_comp_hooks = g_comp_hook_defaults;
}

int comp_tree(ObjNode* node, int32_t window, int is_child, int depth, int64_t offset_x, int64_t offset_y,
              const int64_t clip[4], int no_flatten) {
    if (!node || !attr_of(node) || !clip) return 0;
    CompBatch batch{};
    Walk wk{g_canvas_mode != 0 && window != -1 && no_flatten == 0, nullptr, &batch};
    if (wk.flatten) {
        if (window < 0 || window >= WINDOW_COUNT) return 0;
        wk.dst = root_attr(g_windows[window]);
        if (!wk.dst || !wk.dst->pixels) return 0;
    }
    return walk(wk, node, is_child, depth, offset_x, offset_y, clip, nullptr);
}

void cg_render_group(ObjNode* node) {
    ObjAttr* a = attr_of(node);
    if (!a) return;
    const int64_t clip[4] = {0, 0, int64_t(a->width) - 1, int64_t(a->height) - 1};
    comp_tree(node, -1, 1, 0, 0, 0, clip, 1);
}

bool comp_window_drawable(const WindowRec* w) {
    const ObjAttr* root = root_attr(w);
    return w && w->shown && w->canvas && root && root->visible;
}

int32_t comp_window(WindowRec* w) {
    if (!comp_window_drawable(w)) return g_quit.load();
    ObjAttr* t = root_attr(w);
    if (t->dirty == 0) return g_quit.load();
    if (w->number == 0 && g_gpu_draw && g_gpu_redraw) {
        g_gpu_redraw = 0;
        attr_mark_whole_frame(t);
        t->dirty = 1;
        g_comp_hooks.d3d_render_frame();
        if (g_gpu_active) return g_quit.load();
    }
    const int64_t clip[4] = {0, 0, int64_t(t->width) - 1, int64_t(t->height) - 1};
    if (comp_tree(w->root_node, w->number, 0, 0, 0, 0, clip, 0) != 0) return -1;
    return g_quit.load();
}

int32_t comp_present_gdi(WindowRec* w) {
    if (!w) return g_quit.load();
    if (comp_window_drawable(w)) {
        if (root_attr(w)->dirty) g_comp_hooks.invalidate(w);
    } else if (w->hwnd) {
        // Records of windows that were never created have nothing to fill.
        g_comp_hooks.fill_black(w);
    }
    return g_quit.load();
}

void comp_canvas_free(WindowRec* w) {
    if (!w || !w->canvas) return;
    std::free(w->canvas->base_pixels);
    std::free(w->canvas);
    w->canvas = nullptr;
}

int comp_canvas_alloc(WindowRec* w, int32_t width, int32_t height) {
    if (!w) return 1;
    comp_canvas_free(w);
    auto* c = static_cast<ObjAttr*>(kern_alloc_zeroed(sizeof(ObjAttr)));
    PixelBuf* px = c ? img_alloc_pixels(nullptr, width, height, nullptr) : nullptr;
    if (!c || !px) {
        std::free(c);
        err_report(ERR_OUT_OF_MEMORY, 1);
        return 1;
    }
    c->width = c->alloc_width = width;
    c->height = c->alloc_height = height;
    c->visible = 1;
    c->opacity = 256;
    c->mask_level = 256;
    c->tone2 = 128;
    c->colour2 = 0x808080;
    c->has_alpha = 0;
    c->base_pixels = c->pixels = px;
    comp_rect_set_empty(c->acc_rect);
    w->canvas = c;
    return 0;
}
