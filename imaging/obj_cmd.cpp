// The object commands: deleting a layer or a folder with everything below it, and
// reading one property of an object into a script variable.
#include <cstdint>
#include <cstdio>

#include "core/err.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/obj_free.h"
#include "imaging/cg.h"
#include "imaging/obj.h"
#include "platform/bytes.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/vars.h"

namespace {

enum : uint8_t { OBJ_P_NAME = 0, OBJ_P_NAME_NUM = 1 };

// Argument ids of the get command. OBJQ_N, OBJQ_PX and OBJQ_PY are inputs to other questions, and
// the tags can be either. The three OBJQ_WIN ids must stay consecutive, because window_pixel
// derives the pixel kind from their distance.
enum : uint8_t {
    OBJQ_NAME = 0,
    OBJQ_NAME_NUM = 1,
    OBJQ_EXISTS = 2,
    OBJQ_VISIBLE = 3,
    OBJQ_OPACITY = 4,
    OBJQ_X = 5,
    OBJQ_Y = 6,
    OBJQ_PRIORITY = 7,
    OBJQ_MASK_LEVEL = 9,
    OBJQ_MASK_PATH = 10,
    OBJQ_MASK_SOFT = 11,
    OBJQ_BLEND = 12,
    OBJQ_WIDTH = 13,
    OBJQ_HEIGHT = 14,
    OBJQ_ZOOM_X = 15,
    OBJQ_ZOOM_Y = 16,
    OBJQ_XFORM3 = 17,  // 17, 18, 19
    OBJQ_KIND = 20,
    OBJQ_WIN_RGB = 21,
    OBJQ_WIN_ALPHA = 22,
    OBJQ_WIN_ARGB = 23,
    OBJQ_RGB = 24,
    OBJQ_ALPHA_EDGE = 25,
    OBJQ_TAG1 = 26,
    OBJQ_TAG2 = 27,
    OBJQ_CHILD_BY_TAG = 28,
    OBJQ_CHILD_COUNT = 29,
    OBJQ_CHILD_NAME = 30,
    OBJQ_CHILD_IS_FOLDER = 31,
    OBJQ_N = 32,
    OBJQ_OUT = 33,
    OBJQ_PX = 34,
    OBJQ_PY = 35,
};

// The object the name and number arguments (ids 0 and 1 of both commands) name: the
// node, or null when it does not exist; false after a reported error.
bool find_object(ObjNode** out) {
    char joined[1024];
    char path[TREE_PATH_MAX];
    const bool numbered = arg_has(OBJ_P_NAME_NUM);
    const int n = numbered ? std::snprintf(joined, sizeof joined, "%s.%lld", arg_str(OBJ_P_NAME),
                                           static_cast<long long>(arg_int(OBJ_P_NAME_NUM)))
                           : std::snprintf(joined, sizeof joined, "%s", arg_str(OBJ_P_NAME));
    // snprintf returns the length the whole text needs, so 1024 or more means it was cut, and a
    // cut path could name another object.
    if (n < 0 || size_t(n) >= sizeof joined) {
        tree_report_too_long(arg_str(OBJ_P_NAME));
        return false;
    }
    const int8_t resolved = tree_resolve_path(path, joined, g_layer_cwd, 0);
    if (resolved < 0) return false;
    *out = tree_find(g_layer_root, path, resolved == 1 && !numbered ? 1 : 0);
    return true;
}

// The pixel at (x, y) of the record's own image as a 32-bit 0xAARRGGBB value, or false
// when the point is outside it or the record has no pixels to read.
bool own_pixel(const ObjAttr* a, int64_t x, int64_t y, uint32_t* out) {
    if (!a || !a->pixels) return false;
    if (x < 0 || y < 0 || x >= a->width || y >= a->height) return false;
    // Only where the buffer was made for the image.
    if (int64_t(a->width) * a->height > int64_t(a->alloc_width) * a->alloc_height) return false;
    *out = le_load32(a->pixels + (y * a->width + x) * 4);
    return true;
}

// For 0x80FF0000, kind 1 gives 0xFF0000, kind 2 gives 128 and any other kind gives -2130771968.
int64_t pixel_kind(uint32_t px, int kind) {
    if (kind == 1) return px & 0xFFFFFF;
    if (kind == 2) return px >> 24;
    return int32_t(px);
}

// An edge of the box of pixels whose alpha exceeds `threshold`, or -1 when none does.
int64_t alpha_edge(const ObjAttr* a, int64_t edge, int32_t threshold) {
    if (!a || !a->pixels || a->width <= 0 || a->height <= 0) return -1;
    // Rows are read a->width pixels apart, whatever alloc_width is, so total sizes are compared: a
    // 100 x 50 image passes with an 80 x 70 buffer.
    if (int64_t(a->width) * a->height > int64_t(a->alloc_width) * a->alloc_height) return -1;
    // Rows are visited downwards, so the first hit fixes top and each later one moves bottom,
    // while left and right need comparing. Hits at x 4, y 2 and x 1, y 6 give top 2, bottom 6,
    // left 1, right 4.
    int64_t top = -1, bottom = -1, left = -1, right = -1;
    for (int64_t y = 0; y < a->height; ++y) {
        const uint8_t* row = a->pixels + y * a->width * 4;
        for (int64_t x = 0; x < a->width; ++x) {
            if (int32_t(row[x * 4 + 3]) <= threshold) continue;
            if (top < 0) top = y;
            bottom = y;
            if (left < 0 || x < left) left = x;
            if (x > right) right = x;
        }
    }
    if (top < 0) return -1;
    switch (edge) {
    case 1: return top;
    case 2: return bottom;
    case 3: return left;
    case 4: return right;
    default: return 0;
    }
}

// A tag that was not passed is not compared, and when both are passed both must match. With
// neither, every child with attributes would match, so answer() returns before searching in that
// case.
bool tags_match(const ObjNode* child) {
    const ObjAttr* a = attr_of(child);
    if (!a) return false;
    if (arg_has(OBJQ_TAG1) && a->tag1 != arg_int(OBJQ_TAG1)) return false;
    if (arg_has(OBJQ_TAG2) && a->tag2 != arg_int(OBJQ_TAG2)) return false;
    return true;
}

// The child at position n counted from the last one (1 = the last), or null outside
// 1..child count.
ObjNode* child_from_last(const ObjNode* node, int64_t n) {
    if (n < 1 || n > node->child_count) return nullptr;
    return tree_child_at(node, node->child_count - n + 1);
}

// The returns fill this by position, so the order of the fields matters. The text is a borrowed
// pointer that obj_get_args uses before anything changes the object.
struct Answer {
    int64_t value = 0;
    const char* text = nullptr;  // set for a text result
    bool failed = false;         // an error was reported
};

Answer window_pixel(const ObjNode* node, uint8_t id) {
    const int64_t n = arg_int(id);
    // The question's own value is the window number, clamped to 0..3: 7 reads window 3.
    const WindowRec* w = wnd_record(int32_t(n < 0 ? 0 : n > 3 ? 3 : n));
    if (!w) return {-1};
    // Each coordinate falls back to the mouse position separately when it is not passed.
    const int64_t x = arg_has(OBJQ_PX) ? arg_int(OBJQ_PX) : w->mouse_x;
    const int64_t y = arg_has(OBJQ_PY) ? arg_int(OBJQ_PY) : w->mouse_y;
    if (x < 0 || y < 0 || x >= w->width || y >= w->height) return {-1};
    return {obj_pixel_at(node, x, y, id - OBJQ_WIN_RGB + 1)};
}

// The first question present in this order wins, so passing both OBJQ_X and OBJQ_WIDTH answers x.
// The caller has already ruled out a null node or payload.
Answer answer(ObjNode* node) {
    const ObjAttr* a = attr_of(node);
    const bool folder = node->is_group != 0;
    if (arg_has(OBJQ_EXISTS)) return {1};
    if (arg_has(OBJQ_VISIBLE)) return {a->visible};
    if (arg_has(OBJQ_OPACITY)) return {a->opacity};
    if (arg_has(OBJQ_MASK_LEVEL)) return {a->mask_level};
    if (arg_has(OBJQ_MASK_PATH)) return {0, a->mask_path ? a->mask_path : ""};
    if (arg_has(OBJQ_MASK_SOFT)) return {a->mask_soft};
    if (arg_has(OBJQ_X)) return {a->x};
    if (arg_has(OBJQ_Y)) return {a->y};
    if (arg_has(OBJQ_PRIORITY)) return {node->priority};
    if (arg_has(OBJQ_BLEND)) return {a->blend_mode};
    if (arg_has(OBJQ_WIDTH)) return {a->width};
    if (arg_has(OBJQ_HEIGHT)) return {a->height};
    if (arg_has(OBJQ_ZOOM_X)) return {a->zoom_x};
    if (arg_has(OBJQ_ZOOM_Y)) return {a->zoom_y};
    for (int k = 0; k < 3; ++k)
        if (arg_has(uint8_t(OBJQ_XFORM3 + k))) return {a->emote_xform[k]};
    if (arg_has(OBJQ_KIND)) return {a->kind};
    // This must come before the plain tag questions, since here the tags are the search filter.
    if (folder && arg_has(OBJQ_CHILD_BY_TAG)) {
        if (!arg_has(OBJQ_TAG1) && !arg_has(OBJQ_TAG2)) return {0};
        const int64_t count = node->child_count;
        // The search starts at position s itself, counted from the last child. With 5 children and
        // s = 2 it looks at tree positions 4, 3, 2, 1; a match at tree position 2 answers 4.
        int64_t s = arg_has(OBJQ_N) ? arg_int(OBJQ_N) : 1;
        if (s < 1) s = 1;
        for (int64_t k = s; k <= count; ++k)
            if (tags_match(tree_child_at(node, count - k + 1))) return {k};
        return {-1};
    }
    if (arg_has(OBJQ_TAG1)) return {a->tag1};
    if (arg_has(OBJQ_TAG2)) return {a->tag2};
    if (folder && arg_has(OBJQ_CHILD_COUNT)) return {node->child_count};
    // A position outside the child list falls through to the questions below, and to 0 if none is
    // present.
    if (folder && arg_has(OBJQ_CHILD_NAME))
        if (const ObjNode* c = child_from_last(node, arg_int(OBJQ_N))) return {0, c->name ? c->name : ""};
    if (folder && arg_has(OBJQ_CHILD_IS_FOLDER))
        if (const ObjNode* c = child_from_last(node, arg_int(OBJQ_N))) return {c->is_group ? 1 : 0};
    for (uint8_t id : {OBJQ_WIN_RGB, OBJQ_WIN_ALPHA, OBJQ_WIN_ARGB})
        if (arg_has(id)) return window_pixel(node, id);
    if (arg_has(OBJQ_RGB)) {
        // Unlike the window questions, this one has no mouse fallback, and its point is in the
        // image's own coordinates.
        if (!arg_has(OBJQ_PX) || !arg_has(OBJQ_PY)) {
            err_report_fmt(OBJ_ERR_NO_POINT, 1, vm_cmd_name(SLOT_OBJ_GET), vm_arg_name(SLOT_OBJ_GET, OBJQ_RGB));
            return {0, nullptr, true};
        }
        uint32_t px = 0;
        if (!own_pixel(a, arg_int(OBJQ_PX), arg_int(OBJQ_PY), &px)) return {-1};
        return {px & 0xFFFFFF};
    }
    // Here OBJQ_PX carries the edge number (1 to 4) and OBJQ_PY the alpha threshold.
    if (arg_has(OBJQ_ALPHA_EDGE)) return {alpha_edge(a, arg_int(OBJQ_PX), int32_t(arg_int(OBJQ_PY)))};
    return {0};
}

}  // namespace

int64_t obj_pixel_at(const ObjNode* node, int64_t x, int64_t y, int kind) {
    const ObjAttr* a = attr_of(node);
    if (!a) return -1;
    // The node's place: its position and its named ancestors' summed (wrapping like the
    // compositor's sums of any 64-bit positions).
    uint64_t ox = 0, oy = 0;
    // The sum stops at the first nameless ancestor. A node at (10, 5) in a named folder at (100,
    // 50) maps point (115, 60) to its pixel (5, 5).
    for (const ObjNode* n = node; n && n->name; n = n->parent)
        if (const ObjAttr* p = attr_of(n)) {
            ox += uint64_t(p->x);
            oy += uint64_t(p->y);
        }
    uint32_t px = 0;
    if (!own_pixel(a, int64_t(uint64_t(x) - ox), int64_t(uint64_t(y) - oy), &px)) return -1;
    return pixel_kind(px, kind);
}

int32_t cmd_obj_delete() {
    if (arg_fetch(SLOT_OBJ_DELETE) != 0) return -1;
    return obj_delete_args();
}

int32_t cmd_obj_get() {
    if (arg_fetch(SLOT_OBJ_GET) != 0) return -1;
    return obj_get_args();
}

int32_t obj_delete_args() {
    ObjNode* node = nullptr;
    if (!find_object(&node)) return -1;
    if (!node || !node->payload) return 0;
    // Marked while the node still exists; the calls below delete it.
    comp_mark_dirty(node);
    if (node->is_group)
        obj_delete_tree(node);
    else
        obj_free(node);
    return 0;
}

int32_t obj_get_args() {
    ObjNode* node = nullptr;
    if (!find_object(&node)) return -1;
    const ArgVar out = arg_var(OBJQ_OUT);
    // An index beyond 32 bits counts as no output, because narrowing would turn 4294967296 into
    // element 0.
    const bool has_out = arg_has(OBJQ_OUT) && out.index >= INT32_MIN && out.index <= INT32_MAX;
    const int32_t element = int32_t(out.index);
    if (!node || !node->payload) {
        // A missing object is no error: the output element is cleared according to its variable's
        // type, which is also how OBJQ_EXISTS comes to give 0.
        const ScriptVar* v = has_out ? var_at(out.id) : nullptr;
        if (!v || element < 0 || element >= v->count) return 0;
        if (v->type == VAR_INT) var_set_int(out.id, element, 0);
        else if (v->type == VAR_REAL) var_set_fp(out.id, element, 0.0);
        else if (v->type == VAR_STR) var_set_string(out.id, element, "");
        return 0;
    }
    // Evaluated even without an output variable, so a missing point is still reported.
    const Answer a = answer(node);
    if (a.failed) return -1;
    if (!has_out) return 0;
    if (a.text)
        var_set_string(out.id, element, a.text);
    else
        var_set_int(out.id, element, a.value);
    return 0;
}
