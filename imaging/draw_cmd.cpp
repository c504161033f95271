// The drawing command: resolves its objects, evaluates its two raw values, works out
// the rectangle, and runs the first operation present in one fixed order (the font slot
// and text operations let testing go on to the blits, copies, swaps and captures).
#include <algorithm>
#include <cstdio>

#include "core/err.h"
#include "core/sjis.h"
#include "core/tree.h"
#include "graphics/comp.h"
#include "imaging/draw.h"
#include "imaging/font.h"
#include "imaging/glyph.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/expr.h"
#include "script/sched.h"

namespace {

int no_resize(ObjNode*, ObjNode*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, uint8_t, int32_t) {
    return 0;
}
int no_rotate(ObjNode*, ObjNode*, int64_t, uint8_t, int32_t) { return 0; }
int no_rotate_smooth(ObjNode*, ObjNode*, int64_t, uint8_t) { return 0; }
int no_effect(int32_t, ObjNode*, ObjNode*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, uint8_t, uint8_t) {
    return 0;
}
int no_pair(ObjNode*, ObjNode*) { return 0; }

}  // namespace

const DrawOps g_draw_ops_defaults = {no_resize, no_rotate, no_rotate_smooth, no_effect, no_pair, no_pair};
DrawOps g_draw_ops = g_draw_ops_defaults;

namespace {

constexpr size_t k_path_buf = 1024;
constexpr uint32_t k_no_check = 0xFFFFFFFFu;

const char* cmd_name() { return vm_cmd_name(SLOT_DRAW); }
const char* arg_name(uint8_t id) { return vm_arg_name(SLOT_DRAW, id); }

enum class Op : uint8_t {
    Resize,
    Rotate,
    RotateSmooth,
    Effect,
    FontSlot,
    Text,
    Blit,
    BlitDst,
    Crossfade,
    Nothing,
    DiffChanged,
    DiffSame,
    Trim,
    Canvas,
    Swap,
    Paste,
    Capture,
};

// One operation parameter, in the order the command tests them.
struct OpRow {
    uint8_t id;
    Op op;
    int32_t mode;       // resize mode base, rotate variant base, effect mode, swap mode
    uint32_t max;       // the value's range 0..max, or k_no_check
    uint32_t rect_err;  // refused with a rectangle parameter (0: allowed)
    uint32_t dst_err;   // refused without a destination (0: allowed)
    uint8_t fill_kind;
    bool continues;
};

constexpr OpRow k_ops[] = {
    {DRAW_OP_RESIZE_NEAREST, Op::Resize, 10, k_no_check, 0, 0, 0, false},
    {DRAW_OP_RESIZE_LINEAR, Op::Resize, 20, k_no_check, 0, 0, 0, false},
    {DRAW_OP_RESIZE_BICUBIC, Op::Resize, 30, k_no_check, 0, 0, 0, false},
    {DRAW_OP_RESIZE_SUPERSAMPLE, Op::Resize, 40, k_no_check, 0, 0, 0, false},
    {DRAW_OP_RESIZE_LANCZOS, Op::Resize, 50, k_no_check, 0, 0, 0, false},
    {DRAW_OP_ROTATE, Op::Rotate, 10, k_no_check, DRAW_ERR_ROTATE_RECT, 0, 0, false},
    {DRAW_OP_ROTATE_SMOOTH, Op::RotateSmooth, 0, k_no_check, DRAW_ERR_ROTATE_RECT, 0, 0, false},
    {DRAW_OP_TONE, Op::Effect, CG_FX_TONE, 256, 0, 0, 0, false},
    {DRAW_OP_COLOUR, Op::Effect, CG_FX_COLOUR, 0xFFFFFF, 0, 0, 0, false},
    {DRAW_OP_SEPIA, Op::Effect, CG_FX_SEPIA, 0xFFFFFF, 0, 0, 0, false},
    {DRAW_OP_BRIGHTNESS, Op::Effect, CG_FX_BRIGHTNESS, 256, 0, 0, 0, false},
    {DRAW_OP_THRESHOLD, Op::Effect, CG_FX_THRESHOLD, 256, 0, 0, 0, false},
    {DRAW_OP_FLIP, Op::Effect, CG_FX_FLIP, 1, 0, 0, 0, false},
    {DRAW_OP_MIRROR, Op::Effect, CG_FX_MIRROR, 1, 0, 0, 0, false},
    {DRAW_OP_MOSAIC, Op::Effect, CG_FX_MOSAIC, 256, DRAW_ERR_MOSAIC_RECT, 0, 0, false},
    {DRAW_OP_BLUR, Op::Effect, CG_FX_BLUR, 256, 0, 0, 0, false},
    {DRAW_OP_BOX_BLUR_H, Op::Effect, CG_FX_BOX_BLUR_H, 256, 0, 0, 0, false},
    {DRAW_OP_BOX_BLUR_V, Op::Effect, CG_FX_BOX_BLUR_V, 256, 0, 0, 0, false},
    {DRAW_OP_BOX_BLUR, Op::Effect, CG_FX_BOX_BLUR, 256, 0, 0, 0, false},
    {DRAW_OP_BLUR_SHADOW, Op::Effect, CG_FX_BLUR_SHADOW, 256, 0, 0, 0, false},
    {DRAW_OP_BOX_BLUR_SHADOW, Op::Effect, CG_FX_BOX_BLUR_SHADOW, 256, 0, 0, 0, false},
    {DRAW_OP_SCATTER, Op::Effect, CG_FX_SCATTER, 256, DRAW_ERR_SCATTER_RECT, 0, 0, false},
    {DRAW_OP_WAVE_H, Op::Effect, CG_FX_WAVE_H, k_no_check, 0, 0, 0, false},
    {DRAW_OP_WAVE_V, Op::Effect, CG_FX_WAVE_V, k_no_check, 0, 0, 0, false},
    {DRAW_OP_WAVE_HV, Op::Effect, CG_FX_WAVE_HV, k_no_check, 0, 0, 0, false},
    {DRAW_OP_SWIRL, Op::Effect, CG_FX_SWIRL, k_no_check, 0, 0, 0, false},
    {DRAW_OP_NEGATIVE, Op::Effect, CG_FX_NEGATIVE, 1, 0, 0, 0, false},
    {DRAW_OP_FILL_RGB, Op::Effect, CG_FX_FILL, k_no_check, 0, 0, 1, false},
    {DRAW_OP_FILL_ALPHA, Op::Effect, CG_FX_FILL + 1, k_no_check, 0, 0, 2, false},
    {DRAW_OP_FILL_ARGB, Op::Effect, CG_FX_FILL + 2, k_no_check, 0, 0, 3, false},
    {DRAW_OP_ALPHA_RAMP, Op::Effect, CG_FX_ALPHA_RAMP, k_no_check, 0, 0, 0, false},
    {DRAW_P_FONT_SLOT, Op::FontSlot, 0, k_no_check, 0, 0, 0, true},
    {DRAW_OP_TEXT, Op::Text, 0, k_no_check, 0, 0, 0, true},
    {DRAW_OP_BLIT, Op::Blit, 0, k_no_check, 0, DRAW_ERR_BLIT_DST, 0, false},
    {DRAW_OP_BLIT_DST, Op::BlitDst, 0, k_no_check, 0, DRAW_ERR_BLIT_DST, 0, false},
    {DRAW_OP_CROSSFADE, Op::Crossfade, 0, k_no_check, 0, DRAW_ERR_BLIT_DST, 0, false},
    {DRAW_OP_NONE37, Op::Nothing, 0, k_no_check, 0, DRAW_ERR_BLIT_DST, 0, false},
    {DRAW_OP_DIFF_CHANGED, Op::DiffChanged, 0, k_no_check, 0, DRAW_ERR_BLIT_DST, 0, false},
    {DRAW_OP_DIFF_SAME, Op::DiffSame, 0, k_no_check, 0, DRAW_ERR_BLIT_DST, 0, false},
    {DRAW_OP_TRIM, Op::Trim, 0, 15, 0, 0, 0, false},
    {DRAW_OP_CANVAS, Op::Canvas, 0, k_no_check, 0, 0, 0, false},
    {DRAW_OP_COPY_ALL, Op::Effect, CG_FX_COPY_ALL, k_no_check, 0, DRAW_ERR_COPY_DST, 0, false},
    {DRAW_OP_COPY, Op::Effect, CG_FX_COPY, k_no_check, 0, DRAW_ERR_COPY_DST, 0, false},
    {DRAW_OP_SWAP, Op::Swap, 1, k_no_check, DRAW_ERR_SWAP_RECT, DRAW_ERR_SWAP_DST, 0, false},
    {DRAW_OP_SWAP_ALL, Op::Swap, 2, k_no_check, DRAW_ERR_SWAP_RECT, DRAW_ERR_SWAP_DST, 0, false},
    {DRAW_OP_PASTE_SPRITE, Op::Paste, 0, k_no_check, 0, 0, 0, false},
    {DRAW_OP_CAPTURE, Op::Capture, 0, k_no_check, 0, 0, 0, false},
};

// Everything one run of the command works with.
struct Draw {
    ObjNode* src;
    ObjNode* obj[3];  // destination, second and third object (null when none)
    uint8_t extra;    // objects given after the source: 0 none, 1 destination, 2, 3
    int64_t value, value2;
    int64_t x1, y1, x2, y2;      // pixels, clamped unless the operation takes them as given
    int64_t given_x1, given_y1;  // pixels as given (0 when absent)
    int64_t h_x1, h_y1, h_x2, h_y2, h_width, h_height;  // 1/100 pixel
    bool rect_given;
    bool src_has_image;
};

// The path of object id `path_id` with its number: resolved into `out`; 1 folder,
// 0 leaf, -1 after a report.
int8_t resolve(uint8_t path_id, char out[TREE_PATH_MAX]) {
    char joined[k_path_buf];
    const uint8_t num_id = uint8_t(DRAW_P_NUMS + path_id);
    int n = arg_has(num_id) ? std::snprintf(joined, sizeof joined, "%s.%lld", arg_str(path_id), (long long)arg_int(num_id))
                        : std::snprintf(joined, sizeof joined, "%s", arg_str(path_id));
    if (n < 0 || size_t(n) >= sizeof joined) {
        tree_report_too_long(arg_str(path_id));
        return -1;
    }
    const int8_t r = tree_resolve_path(out, joined, g_layer_cwd, 0);
    if (r < 0) return -1;
    return arg_has(num_id) ? 0 : r;
}

// Finds or makes one of the further objects (a leaf with a record without pixels).
int further_object(uint8_t path_id, ObjNode** out) {
    char path[TREE_PATH_MAX];
    *out = nullptr;
    const int8_t r = resolve(path_id, path);
    if (r < 0) return -1;
    if (r == 1) {
        vm_report_at(DRAW_ERR_FOLDER, cmd_name(), path);
        return -1;
    }
    // A path resolved from empty text with no current folder names nothing to make.
    if (!path[0]) return 0;
    ObjNode* node = tree_find(g_layer_root, path, 0);
    if (!node) {
        node = tree_create(g_layer_root, path, 1, 0);
        if (!node) return -1;
        if (!tree_attach_attr(node)) return -1;
    }
    if (!node->payload && !tree_attach_attr(node)) return -1;
    comp_mark_dirty(node);
    *out = node;
    return 0;
}

// A raw value evaluated with the evaluator of its kind; absent values are 0.
int eval_value(uint8_t id, int64_t* out) {
    *out = 0;
    if (!arg_has(id)) return 0;
    const TaskCtx* t = g_cur_task;
    const ArgRec* r = t ? arg_record(id) : nullptr;
    if (!r || uint64_t(r->offset) + r->length > t->data_size) {
        vm_report_at(VM_ERR_ARG_RANGE, cmd_name());
        return -1;
    }
    if (!expr_kind_ok(uint32_t(r->kind))) {
        vm_report_at(VM_ERR_ARG_KIND, cmd_name(), arg_name(id));
        return -1;
    }
    *out = g_expr_int_evals[r->kind](t->data + r->offset, r->length);
    return 0;
}

// An operation that testing reaches after the text: ids 34-41 and 65-70.
bool follows_text() {
    for (uint8_t id = DRAW_OP_BLIT; id <= DRAW_OP_CANVAS; ++id)
        if (arg_has(id)) return true;
    for (uint8_t id = DRAW_OP_COPY_ALL; id <= DRAW_OP_CAPTURE; ++id)
        if (arg_has(id)) return true;
    return false;
}

bool takes_rect_as_given() {
    for (uint8_t id : {24, 25, 26, 27, 28, 34, 35, 36, 37, 38, 39, 41})
        if (arg_has(id)) return true;
    return false;
}

void make_rect(Draw& d) {
    const ObjAttr* a = attr_of(d.src);
    const int64_t w = a->alloc_width, h = a->alloc_height;
    const bool clamp = !takes_rect_as_given();
    auto pick = [&](uint8_t id, int64_t dflt, int64_t hi) {
        if (!arg_has(id)) return dflt;
        return clamp ? std::clamp(arg_int(id), int64_t(0), std::max<int64_t>(hi, 0)) : arg_int(id);
    };
    d.given_x1 = arg_int(DRAW_P_RECT + 0);
    d.given_y1 = arg_int(DRAW_P_RECT + 1);
    d.x1 = pick(DRAW_P_RECT + 0, 0, w - 1);
    d.y1 = pick(DRAW_P_RECT + 1, 0, h - 1);
    d.x2 = pick(DRAW_P_RECT + 2, w - 1, w - 1);
    d.y2 = pick(DRAW_P_RECT + 3, h - 1, h - 1);
    // Script values are kept where the products by 100 cannot overflow.
    constexpr int64_t kFar = int64_t(1) << 50;
    auto hundred = [&](uint8_t id, int64_t pixels, int64_t hi) {
        if (!arg_has(id)) return std::clamp(pixels, -kFar, kFar) * 100;
        return clamp ? std::clamp(arg_int(id), int64_t(0), std::max<int64_t>(hi, 0) * 100) : arg_int(id);
    };
    d.h_x1 = hundred(DRAW_P_RECT100 + 0, d.x1, w - 1);
    d.h_y1 = hundred(DRAW_P_RECT100 + 1, d.y1, h - 1);
    d.h_x2 = hundred(DRAW_P_RECT100 + 2, d.x2, w - 1);
    d.h_y2 = hundred(DRAW_P_RECT100 + 3, d.y2, h - 1);
    d.h_width = arg_has(DRAW_P_RECT100 + 4) ? arg_int(DRAW_P_RECT100 + 4) : std::clamp(arg_int(DRAW_P_SIZE), -kFar, kFar) * 100;
    d.h_height =
        arg_has(DRAW_P_RECT100 + 5) ? arg_int(DRAW_P_RECT100 + 5) : std::clamp(arg_int(DRAW_P_SIZE + 1), -kFar, kFar) * 100;
    d.rect_given = false;
    for (uint8_t id = DRAW_P_RECT; id < DRAW_P_RECT + 4; ++id) d.rect_given |= arg_has(id);
}

// Values outside 0..max (the low 32 bits, unsigned) are refused.
bool value_ok(int64_t v, uint32_t max) {
    if (max == k_no_check || uint32_t(v) <= max) return true;
    vm_report_at(ERR_VALUE_RANGE, cmd_name(), arg_name(DRAW_P_VALUE), v, int32_t(0), int32_t(max));
    return false;
}

bool size_ok(uint8_t id, int64_t hundredths) {
    const int64_t v = hundredths / 100;
    if (v >= 1 && v <= 8192) return true;
    vm_report_at(ERR_VALUE_RANGE, cmd_name(), arg_name(id), v, int32_t(1), int32_t(8192));
    return false;
}

int draw_text(const Draw& d) {
    if (!arg_has(DRAW_P_TEXT)) return -1;
    const TextStyle& s = g_text_styles[g_font_slot_current];
    int64_t x = d.x1;
    // Each character is one byte, or a lead byte and its trail; a lead byte right before
    // the end stands alone.
    for (const char* p = arg_str(DRAW_P_TEXT); *p; p += sjis_char_len(p)) {
        // The edge value: the low 32 bits of the script's value, like every operation's.
        x += glyph_draw_outlined(p, s.colour1, s.colour2, s.gradient, s.direction, s.size, s.height, s.bold, s.smooth,
                                 int32_t(uint32_t(d.value)), x, d.y1, s.compose, d.src);
    }
    return 0;
}

int run(const Draw& d, const OpRow& row) {
    ObjNode* dst = d.obj[0];
    const uint8_t dst_given = d.extra >= 1;
    const int64_t own = arg_int(row.id);
    switch (row.op) {
        case Op::Resize:
            if (!size_ok(DRAW_P_SIZE, d.h_width) || !size_ok(DRAW_P_SIZE + 1, d.h_height)) return -1;
            if (!d.src_has_image) return 0;
            return g_draw_ops.resize(d.src, dst, d.h_x1, d.h_y1, d.h_x2, d.h_y2, d.h_width, d.h_height, dst_given,
                                     row.mode + (row.id == DRAW_OP_RESIZE_NEAREST ? 0 : int32_t(own)));
        case Op::Rotate:
            if (!d.src_has_image) return 0;
            return g_draw_ops.rotate(d.src, dst, d.value, dst_given, row.mode + int32_t(own));
        case Op::RotateSmooth:
            if (!d.src_has_image) return 0;
            return g_draw_ops.rotate_smooth(d.src, dst, d.value, dst_given);
        case Op::Effect: {
            if (!d.src_has_image) return 0;
            // An empty rectangle leaves a rectangle effect no result. The in-place effects
            // still run: into a destination they copy the whole source first.
            const bool in_place = row.fill_kind || row.id == DRAW_OP_ALPHA_RAMP || row.id == DRAW_OP_THRESHOLD;
            if (!in_place && (d.x2 < d.x1 || d.y2 < d.y1)) return 0;
            if (row.fill_kind || row.id == DRAW_OP_ALPHA_RAMP) {
                if (own >= 2 && dst_given && attr_of(dst)) attr_of(dst)->has_alpha = 1;
            }
            return g_draw_ops.effect(row.mode, d.src, dst, d.x1, d.y1, d.x2, d.y2, d.value, d.value2, dst_given,
                                     row.fill_kind);
        }
        case Op::FontSlot: font_slot_select(int32_t(own)); return 0;
        case Op::Text: return draw_text(d);
        case Op::Blit: return cg_blit_over(d.src, dst, d.given_x1, d.given_y1);
        case Op::BlitDst: return cg_blit_over_dst(d.src, dst, d.given_x1, d.given_y1);
        case Op::Crossfade: return cg_blit_crossfade(d.src, dst, d.obj[1], d.given_x1, d.given_y1, d.value);
        case Op::Nothing: return 0;
        case Op::DiffChanged: return cg_diff_changed(d.src, dst, d.given_x1, d.given_y1);
        case Op::DiffSame: return cg_diff_same(d.src, dst, d.given_x1, d.given_y1);
        case Op::Trim: return cg_trim(d.src, dst, dst_given, uint32_t(d.value), d.value2);
        case Op::Canvas:
            // Margins: the rectangle as given, with its defaults.
            return cg_canvas_resize(d.src, dst, dst_given, arg_int(DRAW_P_RECT + 0),
                                    arg_has(DRAW_P_RECT + 2) ? arg_int(DRAW_P_RECT + 2) : int64_t(attr_of(d.src)->alloc_width) - 1,
                                    arg_int(DRAW_P_RECT + 1),
                                    arg_has(DRAW_P_RECT + 3) ? arg_int(DRAW_P_RECT + 3) : int64_t(attr_of(d.src)->alloc_height) - 1);
        case Op::Swap: return tree_swap(d.src, dst, row.mode);
        case Op::Paste:
            // Without a destination there is nothing to paste into.
            if (!dst) return 0;
            if (g_draw_ops.paste_sprite(d.src, dst) != 0) return -1;
            comp_gpu_redraw_request();
            return 0;
        case Op::Capture: return dst ? g_draw_ops.capture(d.src, dst) : 0;
    }
    return 0;
}

}  // namespace

int32_t cmd_draw() {
    if (arg_fetch(SLOT_DRAW) != 0) return -1;
    Draw d{};
    char path[TREE_PATH_MAX];
    const int8_t folder = resolve(DRAW_P_SRC, path);
    if (folder < 0) return -1;
    d.src = tree_find(g_layer_root, path, folder == 1 ? 1 : 0);
    ObjAttr* sa = attr_of(d.src);
    if (!sa) return 0;
    if (d.src->is_group) {
        attr_mark_whole_frame(sa);
        cg_render_group(d.src);
    }
    d.extra = arg_has(DRAW_P_SRC3) ? 3 : arg_has(DRAW_P_SRC2) ? 2 : arg_has(DRAW_P_DST) ? 1 : 0;
    for (uint8_t k = 0; k < d.extra; ++k)
        if (further_object(uint8_t(DRAW_P_DST + k), &d.obj[k]) != 0) return -1;
    if (eval_value(DRAW_P_VALUE, &d.value) != 0 || eval_value(DRAW_P_VALUE2, &d.value2) != 0) return -1;
    // The further objects may be the source itself: look at its record again.
    sa = attr_of(d.src);
    d.src_has_image = draw_image_of(sa) != nullptr;
    make_rect(d);

    bool slot_changed = false;
    int32_t result = 0;
    for (const OpRow& row : k_ops) {
        if (!arg_has(row.id)) continue;
        if (row.rect_err && d.rect_given) {
            vm_report_at(row.rect_err, cmd_name(), arg_name(row.id));
            result = -1;
            break;
        }
        if (row.dst_err && d.extra < 1) {
            vm_report_at(row.dst_err, cmd_name(), arg_name(row.id));
            result = -1;
            break;
        }
        if (!value_ok(d.value, row.max)) {
            result = -1;
            break;
        }
        result = run(d, row) != 0 ? -1 : 0;
        slot_changed |= row.op == Op::FontSlot || row.op == Op::Text;
        if (!row.continues || result != 0) break;
    }
    // The slot goes back to 0 only when the text (or the slot choice) ends the command:
    // with a blit, copy, swap or capture after it the slot stays chosen.
    if (slot_changed && !follows_text()) font_slot_select(0);
    return result;
}
