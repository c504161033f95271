// The attribute record behind every layer-tree node, and the pixel buffers it owns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/tree.h"  // PIXBUF_MAX_BYTES

// A plain block of BGRA pixels, rows top-down, stride width * 4, no header.
// Allocated with one spare row and one spare pixel (see img_alloc_pixels).
using PixelBuf = uint8_t;

constexpr int32_t PIXBUF_MAX_WIDTH = 8192;
constexpr int ATTR_PATH_BUF = 261;
constexpr int64_t RECT_EMPTY_LO = 999999999;
constexpr int64_t RECT_EMPTY_HI = -999999999;

struct ObjAttr;
// A layer node's record (its payload), null for no node.
inline ObjAttr* attr_of(const ObjNode* node) { return node ? static_cast<ObjAttr*>(node->payload) : nullptr; }

struct ObjAttr {
    uint8_t window_root;
    int32_t dirty_count_prev;
    int32_t dirty_count;
    int64_t acc_rect[4];    // left, top, right, bottom (inclusive)
    int64_t frame_rect[4];
    uint8_t frame_rect_set;
    uint8_t full_present;
    char* mask_path;  // ATTR_PATH_BUF bytes, owned; empty text = no mask
    int64_t refcount;
    int64_t tag1, tag2;
    int64_t x, y;
    int32_t tone;
    uint32_t colour;
    int32_t width, height;
    int16_t opacity;
    int16_t mask_level;
    int16_t mask_soft;
    uint8_t has_alpha;
    uint8_t blend_mode;
    uint8_t visible;
    uint8_t pending_visible;
    uint8_t pending_visible_set;
    int16_t pending_opacity;
    uint8_t pending_opacity_set;
    uint8_t busy;
    PixelBuf* pixels;        // base_pixels or xform_pixels
    PixelBuf* base_pixels;   // owned
    PixelBuf* xform_pixels;  // owned
    int64_t xform_frame;
    int32_t alloc_width, alloc_height;
    uint8_t dirty;
    uint8_t keep_buffer;
    void* gif_frames;  // owned by the GIF decoder's record
    void* anim_seq;    // owned by the animation player
    uint8_t kind;      // 0 image, 1 texture layer, 2 E-mote layer
    uint8_t tex_option;
    uint8_t tile_cols, tile_rows;
    int32_t tex_limit_a, tex_limit_b;
    int32_t tile_widths[32];
    int32_t tile_heights[32];
    int64_t x100, y100;
    int64_t zoom_x, zoom_y;
    int64_t origin_x, origin_y;
    int64_t emote_xform[3];
    float rot[3];
    int32_t tone2;
    uint32_t colour2;
    uint8_t extra_option;
    char* second_path;  // ATTR_PATH_BUF bytes, owned
    int16_t fade;
    void** tiles;  // tile_cols x tile_rows textures, row-major; made per build by the renderer
    void* emote_player;
};

// n zeroed bytes, or null (no report): the engine's zeroed allocation.
void* kern_alloc_zeroed(size_t n);

// Payload makers of the layer tree.
int tree_new_attr(ObjNode* node);                   // 0, or 1 after reporting 100010
ObjAttr* tree_attach_attr(ObjNode* node);           // the new record, or null
void tree_attach_attr_ref(ObjNode* node, ObjAttr* attr);
ObjAttr* tree_share_attr(ObjNode* node, ObjAttr* attr);

// Releases the record, its pixel and path buffers and a GIF's frame table. The animation
// sequence and texture tiles belong to their own modules and must be gone before.
void attr_free(ObjAttr* attr);

// Marks the whole image as changed for the next present (full_present and a frame
// rectangle of width x height).
void attr_mark_whole_frame(ObjAttr* attr);
// Clears `px` (width x height, from img_alloc_pixels) to transparent black and makes it
// the record's base and drawn pixels with that size, marked as changed whole. The old
// base buffer is not released: callers hand in its reallocation.
void attr_install_blank(ObjAttr* attr, PixelBuf* px, int32_t width, int32_t height);

// Bytes of a width x height buffer (w * 4 * (h + 1) + 4), or 0 when the size is refused
// (width outside 1..8192, height below 1, or above PIXBUF_MAX_BYTES).
uint64_t img_pixels_size(int32_t width, int32_t height);
// A buffer for width x height, reusing `old` (its contents kept up to the smaller size).
// Null after a report: 100010 for a size that is too large (after the size box), 104030
// when the memory cannot be had or the size is not positive. `old` is never released.
PixelBuf* img_alloc_pixels(PixelBuf* old, int32_t width, int32_t height, const char* name);

// The fixed-size image of a record kept in save data.
constexpr size_t ATTR_IMAGE_SIZE = 1680;
constexpr size_t ATTR_IMAGE_WIDTH_AT = 136;
constexpr size_t ATTR_IMAGE_HEIGHT_AT = 140;
static_assert(ATTR_IMAGE_SIZE == 1680 && ATTR_IMAGE_HEIGHT_AT + 4 <= ATTR_IMAGE_SIZE, "the saved record image");
void attr_image_write(const ObjAttr* attr, uint8_t out[ATTR_IMAGE_SIZE]);
// Width and height from an image; -1 when the bytes are fewer than ATTR_IMAGE_SIZE.
int attr_image_read(std::span<const uint8_t> image, int32_t* width, int32_t* height);
