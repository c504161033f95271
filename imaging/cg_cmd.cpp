// The layer command: finds or creates the layer, loads its image, and sets one record
// field per present argument, marking what changes dirty.
#include <cstdio>
#include <cstring>

#include "core/cfg.h"
#include "core/err.h"
#include "core/quit.h"
#include "core/tree.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/obj_free.h"
#include "imaging/cg.h"
#include "platform/arith.h"
#include "script/args.h"
#include "script/sched.h"


namespace {

// Room for the layer's name with its number, before path resolution. A longer name is refused by
// join_number, not cut.
constexpr size_t k_path_buf = 1024;


// A name with "." and its number appended, bounded: false (after a report) when it
// does not fit.
bool join_number(char* out, size_t cap, const char* name, bool with_number, int64_t number) {
    int n = with_number ? std::snprintf(out, cap, "%s.%lld", name, static_cast<long long>(number))
                        : std::snprintf(out, cap, "%s", name);
    // snprintf returns the length the whole text needs, even when it wrote less. With cap 1024 a
    // text of 1023 characters fits beside its terminator, while 1024 is refused.
    if (n < 0 || size_t(n) >= cap) {
        tree_report_too_long(name);
        return false;
    }
    return true;
}

// Folders and leaves are invalidated by different calls, so code here that may hold either kind
// goes through this helper. A null node is ignored.
void mark(ObjNode* node) {
    if (!node) return;
    if (node->is_group)
        cg_dirty_propagate(node);
    else
        comp_mark_dirty(node);
}

// The fields set in the last step, in order: each counts a change when it differs.
struct Field {
    uint8_t id;
    CgFieldRule rule;
    // Both accessors carry the value as int64_t whatever the field's own width. The setter may
    // narrow it, which is why apply_field reads the field back.
    int64_t (*get)(const ObjAttr*);
    void (*set)(ObjAttr*, int64_t);
};
constexpr CgFieldRule k_unbounded = {CG_RULE_UNBOUNDED, 0, 0};
// The upper bound 256 does not fit a byte, so the fields under this rule are stored as int16_t or
// int32_t.
constexpr CgFieldRule k_0_256 = {CG_RULE_CLAMPED, 0, 256};
constexpr CgFieldRule k_colour = {CG_RULE_CLAMPED, 0, 0x1000000};
constexpr CgFieldRule k_direct = {CG_RULE_DIRECT, 0, 0};
constexpr CgFieldRule k_0_1 = {CG_RULE_CLAMPED, 0, 1};

// Rotations are floats: truncated toward zero for the operator, stored back as floats.
template <int I>
int64_t rot_get(const ObjAttr* a) {
    return arith_f2i(double(a->rot[I]));
}
template <int I>
void rot_set(ObjAttr* a, int64_t v) {
    // The fraction is lost once an operator has run: a rotation of 12.7 reads as 12, and adding 5
    // stores 17.0.
    a->rot[I] = float(v);
}
template <int I>
int64_t xf_get(const ObjAttr* a) {
    return a->emote_xform[I];
}
template <int I>
void xf_set(ObjAttr* a, int64_t v) {
    a->emote_xform[I] = v;
}

// Entries are applied from top to bottom. A new field needs a getter and setter for the same
// member, and its rule must keep values within what the setter's cast can hold.
const Field k_late_fields[] = {
    {CG_P_ZOOM_X, k_unbounded, [](const ObjAttr* a) { return a->zoom_x; }, [](ObjAttr* a, int64_t v) { a->zoom_x = v; }},
    {CG_P_ZOOM_Y, k_unbounded, [](const ObjAttr* a) { return a->zoom_y; }, [](ObjAttr* a, int64_t v) { a->zoom_y = v; }},
    {CG_P_ROT + 0, k_unbounded, rot_get<0>, rot_set<0>},
    {CG_P_ROT + 1, k_unbounded, rot_get<1>, rot_set<1>},
    {CG_P_ROT + 2, k_unbounded, rot_get<2>, rot_set<2>},
    {CG_P_ORIGIN_X, k_unbounded, [](const ObjAttr* a) { return a->origin_x; },
     [](ObjAttr* a, int64_t v) { a->origin_x = v; }},
    {CG_P_ORIGIN_Y, k_unbounded, [](const ObjAttr* a) { return a->origin_y; },
     [](ObjAttr* a, int64_t v) { a->origin_y = v; }},
    {CG_P_XFORM3 + 0, k_unbounded, xf_get<0>, xf_set<0>},
    {CG_P_XFORM3 + 1, k_unbounded, xf_get<1>, xf_set<1>},
    {CG_P_XFORM3 + 2, k_unbounded, xf_get<2>, xf_set<2>},
    {CG_P_TONE2, k_0_256, [](const ObjAttr* a) { return int64_t(a->tone2); },
     [](ObjAttr* a, int64_t v) { a->tone2 = int32_t(v); }},
    {CG_P_COLOUR2, k_colour, [](const ObjAttr* a) { return int64_t(a->colour2); },
     [](ObjAttr* a, int64_t v) { a->colour2 = uint32_t(v); }},
    {CG_P_EXTRA_OPTION, k_direct, [](const ObjAttr* a) { return int64_t(a->extra_option); },
     [](ObjAttr* a, int64_t v) { a->extra_option = uint8_t(v); }},
};
// Kept apart from the table above because the second path is copied between the two loops in
// cg_apply_args.
const Field k_late_fields_after_path[] = {
    {CG_P_FADE, k_0_256, [](const ObjAttr* a) { return int64_t(a->fade); },
     [](ObjAttr* a, int64_t v) { a->fade = int16_t(v); }},
    {CG_P_KEEP_BUFFER, k_0_1, [](const ObjAttr* a) { return int64_t(a->keep_buffer); },
     [](ObjAttr* a, int64_t v) { a->keep_buffer = uint8_t(v); }},
};

// Applies a field's argument; true when the stored value changed.
bool apply_field(ObjAttr* a, const Field& f) {
    if (!arg_has(f.id)) return false;
    const int64_t before = f.get(a);
    f.set(a, cg_apply_rule(f.rule, arg_op(f.id), before, arg_int(f.id)));
    // The stored value is compared, not the computed one. For extra_option, 300 is stored as 44,
    // so a field that already held 44 reports no change.
    return f.get(a) != before;
}

// x / x100 (or y / y100): the pair is kept in step; the old area is marked first
// unless the Direct3D frame is drawn from the new position only.
bool apply_position(ObjNode* node, uint8_t id, bool hundredths, int64_t* whole, int64_t* fine) {
    if (!arg_has(id)) return false;
    int64_t* field = hundredths ? fine : whole;
    // The operator works in the unit of the argument: hundredths for x100 and y100, whole pixels
    // for x and y.
    const int64_t v = arg_apply_op(arg_op(id), *field, arg_int(id));
    // Returning here also protects the fraction: with x 2 and x100 250, an x argument that yields
    // 2 again leaves x100 at 250 and not 200.
    if (v == *field) return false;
    if (!g_gpu_active && !g_gpu_present) mark(node);
    *field = v;
    if (hundredths)
        *whole = v / 100;  // truncates toward zero: -250 gives -2
    else
        *fine = arith_mul(v, 100);
    return true;
}

// The create-or-find part: the node and its record, or null (result in *out).
ObjNode* find_or_create(const char* path, bool folder, int64_t priority, int64_t width, int64_t height,
                        int32_t* out) {
    *out = -1;
    ObjNode* node = tree_find(g_layer_root, path, folder ? 1 : 0);
    if (node) return node;
    if (!folder) {
        // A missing leaf is made only when an image source is given. Without one,
        // g_cmd_option_table[1] decides between an error and a quiet result of 0.
        if (!arg_has(CG_P_FILE) && !arg_has(CG_P_SHARE)) {
            if (g_cmd_option_table[1]) {
                err_report_fmt(CG_ERR_NO_LAYER, 1, vm_cmd_name(SLOT_CG), path);
                return nullptr;
            }
            *out = 0;
            return nullptr;
        }
        // -1 means that neither a number in the name nor a priority argument supplied a value, and
        // a new leaf has no default.
        if (priority == -1) {
            err_report_fmt(CG_ERR_NO_PRIORITY, 1, vm_cmd_name(SLOT_CG));
            return nullptr;
        }
        ObjAttr* shared = nullptr;
        // When both a file and a share are given the file wins: shared stays null and the node
        // gets a record of its own.
        if (!arg_has(CG_P_FILE)) {
            // The shared record is found before the node is made, so a refusal never
            // leaves a leaf without its record.
            char share[TREE_PATH_MAX];
            int8_t r = tree_resolve_path(share, arg_str(CG_P_SHARE), g_layer_cwd, 0);
            if (r < 0) return nullptr;
            ObjNode* src = arg_str(CG_P_SHARE)[0] ? tree_find(g_layer_root, share, 0) : nullptr;
            shared = attr_of(src);
            if (!shared) {
                err_report_fmt(ERR_PATH_NOT_FOUND, 1, vm_cmd_name(SLOT_CG), arg_str(CG_P_SHARE)[0] ? share : "");
                return nullptr;
            }
        }
        node = tree_create(g_layer_root, path, priority, 0);
        if (!node) return nullptr;
        if (shared) {
            tree_share_attr(node, shared);
        } else if (!tree_attach_attr(node)) {
            tree_free_node(node);  // already taken out of the tree
            return nullptr;
        }
        return node;
    }
    if (arg_has(CG_P_FILE) || arg_has(CG_P_SHARE)) {
        err_report_fmt(CG_ERR_FOLDER_FILE, 1, vm_cmd_name(SLOT_CG));
        return nullptr;
    }
    // Sizes that were not given arrive as -1, so a new folder without both sizes ends quietly with
    // 0. A size of 0 passes and makes a folder with an empty canvas.
    if (width < 0 || height < 0 || priority == -1) {
        *out = 0;
        return nullptr;
    }
    // Limited before the narrowing cast: a width of 4294967297 would otherwise wrap to 1 and pass
    // the size check as a tiny canvas.
    if (!cg_create_blank(path, int32_t(width > INT32_MAX ? INT32_MAX : width),
                         int32_t(height > INT32_MAX ? INT32_MAX : height), priority))
        return nullptr;
    // cg_create_blank hands back the record, so the node it made is looked up again by its path.
    return tree_find(g_layer_root, path, 1);
}

}  // namespace

int64_t cg_apply_rule(const CgFieldRule& r, int operation, int64_t current, int64_t value) {
    switch (r.rule) {
        case CG_RULE_CLAMPED: return arg_apply_op_clamped(operation, current, value, r.min, r.max);
        case CG_RULE_FLOOR: return arg_apply_op_floor(operation, current, value, r.min);
        case CG_RULE_DIRECT: return value;
        default: return arg_apply_op(operation, current, value);
    }
}

int32_t cmd_cg() {
    if (arg_fetch(SLOT_CG) != 0) return -1;
    return cg_apply_args();
}

// Steps run in a fixed order: find or create, load, alpha, single fields, size, then textures and
// the late fields. An error return undoes nothing: fields set before it keep their new values, and
// the closing mark is skipped.
int32_t cg_apply_args() {
    char scratch[k_path_buf];
    char path[TREE_PATH_MAX];
    int64_t priority = -1;
    const bool numbered = arg_has(CG_P_NAME_NUM);
    if (!join_number(scratch, sizeof scratch, arg_str(CG_P_NAME), numbered, arg_int(CG_P_NAME_NUM))) return -1;
    // The number doubles as the default priority: name bg with number 3 gives the path part bg.3
    // and priority 3, unless a priority argument replaces it below.
    if (numbered) priority = arg_int(CG_P_NAME_NUM);
    const int8_t resolved = tree_resolve_path(path, scratch, g_layer_cwd, 0);
    if (resolved < 0) return -1;
    // A numbered name is handled as a leaf even when the path resolves as a folder.
    const bool folder = resolved == 1 && !numbered;
    const int64_t width = arg_has(CG_P_WIDTH) ? arg_int(CG_P_WIDTH) : -1;
    const int64_t height = arg_has(CG_P_HEIGHT) ? arg_int(CG_P_HEIGHT) : -1;
    bool changed = false;

    // Looked up before any creation because the priority operator needs the current value. A layer
    // that does not exist yet counts from 1.
    ObjNode* node = tree_find(g_layer_root, path, folder ? 1 : 0);
    if (arg_has(CG_P_PRIORITY)) {
        priority = arg_apply_op_floor(arg_op(CG_P_PRIORITY), node ? node->priority : 1, arg_int(CG_P_PRIORITY), 1);
        if (node && node->parent) {
            tree_set_priority(node, priority);
            changed = true;  // even when the value is the same
        }
    }
    if (!node) {
        int32_t out;
        node = find_or_create(path, folder, priority, width, height, &out);
        if (!node) return out;
    }
    ObjAttr* a = attr_of(node);
    if (!a) return -1;

    if (arg_has(CG_P_FILE)) {
        // find_or_create refuses this only for new folders; an existing one is caught here.
        if (folder) {
            err_report_fmt(CG_ERR_FOLDER_FILE, 1, vm_cmd_name(SLOT_CG));
            return -1;
        }
        // Marked before loading, while the record still has its old size. The mark at the end
        // covers the new image.
        comp_mark_dirty(node);
        if (cg_load_or_empty(a, arg_str(CG_P_FILE)) != 0) {
            // A failed load stops the whole run, not just this command. A missing file does not
            // count, since cg_load_file turns it into the empty image and returns 0.
            g_quit.store(1);
            return -1;
        }
        changed = true;
    }
    if (arg_has(CG_P_ALPHA_FROM) && arg_str(CG_P_ALPHA_FROM)[0]) {
        char src_path[TREE_PATH_MAX];
        if (tree_resolve_path(src_path, arg_str(CG_P_ALPHA_FROM), g_layer_cwd, 0) < 0) return -1;
        if (ObjAttr* src = attr_of(tree_find(g_layer_root, src_path, 0))) {
            // Runs after the load, so the alpha goes into the new image. Differing sizes stop the
            // run, while a source without pixels (-1) is passed over.
            if (cg_alpha_from(a, src) == 1) {
                err_msgbox("", "レイヤ画像とマスクレイヤ画像のサイズが異なります。");
                g_quit.store(1);
                return -1;
            }
        }
    }
    if (arg_has(CG_P_MASK_PATH) && a->mask_path) {
        char mask[ATTR_PATH_BUF];
        // Built in a local buffer first, so a name that is too long leaves the stored mask path
        // untouched.
        if (!join_number(mask, sizeof mask, arg_str(CG_P_MASK_PATH), arg_has(CG_P_MASK_NUM), arg_int(CG_P_MASK_NUM))) return -1;
        std::memcpy(a->mask_path, mask, std::strlen(mask) + 1);
    }
    if (arg_has(CG_P_VISIBLE) && uint8_t(arg_int(CG_P_VISIBLE)) != a->visible) {
        // This mark is made with the old visibility and the closing one with the new, so both
        // states are covered.
        mark(node);
        a->visible = uint8_t(arg_int(CG_P_VISIBLE));
        changed = true;
    }
    if (arg_has(CG_P_OPACITY)) {
        const int64_t v = cg_apply_rule(k_0_256, arg_op(CG_P_OPACITY), a->opacity, arg_int(CG_P_OPACITY));
        if (v != a->opacity) {
            mark(node);
            a->opacity = int16_t(v);
            changed = true;
        }
    }
    // Whole pixels come before hundredths, so with both given the second builds on the first: x
    // set to 3 makes x100 300, and adding 50 through x100 then gives 350 with x still 3.
    changed |= apply_position(node, CG_P_X, false, &a->x, &a->x100);
    changed |= apply_position(node, CG_P_X100, true, &a->x, &a->x100);
    changed |= apply_position(node, CG_P_Y, false, &a->y, &a->y100);
    changed |= apply_position(node, CG_P_Y100, true, &a->y, &a->y100);
    if (arg_has(CG_P_COLOUR)) {
        const int64_t v = cg_apply_rule(k_colour, arg_op(CG_P_COLOUR), a->colour, arg_int(CG_P_COLOUR));
        changed |= v != int64_t(a->colour);
        a->colour = uint32_t(v);
    }
    if (arg_has(CG_P_TONE)) {
        const int64_t v = cg_apply_rule(k_0_256, arg_op(CG_P_TONE), a->tone, arg_int(CG_P_TONE));
        changed |= v != a->tone;
        a->tone = int32_t(v);
    }
    if (arg_has(CG_P_WIDTH) || arg_has(CG_P_HEIGHT)) {
        if (folder) {
            // A folder may change one side alone; the side not given keeps its current size.
            if (cg_folder_resize(node, arg_has(CG_P_WIDTH) ? width : a->width, arg_has(CG_P_HEIGHT) ? height : a->height) != 0)
                return -1;
        } else if (arg_has(CG_P_FILE)) {
            // A leaf is cropped or padded only in the command that loads its file, and needs both
            // sizes, as an absent one is still -1 here.
            if (!arg_has(CG_P_WIDTH) || !arg_has(CG_P_HEIGHT)) {
                err_report_fmt(CG_ERR_CROP_SIZE, 1, vm_cmd_name(SLOT_CG));
                return -1;
            }
            // Marked on both sides of the crop because the area the layer covers changes with its
            // size.
            mark(node);
            if (cg_crop_pad(a, width, height) != 0) return -1;
            mark(node);
        }
        changed = true;
    }
    if (arg_has(CG_P_MASK_LEVEL)) {
        const int64_t v = cg_apply_rule(k_0_256, arg_op(CG_P_MASK_LEVEL), a->mask_level, arg_int(CG_P_MASK_LEVEL));
        changed |= v != a->mask_level;
        a->mask_level = int16_t(v);
    }
    if (arg_has(CG_P_MASK_SOFT)) {
        changed |= arg_int(CG_P_MASK_SOFT) != a->mask_soft;
        a->mask_soft = int16_t(arg_int(CG_P_MASK_SOFT));
    }
    if (arg_has(CG_P_BLEND)) {
        changed |= arg_int(CG_P_BLEND) != a->blend_mode;
        a->blend_mode = uint8_t(arg_int(CG_P_BLEND));
    }
    // A texture layer is cut into tiles on the drawing device at once.
    if (arg_has(CG_P_TEX) && arg_int(CG_P_TEX) == 1 && g_gpu_draw) {
        if (a->kind == 0) a->kind = 1;
        // The option argument counts from 1: 1 becomes 0, which is also the value when it is
        // absent.
        const uint8_t option = uint8_t(arg_has(CG_P_TEX_OPTION) ? arg_int(CG_P_TEX_OPTION) - 1 : 0);
        if (d3d_tex_update(a, option, 512, 256) != 0) return -1;
        changed = true;
    }
    if (arg_has(CG_P_FRAME_TARGET)) {
        if (arg_int(CG_P_FRAME_TARGET) == 1) d3d_capture_layer_set(node);
        // A 0 clears the capture layer whichever layer this command names. Values other than 0 and
        // 1 leave it alone.
        if (arg_int(CG_P_FRAME_TARGET) == 0) d3d_capture_layer_set(nullptr);
    }
    // The |= matters: it calls apply_field for every entry, whereas a short-circuiting || would
    // stop applying fields after the first change.
    for (const Field& f : k_late_fields) changed |= apply_field(a, f);
    if (arg_has(CG_P_SECOND_PATH) && a->second_path) {
        // Unlike the mask path, a text that is too long is cut to fit, and the copy counts as a
        // change even when the text is the same.
        std::snprintf(a->second_path, ATTR_PATH_BUF, "%s", arg_str(CG_P_SECOND_PATH));
        changed = true;
    }
    for (const Field& f : k_late_fields_after_path) changed |= apply_field(a, f);
    if (arg_has(CG_P_GPU_FRAME) && g_gpu_draw) {
        // Drawn after the fields above are set, so the frame is rendered with their new values.
        d3d_render_frame();
        changed = true;
    }
    // The tags do not touch changed, so a command that sets only tags requests no redraw.
    if (arg_has(CG_P_TAG1)) a->tag1 = arg_apply_op(arg_op(CG_P_TAG1), a->tag1, arg_int(CG_P_TAG1));
    if (arg_has(CG_P_TAG2)) a->tag2 = arg_apply_op(arg_op(CG_P_TAG2), a->tag2, arg_int(CG_P_TAG2));
    if (changed) {
        comp_gpu_redraw_request();
        // One closing mark serves all the steps above, including colour, tone and blend, which set
        // changed without marking anything themselves.
        mark(node);
    }
    return 0;
}
