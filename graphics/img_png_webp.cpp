// PNG and WebP files through the codec table.
#include <cstring>

#include "core/err.h"
#include "core/codecs.h"
#include "graphics/img_decode.h"

namespace {
constexpr uint32_t k_max_codec_input = 0x7FFFFFFFu;  // the codec entries take int32 sizes
}

// Works in two steps on the codec's own state: preload yields the size and opacity, then load
// fills the buffer allocated in between. Once preload has succeeded, each way out goes through
// end().
int img_decode_png(const ResFile* file, ObjAttr* image, const char* name) {
    if (file->size > k_max_codec_input) {
        img_decode_taken();
        return PNG_ERR_DAMAGED;
    }
    int32_t w = 0, h = 0;
    uint8_t opaque = 0;
    int r = g_png_fn.preload(name ? name : "", file->data, int32_t(file->size), &w, &h, &opaque);
    img_decode_taken();
    if (r != 0) return r;
    // Checked before img_set_pixels, so a refused file leaves the image's old buffer and size
    // alone. The decoder thread turns this result into the message.
    if (w > PIXBUF_MAX_WIDTH || h > PIXBUF_MAX_WIDTH || w <= 0 || h <= 0) {
        g_png_fn.end();
        return IMG_RESULT_TOO_LARGE;
    }
    if (img_set_pixels(image, w, h, name) != 0) {
        g_png_fn.end();
        return -1;
    }
    image->has_alpha = opaque ? 0 : 1;
    // Four bytes per pixel: a width of 300 passes 1200.
    r = g_png_fn.load(image->pixels, h, w * 4);
    g_png_fn.end();
    // A file damaged after its header keeps the rows read so far but is not a good image.
    return r == 0 ? 0 : PNG_ERR_DAMAGED;
}

int img_decode_webp(const ResFile* file, ObjAttr* image, const char* name) {
    // Signalling this early is possible because the decoder thread frees the input only after the
    // decoder returns.
    img_decode_taken();
    if (!g_webp_loaded) {
        err_msgbox("", "WebP の読込に対応していません。");
        return -1;
    }
    const uint8_t* d = file->data;
    int32_t w = 0, h = 0;
    // The order matters: 12 bytes are needed before offsets 8 to 11 can be compared, and the upper
    // bound keeps the int32 cast from going negative.
    if (file->size < 12 || file->size > k_max_codec_input || std::memcmp(d, "RIFF", 4) != 0 ||
        std::memcmp(d + 8, "WEBP", 4) != 0 || g_webp_fn.info(d, int32_t(file->size), &w, &h) != 0 || w <= 0 ||
        h <= 0) {
        err_msgbox("", "File Check Error.");
        return -1;
    }
    if (w > PIXBUF_MAX_WIDTH || h > PIXBUF_MAX_WIDTH) {
        // Reported here, so the result is -1 rather than IMG_RESULT_TOO_LARGE, which the thread
        // would report again.
        err_report_fmt(IMG_ERR_TOO_LARGE, 1, name ? name : "");
        return -1;
    }
    if (img_set_pixels(image, w, h, name) != 0) return -1;
    image->has_alpha = 1;
    return g_webp_fn.decode(d, image->pixels, int32_t(file->size), w, h) == 0 ? 0 : -1;
}
