/*
 * Fills one constant record of function pointers through which other code reaches the graphics
 * functions. Some entries are small adapters defined here that work on the ObjAttr behind a layer
 * node or a window's root node; the others point straight at functions of the compositor,
 * presenter, device renderer, worker pool and image cache. The adapters hold no state of their own
 * and change only what hangs on their arguments. graphics_init stands apart from the record and
 * registers the scaling jobs.
 */
#include "graphics/graphics_exports.h"

#include <utility>

#include "core/err.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/img_cache.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/obj_free.h"
#include "graphics/present.h"
#include "graphics/scale.h"

namespace {

// The memory is zeroed, so apart from the four sizes every field starts at zero and there is no
// pixel buffer yet. The caller gets the block; null means the allocation failed and was reported
// here.
void* layer_root(int32_t width, int32_t height) {
    auto* a = static_cast<ObjAttr*>(kern_alloc_zeroed(sizeof(ObjAttr)));
    if (!a) {
        err_report(ERR_OUT_OF_MEMORY, 1);
        return nullptr;
    }
    a->width = a->alloc_width = width;
    a->height = a->alloc_height = height;
    return a;
}

void* layer_new(ObjNode* node) { return tree_attach_attr(node); }

int layer_canvas(ObjNode* node, int32_t width, int32_t height, uint8_t pixels) {
    auto* a = node ? static_cast<ObjAttr*>(node->payload) : nullptr;
    if (!a) return 1;
    a->width = a->alloc_width = width;
    a->height = a->alloc_height = height;
    // Without pixels the call only records the size and leaves the node unmarked for redrawing.
    if (!pixels) return 0;
    PixelBuf* px = img_alloc_pixels(a->base_pixels, width, height, nullptr);
    if (!px) return 1;
    attr_install_blank(a, px, width, height);
    cg_dirty_propagate(node);
    return 0;
}

// Exchanges positions in every mode and the display settings only in mode 2. Pixels and sizes stay
// with their layer, neither pointer may be null, and nothing is marked dirty here.
void layer_swap(void* pa, void* pb, int mode) {
    auto* a = static_cast<ObjAttr*>(pa);
    auto* b = static_cast<ObjAttr*>(pb);
    std::swap(a->x, b->x);
    std::swap(a->y, b->y);
    if (mode != 2) return;
    std::swap(a->visible, b->visible);
    std::swap(a->opacity, b->opacity);
    std::swap(a->mask_level, b->mask_level);
    std::swap(a->mask_soft, b->mask_soft);
    std::swap(a->blend_mode, b->blend_mode);
}

void layer_mark_dirty(ObjNode* node) { comp_mark_dirty(node); }

// The window drag's test: a coloured pixel of the layer under the point.
uint8_t layer_hit(const ObjNode* node, const ObjNode* root_node, int64_t area_w, int64_t area_h, int32_t gx,
                  int32_t gy) {
    const ObjAttr* layer = attr_of(node);
    if (!layer || !layer->pixels) return 0;
    // Inside the picture the window shows.
    if (const ObjAttr* root = attr_of(root_node)) {
        area_w = root->width;
        area_h = root->height;
    }
    // The upper bounds are exclusive: in an area 800 wide, gx 799 can hit and gx 800 cannot.
    if (gx < 0 || gy < 0 || gx >= area_w || gy >= area_h) return 0;
    // The layer's place on the picture: its position and its ancestors' summed.
    int64_t ox = 0, oy = 0;
    for (const ObjNode* n = node; n; n = n->parent)
        if (const ObjAttr* a = attr_of(n)) {
            // Script positions are any 64-bit value: sums wrap instead of overflowing.
            ox = static_cast<int64_t>(static_cast<uint64_t>(ox) + static_cast<uint64_t>(a->x));
            oy = static_cast<int64_t>(static_cast<uint64_t>(oy) + static_cast<uint64_t>(a->y));
        }
    // Picture to layer coordinates: a layer at x 100 under a parent at x 50 has ox 150, so gx 170
    // gives lx 20.
    const int64_t lx = static_cast<int64_t>(static_cast<uint64_t>(gx) - static_cast<uint64_t>(ox));
    const int64_t ly = static_cast<int64_t>(static_cast<uint64_t>(gy) - static_cast<uint64_t>(oy));
    if (lx < 0 || ly < 0 || lx >= layer->width || ly >= layer->height) return 0;
    // The pixels are read only where the buffer was made for them.
    if (int64_t(layer->width) * layer->height > int64_t(layer->alloc_width) * layer->alloc_height) return 0;
    const uint8_t* px = layer->pixels + (ly * layer->width + lx) * 4;
    // The fourth byte, alpha, is not looked at, so a pure black pixel is a miss even when opaque.
    return (px[0] | px[1] | px[2]) != 0 ? 1 : 0;
}

int canvas_alloc(WindowRec* w) { return comp_canvas_alloc(w, w->width, w->height); }

// The whole picture of a window is drawn and presented again at the next frame.
void mark_full_redraw(WindowRec* w) {
    // A missing window, root node or payload each end in null here, and the request is then
    // dropped quietly.
    auto* root = w && w->root_node ? static_cast<ObjAttr*>(w->root_node->payload) : nullptr;
    if (!root) return;
    attr_mark_whole_frame(root);
    root->dirty = 1;
}

}  // namespace

// The entries follow the member order of GraphicsExports, which C++ requires of designated
// initializers. A member left out would compile and be a null pointer, so a new one needs its line
// here too.
const GraphicsExports g_graphics_exports = {
    .layer_root = layer_root,
    .layer_new = layer_new,
    .layer_canvas = layer_canvas,
    .layer_swap = layer_swap,
    .layer_mark_dirty = layer_mark_dirty,
    .layer_hit = layer_hit,
    .layer_free_tree = obj_delete_root,
    .commit_pending = comp_commit_pending_all,
    .compose_window = comp_window,
    .present_gdi = comp_present_gdi,
    .dirty_reset = comp_dirty_reset_all,
    .redraw = present_paint,
    .kern_select = kern_select,
    .start_workers = app_start_workers,
    .stop_workers = app_stop_workers,
    .start_preload = app_start_preload_thread,
    .preload_state = img_preload_state,
    .canvas_alloc = canvas_alloc,
    .mark_full_redraw = mark_full_redraw,
    .find_preloaded = img_cache_find,
    .d3d_start = d3d_start,
    .d3d_release = d3d_shutdown,
    .d3d_reset_request = d3d_request_reset,
    .d3d_emote_matrices = d3d_emote_reset_matrices,
    .d3d_render_frame = d3d_render_frame,
    .tex_release = d3d_tex_release,
    .paste_sprite = d3d_paste_sprite,
    .capture = d3d_capture_layer,
};

void graphics_init() { scale_register_jobs(); }
