// Allocation seams of the record and pixel-buffer makers: tests swap them to make an
// allocation fail on demand; the engine never changes them.
#pragma once
#include <cstddef>
#include <cstdint>

extern void* (*g_pixbuf_malloc)(size_t n);
extern void* (*g_pixbuf_realloc)(void* p, size_t n);

// Code of the last error the record and buffer makers reported (0 before any), so that
// callers and tests can tell one refusal from another.
extern uint32_t g_img_last_error;
// The refusals of a pixel buffer, each kept in g_img_last_error: too large (the size
// box, then ERR_OUT_OF_MEMORY) and no memory for it (ERR_FILE_READ_MEMORY naming `name`).
void img_report_too_large(int32_t width, int32_t height);
void img_report_no_memory(const char* name);
