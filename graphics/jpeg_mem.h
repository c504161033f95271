// The JPEG library's memory source and error exit, shared by every JPEG reader (layer
// images, animation frames) and the JPEG writer's error handling.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

// The input the next memory source reads: published before each decode.
extern const uint8_t* g_jpeg_src_data;
extern size_t g_jpeg_src_len;

// The error manager with the recovery point right after it: the error exit long-jumps
// there with value 1 and shows nothing.
struct ImgJpegError {
    jpeg_error_mgr mgr;
    jmp_buf recover;
};
// Fills err with the library's defaults, the silent message output and the error exit.
jpeg_error_mgr* img_jpeg_error_init(ImgJpegError* err);
void img_jpeg_error_exit(j_common_ptr cinfo);

// Installs a memory source over g_jpeg_src_data / g_jpeg_src_len (allocated in the
// library's permanent pool, so jpeg_destroy_decompress releases it). The whole input is
// handed once; any later refill hands a fake end-of-image marker, so a cut or empty
// file ends with the library's own warning instead of reading past the bytes.
void img_jpeg_mem_source(j_decompress_ptr cinfo);

void img_jpeg_mem_init(j_decompress_ptr cinfo);
boolean img_jpeg_mem_fill(j_decompress_ptr cinfo);
void img_jpeg_mem_skip(j_decompress_ptr cinfo, long n);
