// The layer command (slot 1) and the layer-image operations other commands share:
// the blank folder canvas, loading a file into a record (or making it empty), crop and
// pad, and the alpha channel taken from another layer's blue channel.
#pragma once
#include <cstdint>

#include "graphics/attr.h"

struct ObjNode;

enum CgParam : uint8_t {
    CG_P_NAME = 0,
    CG_P_NAME_NUM = 1,
    CG_P_VISIBLE = 2,
    CG_P_OPACITY = 3,
    CG_P_X = 4,
    CG_P_Y = 5,
    CG_P_PRIORITY = 6,
    CG_P_TONE = 7,
    CG_P_COLOUR = 8,
    CG_P_WIDTH = 9,
    CG_P_HEIGHT = 10,
    CG_P_TEX_OPTION = 24,
    CG_P_TEX = 25,
    CG_P_FRAME_TARGET = 26,
    CG_P_GPU_FRAME = 27,
    CG_P_X100 = 28,
    CG_P_Y100 = 29,
    CG_P_ZOOM_X = 30,
    CG_P_ZOOM_Y = 31,
    CG_P_ROT = 32,  // 32, 33, 34
    CG_P_ORIGIN_X = 35,
    CG_P_ORIGIN_Y = 36,
    CG_P_XFORM3 = 37,  // 37, 38, 39
    CG_P_TONE2 = 40,
    CG_P_COLOUR2 = 41,
    CG_P_EXTRA_OPTION = 42,
    CG_P_SECOND_PATH = 43,
    CG_P_FADE = 44,
    CG_P_KEEP_BUFFER = 45,
    CG_P_FILE = 46,
    CG_P_SHARE = 47,
    CG_P_ALPHA_FROM = 48,
    CG_P_MASK_LEVEL = 50,
    CG_P_MASK_PATH = 51,
    CG_P_MASK_NUM = 52,
    CG_P_MASK_SOFT = 53,
    CG_P_BLEND = 54,
    CG_P_TAG1 = 56,
    CG_P_TAG2 = 57,
};

// The node a CG_P_FRAME_TARGET of 1 chose (none after a 0).
extern ObjNode* g_capture_layer;

// The handler: arg_fetch for slot 1, then cg_apply_args.
int32_t cmd_cg();
// The command's work over the decoded arguments of the running instruction.
int32_t cg_apply_args();

// A folder node at path under g_layer_root with a zeroed width x height canvas.
ObjAttr* cg_create_blank(const char* path, int32_t width, int32_t height, int64_t priority);
// An empty name makes the record empty, any other is loaded. 0, or nonzero on failure.
int cg_load_or_empty(ObjAttr* attr, const char* name);
// A 1 x 1 image of the clear pixel. 0, or -1 when the pixel allocation failed.
int cg_make_empty(ObjAttr* attr);
// 0 loaded (a missing file loads as the empty image), 1 read or decode failed (the
// record then still has pixels), -1 error already reported.
int cg_load_file(ObjAttr* attr, const char* name);
// A folder's canvas becomes a zeroed width x height, marked and recomposed. 0, or -1
// after a report (sizes not positive or too large, no memory).
int cg_folder_resize(ObjNode* node, int64_t width, int64_t height);
// Crops or pads the image to width x height (new area opaque black). 0, or -1 after a
// report (sizes not positive, too large, no memory).
int cg_crop_pad(ObjAttr* attr, int64_t width, int64_t height);
// This image's alpha := the source's blue channel. 0, 1 when the sizes differ (nothing
// changed), -1 when either has no pixels.
int cg_alpha_from(ObjAttr* attr, const ObjAttr* source);

// How an argument's operator meets a field.
enum CgRule : uint8_t { CG_RULE_UNBOUNDED, CG_RULE_CLAMPED, CG_RULE_FLOOR, CG_RULE_DIRECT };
struct CgFieldRule {
    CgRule rule;
    int64_t min, max;
};
// The new value of a field under a rule (direct ignores the operator).
int64_t cg_apply_rule(const CgFieldRule& r, int op, int64_t current, int64_t value);
