// The software compositor: dirty rectangles, the commit of pending visibility and
// opacity, the tree walker that flattens a window's layer tree into its root layer
// (or recomposes a folder into its own canvas), tone and colour, masks, and the
// per-window compose and present request.
#pragma once
#include <cstdint>

#include "graphics/attr.h"
#include "graphics/clip.h"
#include "graphics/job.h"

struct ObjNode;
struct WindowRec;

// Always 1: window composition flattens the tree into the window's root layer.
extern uint8_t g_canvas_mode;
// Direct3D state read here (the renderer sets them once it runs).
extern uint8_t g_gpu_redraw;
extern uint8_t g_gpu_active;
// Something drawn on the device changed: the device picture is drawn again.
void comp_gpu_redraw_request();
void comp_gpu_active_set(uint8_t on);

// What the compositor needs from outside that is not there yet or differs by host:
// the Direct3D frame, and how a window is asked to repaint or to show black.
struct CompHooks {
    void (*d3d_render_frame)();
    void (*invalidate)(WindowRec* w);  // the paint presents the root's picture
    void (*fill_black)(WindowRec* w);  // the client area of an undrawable window
    // Drawn over window `number`'s client area after each presentation, before it is
    // shown: the engine's own menus.
    void (*present_overlay)(int32_t number);
};
extern CompHooks g_comp_hooks;
extern const CompHooks g_comp_hook_defaults;
// The compositor as the process starts: flattening on, no device redraw asked, the
// device not drawing, the hooks' defaults.
void comp_reset_state();

// The empty rectangle of the dirty state.
inline void comp_rect_set_empty(int64_t r[4]) {
    r[0] = r[1] = RECT_EMPTY_LO;
    r[2] = r[3] = RECT_EMPTY_HI;
}

// Frame step, in this order.
void comp_commit_pending(ObjNode* first);
int32_t comp_window(WindowRec* w);       // g_quit, or -1
int32_t comp_present_gdi(WindowRec* w);  // g_quit
void comp_dirty_reset(ObjNode* first);

// The window is shown, has a root layer node with a visible record, and a canvas.
bool comp_window_drawable(const WindowRec* w);

// Dirty marking.
int comp_mark_dirty(ObjNode* node);                      // 0, or -1 without node or record
int comp_dirty_union_up(ObjNode* node, int64_t rect[4]);  // 0, or -1 when rect misses the image
void comp_dirty_merge(ObjAttr* attr);
// Folder marking: the visible children into the folder, then the folder's frame
// rectangle up to the root.
int cg_dirty_propagate(ObjNode* node);
int cg_dirty_children(ObjNode* group);

// The walker. clip: inclusive, in the node's own coordinates. window -1 or
// no_flatten 1 compose each folder into its own canvas.
int comp_tree(ObjNode* node, int32_t window, int is_child, int depth, int64_t offset_x, int64_t offset_y,
              const int64_t clip[4], int no_flatten);
// Recomposes a folder's subtree into its own canvas at once.
void cg_render_group(ObjNode* node);

// Transforms of a rectangle x0..x1, y0..y1 (inclusive) of src into dst from its (0, 0);
// strides src_width * 4 and dst_width * 4. dst may be src (same strides, x0 = y0 = 0).
void comp_apply_colour(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height,
                       uint32_t colour);
void comp_apply_tone(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     int32_t src_width, int32_t src_height, int32_t dst_width, int32_t dst_height, int32_t tone);
// g_mask_ramp for the layer's opacity, mask level and softness.
void comp_mask_ramp(const ObjAttr* attr);

// The visible part of one layer, as the jobs take it.
struct CompBlendRect {
    int32_t src_x, src_y;
    int32_t dst_x, dst_y;
    int32_t width, height;
};
// A region of a destination to clear to 0 before anything is drawn into it (no opaque
// layer hides it). It is not cleared at once: the first post into that destination
// clears it band by band on the workers, each band just before it blends the same rows.
struct CompClear {
    ObjAttr* dst;  // null: nothing (more) to clear
    int32_t left, top, right, bottom;  // inclusive, inside dst's image
};
// Plain and alpha layers drawn one after another into one destination are gathered and
// posted together: each band then draws all of them over its own rows, bottom to top,
// while those rows stay in the worker's cache. Whatever must see the layers drawn (a
// masked layer, a tone or colour transform, another destination, the end of a walk)
// posts what was gathered first with comp_batch_flush.
constexpr int COMP_BATCH_MAX = 32;
struct CompBatch {
    ObjAttr* dst;
    CompClear* clear;  // the clear pending in dst when the first layer came
    int count;
    JobBlendOp ops[COMP_BATCH_MAX];
};
// code: JOB_BLEND_PLAIN or JOB_BLEND_ALPHA. A rect that does not lie inside both images
// is dropped.
void comp_batch_add(CompBatch* batch, uint32_t code, ObjAttr* dst, ObjAttr* src, const CompBlendRect& r,
                    CompClear* clear);
void comp_batch_flush(CompBatch* batch);

// Starts a clear of rect (inclusive, clipped to dst's image); nothing when it misses.
void comp_clear_begin(CompClear* clear, ObjAttr* dst, const int64_t rect[4]);
// Clears what no post has cleared yet (no layer was drawn).
void comp_clear_finish(CompClear* clear);

// Post the blend jobs of the rect as row bands over the workers and wait; a pending
// clear of the same destination is done first, in the same bands. Nothing is posted
// when the rect does not lie inside both images.
void comp_job_mask(ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r, CompClear* clear = nullptr);
void comp_job_mask_alpha(ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r,
                         CompClear* clear = nullptr);

// (Re)creates a window's canvas record of width x height; 0, or 1 after reporting.
int comp_canvas_alloc(WindowRec* w, int32_t width, int32_t height);
void comp_canvas_free(WindowRec* w);

// Frame-hook forms: over the first child of g_layer_root.
void comp_commit_pending_all();
void comp_dirty_reset_all();
