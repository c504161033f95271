// Reading objects of the layer tree.
#pragma once
#include <cstdint>

#include "core/tree.h"

// The pixel of the node's image under (x, y), given in the coordinates of the layer
// tree's top (the node's position plus its named ancestors'): kind 1 0xRRGGBB, 2 the
// alpha byte, any other the whole 32-bit pixel sign-extended. -1 outside the image or
// for a node without pixels.
int64_t obj_pixel_at(const ObjNode* node, int64_t x, int64_t y, int kind);

// The two object commands after their arguments were fetched: 0, or -1 after an error
// or when the path does not resolve.
int32_t obj_delete_args();
int32_t obj_get_args();
