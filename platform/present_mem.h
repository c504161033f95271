// The presentation's memory double: one BGRA surface per game window, with the
// calls counted, so tests read back exactly what reached the "screen".
#pragma once
#include <cstdint>
#include <vector>

#include "platform/present.h"

struct PresentMemSurface {
    int32_t width = 0, height = 0;  // 0 x 0: the window has no surface
    std::vector<uint32_t> pixels;   // BGRA as little-endian words
    int32_t blits = 0, fills = 0, shows = 0, misses = 0;
};

const PlatPresentApi* plat_present_mem();
// Gives window `number` a client area of width x height filled with `pixel`.
void plat_present_mem_setup(int32_t number, int32_t width, int32_t height, uint32_t pixel);
PresentMemSurface* plat_present_mem_surface(int32_t number);
void plat_present_mem_reset();
