// The vector forms of the blend rows (internal to the blend files).
#pragma once
#include "graphics/blend.h"

// Replaces the rule rows that have a vector form, SSE2 or AVX2; the bytes stay the plain rows'.
void blend_vec_overlay(BlendRowTable* table, bool avx2);
