// Image writers: a layer's current pixels (ObjAttr.pixels, so a tone or colour change in
// effect is written too) stored as a BMP, JPEG, PNG or WebP file. Paths are engine paths;
// each writer shows its own message when it fails.
#pragma once
#include <cstdint>

#include "graphics/attr.h"

constexpr uint32_t IMGSAVE_BMP_HEADER = 54;
constexpr int32_t IMGSAVE_WEBP_LOSSLESS = 101;  // the quality that asks for lossless WebP

// 24-bit BMP, rows bottom-up, each padded to four bytes. 0, or -1 when the file cannot be
// created or written, or the image is too large for the format's 32-bit sizes.
int imgsave_bmp(const ObjAttr* image, const char* path);
// Baseline JPEG at quality 1..100. 0; -1 when the file cannot be created; -2 after a
// library error (the file stays as far as it was written).
int imgsave_jpeg(const ObjAttr* image, const char* path, int quality);
// PNG at compression level 0..9, with alpha when the image has it. 0, or 1 on any failure.
int SavePNG(const ObjAttr* image, const char* path, int level);
// WebP at quality 0..100, or lossless for IMGSAVE_WEBP_LOSSLESS. 0 written, or after an
// encoding failure (no file is written then); -1 when the file cannot be created.
int SaveWEBP(const ObjAttr* image, const char* path, int quality);

// The BMP row stride of a width: three bytes a pixel, padded to a multiple of four.
inline uint64_t imgsave_bmp_stride(int32_t width) { return (uint64_t(width) * 3 + 3) & ~uint64_t(3); }
// Bytes of the WebP encoder's output buffer for an image.
uint64_t imgsave_webp_capacity(int32_t width, int32_t height);
