// The codec "libraries" as the engine binds them at start-up: looked up by library
// name, entries by ordinal or by name. zlib, Snappy, libpng and libwebp are linked in;
// tests can hide a library or one entry to exercise the missing-library paths.
#pragma once
#include <cstdint>

struct PlatLibrary;

// Entry shapes. Sizes are int32 byte counts; "capacity in, size out" is an int32 by address.
using ZlibUncompressFn = int (*)(uint8_t* dst, int32_t* dst_len, const uint8_t* src, int32_t src_len);
using ZlibCompressFn = int (*)(uint8_t* dst, int32_t* dst_len, const uint8_t* src, int32_t src_len, int level);
using SnappyCompressedLengthFn = int32_t (*)(int32_t n);
using SnappyCompressFn = int (*)(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* dst_len);
using SnappyUncompressedLengthFn = int (*)(const uint8_t* src, int32_t n, int32_t* out_len);
using SnappyUncompressFn = int (*)(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* dst_len);
// The PNG decode is a sequence: preload (size and opacity), load (pixels), end.
using PngPreloadFn = int (*)(const char* name, const uint8_t* data, int32_t size, int32_t* width, int32_t* height,
                             uint8_t* opaque);
using PngLoadFn = int (*)(uint8_t* dst, int32_t height, int32_t stride);
using PngSaveFn = int (*)(const char* path, const uint8_t* bgra, int32_t width, int32_t height, uint8_t has_alpha,
                          int level);
using PngEndFn = void (*)();
using WebpInfoFn = int (*)(const uint8_t* data, int32_t size, int32_t* width, int32_t* height);
using WebpDecodeFn = int (*)(const uint8_t* data, uint8_t* dst, int32_t size, int32_t width, int32_t height);
using WebpEncodeFn = int32_t (*)(const uint8_t* bgra, uint8_t* out, int32_t out_capacity, int32_t width,
                                 int32_t height, int method, int quality);

// PNG preload results the engine distinguishes.
constexpr int PNG_ERR_NOT_PNG = 101;
constexpr int PNG_ERR_TOO_LARGE = 102;
constexpr int PNG_ERR_DAMAGED = 103;

// nullptr when the library is not available (plat_lib_last_error() then tells why).
PlatLibrary* plat_lib_load(const char* name);
void* plat_lib_entry(PlatLibrary* lib, int ordinal);
void* plat_lib_entry_named(PlatLibrary* lib, const char* name);
void plat_lib_free(PlatLibrary* lib);
int plat_lib_last_error();
const char* plat_lib_error_text(int code);

// Test control: hide a whole library (ordinal 0 and no name) or one of its entries.
void plat_lib_hide(const char* lib, int ordinal, const char* name);
void plat_lib_unhide_all();
