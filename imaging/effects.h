// The image effects of the drawing command: colour adjustments, blurs, copies,
// distortions and fills over a rectangle of an object's own image.
#pragma once
#include <cstdint>

#include "graphics/attr.h"

// Runs effect `mode` (CgEffectMode) on the inclusive rectangle of the source's image,
// into a new image for the source or into the destination. 0, or -1 after a reported
// error (or for a result that would be empty).
int cg_effect_apply(int32_t mode, ObjNode* src, ObjNode* dst, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                    int64_t value, int64_t value2, uint8_t has_destination, uint8_t kind);
// The display attributes a full copy carries over.
void cg_copy_attrs(ObjNode* src, ObjNode* dst);

// Hands an animated layer's player from the source record to the destination's; the
// program fills it where the player exists. Called by both copy effects for a source
// of kind 2 with a player.
extern void (*g_cg_emote_handover)(ObjAttr* src, ObjAttr* dst);

// The scatter's generator, one state per thread; a thread that never seeds starts at 1.
void cg_scatter_seed(uint32_t seed);
uint32_t cg_scatter_next();
