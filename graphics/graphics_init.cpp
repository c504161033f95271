// Registration of the graphics core with the layer tree and the frame step.
#include "graphics/graphics_init.h"

#include <utility>

#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/tree.h"
#include "graphics/comp.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/present.h"
#include "graphics/scale.h"

namespace {

// Makes the attributes of a root layer: only the sizes are set, the zeroed block leaves every
// pixel pointer null. Ownership goes to the caller, who must be ready for null.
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

// Returns 0 on success and 1 when the node is null, has no payload or gets no buffer. The sizes
// are stored first, so a call with pixels 0 is enough to give a layer its dimensions.
int layer_canvas(ObjNode* node, int32_t width, int32_t height, uint8_t pixels) {
    auto* a = node ? static_cast<ObjAttr*>(node->payload) : nullptr;
    if (!a) return 1;
    a->width = a->alloc_width = width;
    a->height = a->alloc_height = height;
    if (!pixels) return 0;
    PixelBuf* px = img_alloc_pixels(a->base_pixels, width, height, nullptr);
    if (!px) return 1;
    attr_install_blank(a, px, width, height);
    // The picture changed only if a blank buffer was installed, so the dirty mark is passed on
    // from this path alone.
    cg_dirty_propagate(node);
    return 0;
}

void layer_swap(void* pa, void* pb, int mode) {
    auto* a = static_cast<ObjAttr*>(pa);
    auto* b = static_cast<ObjAttr*>(pb);
    std::swap(a->x, b->x);
    std::swap(a->y, b->y);
    // Any mode but 2 stops after the positions; mode 2 goes on to trade visibility, opacity, mask
    // and blend settings as well.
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
    // A layer without a buffer can never be hit, and the read at the end relies on this pointer.
    if (!layer || !layer->pixels) return 0;
    // Inside the picture the window shows.
    if (const ObjAttr* root = attr_of(root_node)) {
        area_w = root->width;
        area_h = root->height;
    }
    // Runs after the root's size has replaced the caller's area, so area_w and area_h matter only
    // when the root has no attributes.
    if (gx < 0 || gy < 0 || gx >= area_w || gy >= area_h) return 0;
    // The layer's place on the picture: its position and its ancestors' summed.
    int64_t ox = 0, oy = 0;
    // The walk starts at the layer itself and ends above the topmost parent; nodes without
    // attributes add nothing.
    for (const ObjNode* n = node; n; n = n->parent)
        if (const ObjAttr* a = attr_of(n)) {
            // Script positions are any 64-bit value: sums wrap instead of overflowing.
            ox = static_cast<int64_t>(static_cast<uint64_t>(ox) + static_cast<uint64_t>(a->x));
            oy = static_cast<int64_t>(static_cast<uint64_t>(oy) + static_cast<uint64_t>(a->y));
        }
    const int64_t lx = static_cast<int64_t>(static_cast<uint64_t>(gx) - static_cast<uint64_t>(ox));
    const int64_t ly = static_cast<int64_t>(static_cast<uint64_t>(gy) - static_cast<uint64_t>(oy));
    // Rejects points outside the layer, including the far-off values a wrapped sum can give,
    // before any offset is formed from them.
    if (lx < 0 || ly < 0 || lx >= layer->width || ly >= layer->height) return 0;
    // The pixels are read only where the buffer was made for them.
    if (int64_t(layer->width) * layer->height > int64_t(layer->alloc_width) * layer->alloc_height) return 0;
    // Rows are packed at four bytes a pixel: with width 200, lx 20 and ly 3 the offset is (3 * 200
    // + 20) * 4 = 2480.
    const uint8_t* px = layer->pixels + (ly * layer->width + lx) * 4;
    // Colour alone decides: any non-zero among the first three bytes is a hit, and alpha is
    // ignored.
    return (px[0] | px[1] | px[2]) != 0 ? 1 : 0;
}

}  // namespace

// Connects the layer tree to this file's adapters, which is how the tree makes and changes
// payloads without naming ObjAttr functions. The table must be filled before its entries are
// called.
void graphics_register_tree_ops() {
    g_tree_payload_ops.layer_root = layer_root;
    g_tree_payload_ops.layer_new = layer_new;
    g_tree_payload_ops.layer_canvas = layer_canvas;
    g_tree_payload_ops.layer_swap = layer_swap;
    g_tree_payload_ops.layer_mark_dirty = layer_mark_dirty;
    g_tree_payload_ops.layer_hit = layer_hit;
}

// Plain assignments into two tables: the frame step's hooks, and the application's hooks for
// starting and stopping the workers. Calling it again stores the same pointers.
void graphics_register_frame_hooks() {
    g_frame_hooks.comp_commit_pending = comp_commit_pending_all;
    g_frame_hooks.comp_window = comp_window;
    g_frame_hooks.comp_present_gdi = comp_present_gdi;
    g_frame_hooks.comp_dirty_reset = comp_dirty_reset_all;
    g_frame_hooks.wnd_redraw = present_paint;
    g_app_hooks.start_workers = app_start_workers;
    g_app_hooks.stop_workers = app_stop_workers;
}

void graphics_init() {
    graphics_register_tree_ops();
    graphics_register_frame_hooks();
    scale_register_jobs();
}
