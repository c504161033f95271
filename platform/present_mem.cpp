/*
 * Implements the presentation table on four static surfaces in memory, indexed by window number.
 * Setup gives a window its pixels; from then on drawing calls go through the shared clipped copy
 * and fill and raise that window's counters, which a caller reads back through the surface
 * pointer. Nothing here locks.
 */
#include "platform/present_mem.h"

#include <cstddef>

namespace {

PresentMemSurface g_surfaces[4];

// A width below 1 marks a window without a surface, so drawing to it is neither done nor counted.
PresentMemSurface* surface_of(int32_t number) {
    if (number < 0 || number >= 4 || g_surfaces[number].width < 1) return nullptr;
    return &g_surfaces[number];
}

uint8_t* bytes_of(PresentMemSurface* s) { return reinterpret_cast<uint8_t*>(s->pixels.data()); }

int mem_client_size(int32_t number, int32_t* w, int32_t* h) {
    PresentMemSurface* s = surface_of(number);
    if (!s) return -1;
    *w = s->width;
    *h = s->height;
    return 0;
}

void mem_blit(int32_t number, int32_t x, int32_t y, const uint8_t* px, int32_t w, int32_t h, int64_t stride) {
    PresentMemSurface* s = surface_of(number);
    if (!s) return;
    // Counted before clipping: a blit that falls wholly outside still adds one.
    s->blits++;
    plat_present_copy(bytes_of(s), s->width, s->height, int64_t(s->width) * 4, x, y, px, w, h, stride);
}

void mem_fill_black(int32_t number, int32_t x, int32_t y, int32_t w, int32_t h) {
    PresentMemSurface* s = surface_of(number);
    if (!s) return;
    s->fills++;
    plat_present_fill(bytes_of(s), s->width, s->height, int64_t(s->width) * 4, x, y, w, h, 0);
}

void mem_show(int32_t number) {
    if (PresentMemSurface* s = surface_of(number)) s->shows++;
}

// Counted with or without a surface: a window without one misses every paint.
void mem_missed(int32_t number) {
    if (number >= 0 && number < 4) g_surfaces[number].misses++;
}

const PlatPresentApi k_mem{mem_client_size, mem_blit, mem_fill_black, mem_show, mem_missed};

}  // namespace

const PlatPresentApi* plat_present_mem() { return &k_mem; }

void plat_present_mem_setup(int32_t number, int32_t width, int32_t height, uint32_t pixel) {
    if (number < 0 || number >= 4) return;
    PresentMemSurface& s = g_surfaces[number];
    // Cleared before the size is checked, so a size below 1 takes the surface away and also zeroes
    // the counters.
    s = PresentMemSurface{};
    if (width < 1 || height < 1) return;
    s.width = width;
    s.height = height;
    s.pixels.assign(size_t(width) * size_t(height), pixel);
}

// Unlike surface_of, this also returns an entry without a surface, so its misses can be read.
PresentMemSurface* plat_present_mem_surface(int32_t number) {
    return number >= 0 && number < 4 ? &g_surfaces[number] : nullptr;
}

void plat_present_mem_reset() {
    for (PresentMemSurface& s : g_surfaces) s = PresentMemSurface{};
}
