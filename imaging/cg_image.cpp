// Layer images: the empty image, loading a file into a record, the blank folder canvas,
// crop and pad, and alpha from another layer.
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/frame.h"
#include "core/locks.h"
#include "core/res.h"
#include "core/tree.h"
#include "graphics/comp.h"
#include "graphics/img_cache.h"
#include "graphics/img_decode.h"
#include "graphics/kern.h"
#include "graphics/pixbuf.h"
#include "imaging/cg.h"
#include "graphics/cg_set_pixels.h"
#include "script/args.h"
#include "script/vm.h"

namespace {


void drop_xform(ObjAttr* attr) {
    if (attr->pixels == attr->xform_pixels) attr->pixels = attr->base_pixels;
    std::free(attr->xform_pixels);
    attr->xform_pixels = nullptr;
}

int32_t shown(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// The size checks of a new canvas, in 64 bits: 0, or -1 after the size box and 100010
// (too wide) or 104030 (negative, or more than a buffer may hold). A width or height of
// 0 is a folder that only places its children.
int size_ok(int64_t width, int64_t height) {
    if (width > PIXBUF_MAX_WIDTH) {
        img_report_too_large(shown(width), shown(height));
        return -1;
    }
    const bool empty = width == 0 || height == 0;
    if (width < 0 || height < 0 || height > INT32_MAX ||
        (!empty && img_pixels_size(int32_t(width), int32_t(height)) == 0)) {
        img_report_no_memory("");
        return -1;
    }
    return 0;
}

PixelBuf* alloc_checked(PixelBuf* old, int64_t width, int64_t height) {
    if (size_ok(width, height) != 0) return nullptr;
    if (width > 0 && height > 0) return img_alloc_pixels(old, int32_t(width), int32_t(height), "");
    // An empty canvas keeps the layout's size, width x 4 x (height + 1) + 4 bytes: at
    // most one row and the tail word.
    const size_t bytes = size_t(width) * 4 * (size_t(height) + 1) + 4;
    void* p = old ? g_pixbuf_realloc(old, bytes) : g_pixbuf_malloc(bytes);
    if (!p) {
        img_report_no_memory("");
        return nullptr;
    }
    std::memset(p, 0, bytes);
    return static_cast<PixelBuf*>(p);
}

}  // namespace

int cg_make_empty(ObjAttr* attr) {
    if (!attr) return -1;
    attr->busy = 0;
    attr->has_alpha = 0;
    if (img_set_pixels(attr, 1, 1, "") != 0) return -1;
    attr->alloc_width = attr->alloc_height = 1;
    img_fix_zero_alpha(attr);  // the zeroed pixel becomes the clear pixel
    drop_xform(attr);
    frame_tick_reset();
    return 0;
}

int cg_load_file(ObjAttr* attr, const char* name) {
    char wanted[RES_NAME_CAP];
    char found[RES_NAME_CAP];
    size_t n = std::strlen(name);
    if (n >= sizeof wanted) n = sizeof wanted - 1;
    std::memcpy(wanted, name, n);
    wanted[n] = 0;
    ResFile rec{};
    const int located = res_locate_with_ext(&rec, found, sizeof found, wanted, 0);
    if (located < 0) return -1;
    // A missing image file is an empty, fully transparent image and no error.
    if (located == 1) return cg_make_empty(attr) == 0 ? 0 : -1;
    attr->has_alpha = 0;
    const uint8_t t = rec.type;
    const FileTypeRow* row = file_type_row(t);
    if (!row || !row->layer) {
        err_report_fmt(ERR_WRONG_FILE_TYPE, 1, vm_cmd_name(SLOT_CG), found);
        return -1;
    }
    if (rec.source == RES_SRC_PRELOADED) {
        // One allocation and one copy of the cached pixels; a name dropped from the
        // cache since the lookup is read from its file instead.
        int copied;
        {
            EngineLock hold(1);
            copied = img_cache_copy_out(&rec, attr, found);
        }
        if (copied < 0) return -1;
        if (copied == 0) {
            attr->alloc_width = attr->width;
            attr->alloc_height = attr->height;
            drop_xform(attr);
            frame_tick_reset();
            return 0;
        }
        rec = ResFile{};
        if (res_locate_file(&rec, found, 1) <= 0) {
            if (!attr->pixels) cg_make_empty(attr);
            return 1;
        }
    }
    int read = -3;
    {
        EngineLock hold(1);
        switch (rec.source) {
            case RES_SRC_DISK: read = res_read_disk(&rec, found); break;
            case RES_SRC_PACK: read = res_read_pack(&rec, found); break;
            case RES_SRC_LINKED: read = res_read_linked(&rec); break;
            default: read = -3; break;
        }
    }
    if (read != 0 || !rec.data) {
        std::free(rec.data);
        if (!attr->pixels) cg_make_empty(attr);
        return 1;
    }
    // A decode that fails without a code of its own leaves what the decoder made (its
    // size and pixels, the part it did not fill cleared) and the game goes on; the
    // decoders' coded errors have stopped the run themselves.
    img_decode_sync(found, &rec, attr, t);
    if (!attr->pixels) cg_make_empty(attr);  // the record always keeps pixels
    attr->alloc_width = attr->width;
    attr->alloc_height = attr->height;
    drop_xform(attr);
    frame_tick_reset();
    return 0;
}

int cg_load_or_empty(ObjAttr* attr, const char* name) {
    if (!attr) return -1;
    if (!name || !name[0]) return cg_make_empty(attr);
    return cg_load_file(attr, name);
}

ObjAttr* cg_create_blank(const char* path, int32_t width, int32_t height, int64_t priority) {
    if (size_ok(width, height) != 0) return nullptr;  // before a node exists to be left bare
    ObjNode* node = tree_create(g_layer_root, path, priority, 1);
    if (!node) return nullptr;
    ObjAttr* attr = tree_attach_attr(node);
    if (!attr) return nullptr;  // the node was taken out of the tree again
    PixelBuf* px = alloc_checked(attr->base_pixels, width, height);
    if (!px) return nullptr;
    attr_install_blank(attr, px, width, height);
    cg_dirty_propagate(node);
    return attr;
}

int cg_crop_pad(ObjAttr* attr, int64_t width, int64_t height) {
    if (!attr) return -1;
    PixelBuf* px = alloc_checked(nullptr, width, height);
    if (!px) return -1;
    const size_t row = size_t(width) * 4;
    for (int64_t y = 0; y < height; ++y) g_kern_table.kern_fill_pixels(px + row * size_t(y), row, 0xFF000000u);
    if (attr->pixels) {
        const int64_t copy_w = width < attr->width ? width : attr->width;
        const int64_t copy_h = height < attr->height ? height : attr->height;
        const size_t old_row = size_t(attr->width) * 4;
        for (int64_t y = 0; y < copy_h; ++y)
            std::memcpy(px + row * size_t(y), attr->pixels + old_row * size_t(y), size_t(copy_w) * 4);
    }
    cg_set_pixels(attr, px, int32_t(width), int32_t(height));
    return 0;
}

int cg_alpha_from(ObjAttr* attr, const ObjAttr* source) {
    // Both images are the records' own: a toned or coloured copy is remade from them.
    if (!attr || !source || !attr->base_pixels || !source->base_pixels) return -1;
    if (attr->width != source->width || attr->height != source->height) return 1;
    const uint64_t n = uint64_t(attr->width) * uint64_t(attr->height);
    for (uint64_t i = 0; i < n; ++i) attr->base_pixels[i * 4 + 3] = source->base_pixels[i * 4];
    attr->has_alpha = 1;
    return 0;
}

int cg_folder_resize(ObjNode* node, int64_t width, int64_t height) {
    ObjAttr* attr = node ? static_cast<ObjAttr*>(node->payload) : nullptr;
    if (!attr) return -1;
    cg_dirty_propagate(node);
    if (size_ok(width, height) != 0) return -1;
    if (width == 0 || height == 0) {
        // Only the size changes: the canvas is drawn no more, and the buffer it has
        // stays larger than the size needs.
        attr->width = attr->alloc_width = int32_t(width);
        attr->height = attr->alloc_height = int32_t(height);
        return 0;
    }
    PixelBuf* px = alloc_checked(attr->base_pixels, width, height);
    if (!px) return -1;
    attr_install_blank(attr, px, int32_t(width), int32_t(height));
    cg_dirty_propagate(node);
    cg_render_group(node);
    return 0;
}
