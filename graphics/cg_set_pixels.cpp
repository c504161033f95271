#include "graphics/cg_set_pixels.h"

#include <cstdlib>

int cg_set_pixels(ObjAttr* attr, PixelBuf* pixels, int32_t width, int32_t height) {
    if (!attr) return 0;
    // The transformed copy belongs to the old image; the compositor remakes it.
    if (attr->xform_pixels != attr->base_pixels) std::free(attr->xform_pixels);
    std::free(attr->base_pixels);
    attr->xform_pixels = nullptr;
    attr->xform_frame = 0;
    attr->base_pixels = pixels;
    attr->pixels = pixels;
    attr->width = attr->alloc_width = width;
    attr->height = attr->alloc_height = height;
    return 0;
}
