// The vector forms of the kernels, by set (internal to the kernel files).
#pragma once
#include "graphics/kern.h"

KernTable kern_sse2_table(KernSet set);
// Replaces the routines that have an AVX2 form; the bytes stay those of the set.
void kern_avx2_overlay(KernTable* table, KernSet set);
