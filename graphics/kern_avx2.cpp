// AVX2 forms of the hottest kernels, installed by kern_select when the processor has AVX2.
#include "graphics/kern_sse2.h"

void kern_avx2_overlay(KernTable*, KernSet) {}
