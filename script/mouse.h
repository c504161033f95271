// The cursor made from a layer, shared by the mouse and tray commands.
#pragma once
#include <cstdint>

#include "platform/input.h"

struct ObjNode;

// The image cursor the mouse command made last (null when none).
extern PlatCursor* g_cursor_image;

// A cursor from a layer's drawn pixels (width x height must be the layer's size, and it
// must have pixels); null after a notice box naming `what` ("CURSOR").
PlatCursor* cursor_from_layer(const ObjNode* node, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y,
                              const char* what);
