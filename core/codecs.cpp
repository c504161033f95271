#include "core/codecs.h"

#include "core/err.h"

namespace {
// Stand-ins for missing entries: every call fails the way its callers already handle.
int missing_uncompress(uint8_t*, int32_t* n, const uint8_t*, int32_t) {
    // The output size is zeroed as well as the error returned, so a caller that reads it after a
    // failure gets 0 and not an unset value.
    if (n) *n = 0;
    return -2;
}
int missing_compress(uint8_t*, int32_t* n, const uint8_t*, int32_t, int) {
    if (n) *n = 0;
    return -2;
}
int32_t missing_snappy_length(int32_t) { return 0; }
int missing_snappy_compress(const uint8_t*, int32_t, uint8_t*, int32_t* n) {
    if (n) *n = 0;
    return 1;
}
int missing_snappy_ulength(const uint8_t*, int32_t, int32_t* n) {
    if (n) *n = 0;
    return 1;
}
int missing_snappy_uncompress(const uint8_t*, int32_t, uint8_t*, int32_t* n) {
    if (n) *n = 0;
    return 1;
}
// A missing library gives the same result as a damaged image, with both dimensions 0.
int missing_png_preload(const char*, const uint8_t*, int32_t, int32_t* w, int32_t* h, uint8_t*) {
    if (w) *w = 0;
    if (h) *h = 0;
    return PNG_ERR_DAMAGED;
}
int missing_png_load(uint8_t*, int32_t, int32_t) { return PNG_ERR_DAMAGED; }
int missing_png_save(const char*, const uint8_t*, int32_t, int32_t, uint8_t, int) { return 2; }
void missing_png_end() {}
int missing_webp_info(const uint8_t*, int32_t, int32_t* w, int32_t* h) {
    if (w) *w = 0;
    if (h) *h = 0;
    return -1;
}
int missing_webp_decode(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t) { return -1; }
int32_t missing_webp_encode(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int, int) { return 0; }

// Looks up by name when one is given, otherwise by ordinal: ("RUVed_Compress", ordinal 0) ignores
// the 0, while (nullptr, ordinal 2) asks for entry 2. The cast is unchecked, so Fn must match the
// real signature and calling convention of the entry. A null missing_text makes the fallback
// silent.
template <typename Fn>
Fn entry_or(PlatLibrary* lib, int ordinal, const char* name, Fn fallback, const char* missing_text) {
    void* p = name ? plat_lib_entry_named(lib, name) : plat_lib_entry(lib, ordinal);
    if (p) return reinterpret_cast<Fn>(p);
    if (missing_text) err_msgbox(nullptr, "%s", missing_text);
    return fallback;
}

// failure_format must take a %d and then a %s, in that order, for the error code and its text.
PlatLibrary* load_or_report(const char* name, const char* failure_format) {
    PlatLibrary* lib = plat_lib_load(name);
    if (!lib) {
        // The code is fetched directly after the failed load, before the message box makes calls
        // of its own.
        int code = plat_lib_last_error();
        err_msgbox("", failure_format, code, plat_lib_error_text(code));
    }
    return lib;
}
}  // namespace

// These initial values make a call before binding, or after a failed load, fail in the ordinary
// way.
ZlibUncompressFn g_zlib_uncompress = missing_uncompress;
ZlibCompressFn g_zlib_compress = missing_compress;
PlatLibrary* g_zlib_dll = nullptr;
PngFns g_png_fn = {missing_png_preload, missing_png_load, missing_png_save, missing_png_end};
PlatLibrary* g_png_dll = nullptr;
SnappyFns g_snappy_fn = {missing_snappy_length, missing_snappy_compress, missing_snappy_ulength,
                         missing_snappy_uncompress};
PlatLibrary* g_snappy_dll = nullptr;
WebpFns g_webp_fn = {missing_webp_info, missing_webp_decode, missing_webp_encode};
PlatLibrary* g_webp_dll = nullptr;
uint8_t g_webp_loaded = 0;

int codec_bind_zlib() {
    g_zlib_dll = load_or_report("ROVUV.DLL", "ROVUV.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s");
    if (!g_zlib_dll) return -1;
    const char* missing = "ROVUV_PRELOAD が見つかりません。";
    g_zlib_uncompress = entry_or<ZlibUncompressFn>(g_zlib_dll, 1, nullptr, missing_uncompress, missing);
    g_zlib_compress = entry_or<ZlibCompressFn>(g_zlib_dll, 2, nullptr, missing_compress, missing);
    return 0;
}

int codec_bind_png() {
    g_png_dll = load_or_report("ROZED.DLL", "ROZED.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s");
    if (!g_png_dll) return -1;
    g_png_fn.preload = entry_or<PngPreloadFn>(g_png_dll, 1, nullptr, missing_png_preload,
                                              "ROZED_PRELOAD が見つかりません。");
    g_png_fn.load = entry_or<PngLoadFn>(g_png_dll, 2, nullptr, missing_png_load, "ROZED_LOAD が見つかりません。");
    g_png_fn.save = entry_or<PngSaveFn>(g_png_dll, 3, nullptr, missing_png_save, "ZERER_AZAZ が見つかりません。");
    g_png_fn.end = entry_or<PngEndFn>(g_png_dll, 4, nullptr, missing_png_end, "ROZED_END が見つかりません。");
    return 0;
}

int codec_bind_snappy() {
    g_snappy_dll = load_or_report("RUVED.DLL", "RUVED.DLL エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n%s");
    if (!g_snappy_dll) return -1;
    // The length query is never tested for at start-up; a missing one simply yields 0.
    g_snappy_fn.compressed_length = entry_or<SnappyCompressedLengthFn>(g_snappy_dll, 0, "RUVed_CompressedLength",
                                                                       missing_snappy_length, nullptr);
    g_snappy_fn.compress = entry_or<SnappyCompressFn>(g_snappy_dll, 0, "RUVed_Compress", missing_snappy_compress,
                                                      "RUVed_Compress が見つかりません。");
    g_snappy_fn.uncompressed_length =
        entry_or<SnappyUncompressedLengthFn>(g_snappy_dll, 0, "RUVed_UncompressedLength", missing_snappy_ulength,
                                             "RUVed_UncompressedLength が見つかりません。");
    g_snappy_fn.uncompress = entry_or<SnappyUncompressFn>(g_snappy_dll, 0, "RUVed_Uncompress",
                                                          missing_snappy_uncompress, "RUVed_Uncompress が見つかりません。");
    return 0;
}

// The result is 0 in both cases, so only g_webp_loaded tells whether the library is there.
int app_load_webp_dll() {
    g_webp_dll = plat_lib_load("DIDEZ.DLL");
    if (!g_webp_dll) return 0;  // silent: reading a WebP image reports it
    g_webp_fn.info = entry_or<WebpInfoFn>(g_webp_dll, 2, nullptr, missing_webp_info, nullptr);
    g_webp_fn.decode = entry_or<WebpDecodeFn>(g_webp_dll, 3, nullptr, missing_webp_decode, nullptr);
    g_webp_fn.encode = entry_or<WebpEncodeFn>(g_webp_dll, 4, nullptr, missing_webp_encode, nullptr);
    g_webp_loaded = 1;
    return 0;
}

void codec_unload_all() {
    // Addresses of the globals, so that the loop can clear the handles themselves as well as free
    // them.
    PlatLibrary** libs[] = {&g_snappy_dll, &g_png_dll, &g_zlib_dll, &g_webp_dll};
    for (PlatLibrary** lib : libs) {
        plat_lib_free(*lib);
        *lib = nullptr;
    }
    // Until these assignments run, the slots still point into the freed libraries, so no codec
    // call may overlap this function.
    g_zlib_uncompress = missing_uncompress;
    g_zlib_compress = missing_compress;
    g_png_fn = {missing_png_preload, missing_png_load, missing_png_save, missing_png_end};
    g_snappy_fn = {missing_snappy_length, missing_snappy_compress, missing_snappy_ulength, missing_snappy_uncompress};
    g_webp_fn = {missing_webp_info, missing_webp_decode, missing_webp_encode};
    g_webp_loaded = 0;
}
