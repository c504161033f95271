// Layer attribute records: the maker with its defaults, sharing, release, and the
// fixed-size image of a record that save data carries.
#include "graphics/attr.h"

#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/tree.h"
#include "graphics/gif_decode.h"
#include "graphics/kern.h"
#include "graphics/pixbuf.h"
#include "platform/bytes.h"

namespace {

void set_defaults(ObjAttr* a) {
    a->visible = 1;
    a->opacity = 256;
    a->width = a->height = 1;
    a->alloc_width = a->alloc_height = 1;
    a->mask_level = 256;
    a->zoom_x = a->zoom_y = 10000;
    a->tone = a->tone2 = 128;
    a->colour = a->colour2 = 0x808080;
    a->xform_frame = 0;
    a->has_alpha = 0;
}

}  // namespace

int tree_new_attr(ObjNode* node) {
    // Everything is allocated before anything is attached: a failure leaves the node as
    // it was, never with a half-made record.
    auto* a = static_cast<ObjAttr*>(kern_alloc_zeroed(sizeof(ObjAttr)));
    char* mask = static_cast<char*>(kern_alloc_zeroed(ATTR_PATH_BUF));
    char* second = static_cast<char*>(kern_alloc_zeroed(ATTR_PATH_BUF));
    if (!a || !mask || !second || !node) {
        std::free(a);
        std::free(mask);
        std::free(second);
        if (node) {
            // A layer node must never stay in its tree without a record: walkers read
            // every node's record without a test.
            if (node->parent) tree_unlink(node);
            g_img_last_error = ERR_OUT_OF_MEMORY;
            err_report(ERR_OUT_OF_MEMORY, 1);
        }
        return 1;
    }
    set_defaults(a);
    a->mask_path = mask;
    a->second_path = second;
    node->payload = a;
    a->refcount += 1;
    return 0;
}

ObjAttr* tree_attach_attr(ObjNode* node) {
    if (!node || tree_new_attr(node) != 0) return nullptr;
    return static_cast<ObjAttr*>(node->payload);
}

void tree_attach_attr_ref(ObjNode* node, ObjAttr* attr) {
    if (!node || !attr) return;
    node->payload = attr;
    attr->refcount += 1;
}

ObjAttr* tree_share_attr(ObjNode* node, ObjAttr* attr) {
    tree_attach_attr_ref(node, attr);
    return attr;
}

void attr_free(ObjAttr* attr) {
    if (!attr) return;
    // A GIF keeps its frames with the record; whoever drops the record drops them.
    img_gif_free_frames(attr);
    std::free(attr->base_pixels);
    std::free(attr->xform_pixels);
    std::free(attr->mask_path);
    std::free(attr->second_path);
    std::free(attr);
}

void attr_mark_whole_frame(ObjAttr* attr) {
    attr->full_present = 1;
    attr->frame_rect_set = 1;
    attr->frame_rect[0] = attr->frame_rect[1] = 0;
    attr->frame_rect[2] = int64_t(attr->width) - 1;
    attr->frame_rect[3] = int64_t(attr->height) - 1;
}

void attr_install_blank(ObjAttr* attr, PixelBuf* px, int32_t width, int32_t height) {
    g_kern_table.kern_zero(px, size_t(width) * 4 * size_t(height));
    attr->base_pixels = attr->pixels = px;
    attr->width = attr->alloc_width = width;
    attr->height = attr->alloc_height = height;
    attr_mark_whole_frame(attr);
}

// The image follows the record's field order with 4-byte pointers and 8-byte aligned
// 64-bit fields, which puts width at 136 and height at 140. Pointers are written as 0:
// addresses mean nothing in a file.
void attr_image_write(const ObjAttr* a, uint8_t out[ATTR_IMAGE_SIZE]) {
    std::memset(out, 0, ATTR_IMAGE_SIZE);
    if (!a) return;
    out[0] = a->window_root;
    le_store32(out + 4, uint32_t(a->dirty_count_prev));
    le_store32(out + 8, uint32_t(a->dirty_count));
    for (int i = 0; i < 4; ++i) {
        le_store64(out + 16 + 8 * i, uint64_t(a->acc_rect[i]));
        le_store64(out + 48 + 8 * i, uint64_t(a->frame_rect[i]));
    }
    out[80] = a->frame_rect_set;
    out[81] = a->full_present;
    le_store64(out + 88, uint64_t(a->refcount));
    le_store64(out + 96, uint64_t(a->tag1));
    le_store64(out + 104, uint64_t(a->tag2));
    le_store64(out + 112, uint64_t(a->x));
    le_store64(out + 120, uint64_t(a->y));
    le_store32(out + 128, uint32_t(a->tone));
    le_store32(out + 132, a->colour);
    le_store32(out + ATTR_IMAGE_WIDTH_AT, uint32_t(a->width));
    le_store32(out + ATTR_IMAGE_HEIGHT_AT, uint32_t(a->height));
    le_store16(out + 144, uint16_t(a->opacity));
    le_store16(out + 146, uint16_t(a->mask_level));
    le_store16(out + 148, uint16_t(a->mask_soft));
    out[150] = a->has_alpha;
    out[151] = a->blend_mode;
    out[152] = a->visible;
}

int attr_image_read(std::span<const uint8_t> image, int32_t* width, int32_t* height) {
    ByteReader r(image);
    if (image.size() < ATTR_IMAGE_SIZE || !r.seek(ATTR_IMAGE_WIDTH_AT)) return -1;
    int32_t w = r.i32();
    int32_t h = r.i32();
    if (!r.ok) return -1;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}
