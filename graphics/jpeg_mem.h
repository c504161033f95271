// The JPEG library's memory source and error exit, shared by every JPEG reader (layer
// images, animation frames) and the JPEG writer's error handling.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

// The error manager with the recovery point right after it: the error exit long-jumps
// there with value 1 and shows nothing.
struct ImgJpegError {
    jpeg_error_mgr mgr;
    jmp_buf recover;
};
// Fills err with the library's defaults, the silent message output and the error exit.
jpeg_error_mgr* img_jpeg_error_init(ImgJpegError* err);
void img_jpeg_error_exit(j_common_ptr cinfo);

// Installs a memory source over data / len (allocated in the library's permanent pool,
// so jpeg_destroy_decompress releases it). The whole input is handed once; any later
// refill hands a fake end-of-image marker, so a cut or empty input ends with the
// library's own warning instead of reading past the bytes. The bytes are the caller's
// alone: no state is shared between decompressors, so each thread keeps its own.
void img_jpeg_mem_source(j_decompress_ptr cinfo, const uint8_t* data, size_t len);
// Points an installed memory source at other bytes, for a decompressor kept across
// inputs; the next jpeg_read_header starts from their first byte.
void img_jpeg_mem_point(j_decompress_ptr cinfo, const uint8_t* data, size_t len);

void img_jpeg_mem_init(j_decompress_ptr cinfo);
boolean img_jpeg_mem_fill(j_decompress_ptr cinfo);
void img_jpeg_mem_skip(j_decompress_ptr cinfo, long n);
