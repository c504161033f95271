// Dirty rectangles: marking up the ancestors, the union into one record, the merge into
// the shown region, the reset after a frame, and the commit of pending changes.
#include <cstdint>

#include "core/tree.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "platform/arith.h"

namespace {

// Moves a rectangle from a layer's own coordinates into its parent's. The additions saturate, so
// an extreme script position pins at the limit instead of wrapping to the other side.
void translate(int64_t rect[4], const ObjAttr* a) {
    rect[0] = arith_add_sat(rect[0], a->x);
    rect[2] = arith_add_sat(rect[2], a->x);
    rect[1] = arith_add_sat(rect[1], a->y);
    rect[3] = arith_add_sat(rect[3], a->y);
}

// frame_rect keeps its old numbers; clearing frame_rect_set is what makes the next union overwrite
// them instead of growing them.
void reset_one(ObjAttr* a) {
    a->dirty_count_prev = a->dirty_count;
    a->dirty_count = 0;
    a->dirty = 0;
    a->frame_rect_set = 0;
    comp_rect_set_empty(a->acc_rect);
}

// A layer with a mask path but mask level 0 counts as not drawn, just like one with zero opacity.
bool leaf_is_drawn(const ObjAttr* a) {
    if (a->visible == 0 || a->opacity == 0 || a->kind != 0) return false;
    return !(a->mask_path && a->mask_path[0] && a->mask_level == 0);
}

}  // namespace

// Takes rect in node's own coordinates, edges inclusive, and clips it in place, so a caller
// climbing the tree carries only the part that survived each folder. A record without a positive
// size skips the clipping and takes rect as it is.
int comp_dirty_union_up(ObjNode* node, int64_t rect[4]) {
    ObjAttr* r = attr_of(node);
    if (!r) return -1;
    if (r->width > 0 && r->height > 0) {
        if (rect[0] >= r->width || rect[1] >= r->height || rect[2] < 0 || rect[3] < 0) {
            rect[0] = rect[1] = rect[2] = rect[3] = RECT_EMPTY_HI;
            return -1;
        }
        if (rect[0] < 0) rect[0] = 0;
        if (rect[1] < 0) rect[1] = 0;
        if (rect[2] > r->width - 1) rect[2] = r->width - 1;
        if (rect[3] > r->height - 1) rect[3] = r->height - 1;
    }
    r->dirty = 1;
    // The first union after a reset replaces the rectangle and raises dirty_count; later ones in
    // the same frame only widen it.
    if (r->dirty_count == 0 || r->frame_rect_set == 0) {
        for (int i = 0; i < 4; ++i) r->frame_rect[i] = rect[i];
        r->frame_rect_set = 1;
        r->dirty_count += 1;
    } else {
        if (rect[0] < r->frame_rect[0]) r->frame_rect[0] = rect[0];
        if (rect[1] < r->frame_rect[1]) r->frame_rect[1] = rect[1];
        if (rect[2] > r->frame_rect[2]) r->frame_rect[2] = rect[2];
        if (rect[3] > r->frame_rect[3]) r->frame_rect[3] = rect[3];
    }
    return 0;
}

// Starts from the whole layer and climbs, translating before each union because the rectangle is
// recorded in the parent. A layer 100 wide at x = 20 in a folder 80 wide gives 0..99, then
// 20..119, clipped to 20..79. The climb ends below g_layer_root, and a miss still returns 0.
int comp_mark_dirty(ObjNode* node) {
    const ObjAttr* a = attr_of(node);
    if (!a) return -1;
    int64_t rect[4] = {0, 0, int64_t(a->width) - 1, int64_t(a->height) - 1};
    while (node->parent && node->parent != g_layer_root) {
        const ObjAttr* own = attr_of(node);
        if (!own || !attr_of(node->parent)) break;
        translate(rect, own);
        // A rectangle that missed one folder misses all above it: stop rather than
        // translate the miss marker back into some ancestor's image.
        if (comp_dirty_union_up(node->parent, rect) != 0) break;
        node = node->parent;
    }
    return 0;
}

void comp_dirty_merge(ObjAttr* a) {
    if (!a) return;
    if (a->frame_rect[0] < a->acc_rect[0]) a->acc_rect[0] = a->frame_rect[0];
    if (a->frame_rect[1] < a->acc_rect[1]) a->acc_rect[1] = a->frame_rect[1];
    if (a->frame_rect[2] > a->acc_rect[2]) a->acc_rect[2] = a->frame_rect[2];
    if (a->frame_rect[3] > a->acc_rect[3]) a->acc_rect[3] = a->frame_rect[3];
    // A one-shot request: it overrides the union with the whole image and is cleared here.
    if (a->full_present) {
        a->full_present = 0;
        a->acc_rect[0] = a->acc_rect[1] = 0;
        a->acc_rect[2] = int64_t(a->width) - 1;
        a->acc_rect[3] = int64_t(a->height) - 1;
    }
}

int cg_dirty_children(ObjNode* group) {
    if (!group) return -1;
    for (ObjNode* c = group->first_child; c; c = c->next) {
        const ObjAttr* a = attr_of(c);
        if (!a) continue;
        // A nested folder gathers its leaves into its own record, in its own coordinates.
        if (c->is_group) {
            cg_dirty_children(c);
            continue;
        }
        if (!leaf_is_drawn(a)) continue;
        int64_t rect[4] = {a->x, a->y, arith_add_sat(a->x, int64_t(a->width) - 1),
                           arith_add_sat(a->y, int64_t(a->height) - 1)};
        comp_dirty_union_up(group, rect);
    }
    return 0;
}

int cg_dirty_propagate(ObjNode* node) {
    if (!attr_of(node)) return -1;
    cg_dirty_children(node);
    int64_t rect[4];
    // Copied because the union clips its argument in place and the climb then translates it.
    for (int i = 0; i < 4; ++i) rect[i] = attr_of(node)->frame_rect[i];
    while (node && node != g_layer_root) {
        ObjAttr* a = attr_of(node);
        if (!a) break;
        // The union comes before the translation, the reverse of comp_mark_dirty, since the
        // rectangle starts in this folder's own coordinates.
        if (comp_dirty_union_up(node, rect) != 0) break;
        translate(rect, a);
        node = node->parent;
    }
    return 0;
}

void comp_dirty_reset(ObjNode* first) {
    for (ObjNode* n = first; n; n = n->next) {
        if (!n->is_group) continue;
        if (ObjAttr* a = attr_of(n)) reset_one(a);
        comp_dirty_reset(n->first_child);
    }
}

void comp_dirty_reset_all() {
    if (g_layer_root) comp_dirty_reset(g_layer_root->first_child);
    // Window canvases are reset through the window list, as the walk above reaches only tree
    // nodes.
    for (WindowRec* w : g_windows)
        if (w && w->canvas) reset_one(w->canvas);
}

void comp_commit_pending(ObjNode* first) {
    for (ObjNode* n = first; n; n = n->next) {
        ObjAttr* a = attr_of(n);
        // Skipping a node without a record also skips everything below it.
        if (!a) continue;
        bool changed = false;
        if (a->pending_visible_set) {
            a->pending_visible_set = 0;
            // The request is consumed even when the value is unchanged, and then nothing is marked
            // dirty.
            if (a->pending_visible != a->visible) {
                a->visible = a->pending_visible;
                changed = true;
            }
        }
        if (a->pending_opacity_set) {
            a->pending_opacity_set = 0;
            if (a->pending_opacity != a->opacity) {
                a->opacity = a->pending_opacity;
                changed = true;
            }
        }
        if (changed) {
            g_gpu_redraw = 1;
            // A folder's change is marked through its drawn leaves. A single layer marks its full
            // rectangle even when it has just been hidden, so that the area it uncovers is
            // recomposed.
            if (n->is_group)
                cg_dirty_propagate(n);
            else
                comp_mark_dirty(n);
        }
        // Children commit after their folder, so the marking above judged them by their old
        // values; each child that changes then marks itself.
        if (n->is_group) comp_commit_pending(n->first_child);
    }
}

void comp_commit_pending_all() {
    if (g_layer_root) comp_commit_pending(g_layer_root->first_child);
}
