// Gives a layer record a new image.
#pragma once
#include <cstdint>

#include "graphics/attr.h"

// Frees the record's base and transformed pixels, installs `pixels` (width x height,
// allocated as img_alloc_pixels does) as both its base and drawn pixels, and sets
// width, height and their allocated sizes. The record owns the buffer afterwards.
// Always 0.
int cg_set_pixels(ObjAttr* attr, PixelBuf* pixels, int32_t width, int32_t height);
