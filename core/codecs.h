// The codec entries the engine calls, bound once at start-up. A slot whose library or
// entry is missing holds a stand-in that fails cleanly, so callers never jump to null.
#pragma once
#include <cstdint>

#include "platform/codec_libs.h"

struct PngFns {
    PngPreloadFn preload;
    PngLoadFn load;
    PngSaveFn save;
    PngEndFn end;
};
struct SnappyFns {
    SnappyCompressedLengthFn compressed_length;
    SnappyCompressFn compress;
    SnappyUncompressedLengthFn uncompressed_length;
    SnappyUncompressFn uncompress;
};
struct WebpFns {
    WebpInfoFn info;
    WebpDecodeFn decode;
    WebpEncodeFn encode;
};

extern ZlibUncompressFn g_zlib_uncompress;
extern ZlibCompressFn g_zlib_compress;
extern PlatLibrary* g_zlib_dll;
extern PngFns g_png_fn;
extern PlatLibrary* g_png_dll;
extern SnappyFns g_snappy_fn;
extern PlatLibrary* g_snappy_dll;
extern WebpFns g_webp_fn;
extern PlatLibrary* g_webp_dll;
extern uint8_t g_webp_loaded;

// Start-up binding, each showing its own messages. 0 when the library loaded (even with
// entries missing), -1 when it did not.
int codec_bind_zlib();
int codec_bind_png();
int codec_bind_snappy();
int app_load_webp_dll();  // silent; sets g_webp_loaded
// Shutdown order: snappy, PNG, zlib, then WebP.
void codec_unload_all();
