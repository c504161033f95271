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
    if (!pixels) return 0;
    PixelBuf* px = img_alloc_pixels(a->base_pixels, width, height, nullptr);
    if (!px) return 1;
    attr_install_blank(a, px, width, height);
    cg_dirty_propagate(node);
    return 0;
}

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

}  // namespace

void graphics_register_tree_ops() {
    g_tree_payload_ops.layer_root = layer_root;
    g_tree_payload_ops.layer_new = layer_new;
    g_tree_payload_ops.layer_canvas = layer_canvas;
    g_tree_payload_ops.layer_swap = layer_swap;
    g_tree_payload_ops.layer_mark_dirty = layer_mark_dirty;
}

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
