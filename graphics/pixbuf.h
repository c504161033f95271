// Allocation seams of the record and pixel-buffer makers: tests swap them to make an
// allocation fail on demand; the engine never changes them.
#pragma once
#include <cstddef>

extern void* (*g_pixbuf_malloc)(size_t n);
extern void* (*g_pixbuf_realloc)(void* p, size_t n);
