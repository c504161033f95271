// WebP through libwebp: size query, decode into B, G, R, A rows, encode to memory.
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstring>

int codec_webp_info(const uint8_t* data, int32_t size, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (!data || size <= 0 || !WebPGetInfo(data, static_cast<size_t>(size), &w, &h)) {
        // Failure zeroes whichever outputs were given; success needs both pointers.
        if (width) *width = 0;
        if (height) *height = 0;
        return -1;
    }
    *width = w;
    *height = h;
    return 0;
}

int codec_webp_decode(const uint8_t* data, uint8_t* dst, int32_t size, int32_t width, int32_t height) {
    if (!data || !dst || size <= 0 || width <= 0 || height <= 0) return -1;
    int w = 0, h = 0;
    // The header is read again because dst was sized from the caller's width and height; a
    // mismatch is refused before any pixel is written.
    if (!WebPGetInfo(data, static_cast<size_t>(size), &w, &h) || w != width || h != height) return -1;
    // Rows are packed without padding: 100 x 50 pixels give a stride of 400 and need 20000 bytes
    // in dst.
    const size_t stride = static_cast<size_t>(width) * 4;
    uint8_t* r = WebPDecodeBGRAInto(data, static_cast<size_t>(size), dst, stride * static_cast<size_t>(height),
                                    static_cast<int>(stride));
    return r ? 0 : -1;
}

int32_t codec_webp_encode(const uint8_t* bgra, uint8_t* out, int32_t out_capacity, int32_t width, int32_t height,
                          int, int quality) {
    if (!bgra || !out || out_capacity <= 0 || width <= 0 || height <= 0) return 0;
    uint8_t* enc = nullptr;
    const int stride = width * 4;
    // A negative quality selects lossless encoding; 0 to 100 is lossy, and larger values count as
    // 100.
    size_t n = quality < 0 ? WebPEncodeLosslessBGRA(bgra, width, height, stride, &enc)
                           : WebPEncodeBGRA(bgra, width, height, stride, quality > 100 ? 100.0f : float(quality), &enc);
    // An image that does not fit gives 0, just like a failed encode, and out is left untouched.
    if (n == 0 || n > static_cast<size_t>(out_capacity)) {
        WebPFree(enc);
        return 0;
    }
    std::memcpy(out, enc, n);
    WebPFree(enc);
    return static_cast<int32_t>(n);
}
