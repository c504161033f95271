// The decoder thread and its hand-off, the dispatch on file type, the alpha-0 rule, and
// the two formats that decode nothing of their own (PSD, character motion data).
#include "graphics/img_decode.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/err.h"
#include "core/frame.h"
#include "core/locks.h"
#include "core/quit.h"
#include "graphics/kcg.h"
#include "graphics/kern.h"
#include "platform/thread.h"

DecodeRequest g_decode_request;
std::atomic<int32_t> g_decode_result{0};
Event* g_decoder_request = nullptr;
Event* g_decoder_taken = nullptr;
Event* g_decoder_done = nullptr;

const ImgEmoteOps g_img_emote_absent = {0, nullptr, nullptr, nullptr, nullptr};
ImgEmoteOps g_img_emote_ops = g_img_emote_absent;

namespace {

PlatThread g_decoder_thread;
// Guards the slot's input pointer and the serving flag together, so that a request is
// either taken by a serving thread or refused and released by its caller, never lost.
std::mutex g_slot_mutex;
bool g_serving = false;
std::atomic<uint8_t> g_stop{0};
ResFile g_slot_file;

// The thread is gone or going: whatever was handed over is released, and every caller
// waiting on either event is let through for good (they find the thread not serving).
void stop_serving() {
    frame_decoder_waiting_set(1);  // a thread that has ended works on nothing
    {
        std::lock_guard<std::mutex> g(g_slot_mutex);
        g_serving = false;
        if (g_decode_request.input) {
            std::free(g_decode_request.input);
            g_decode_request.input = nullptr;
            g_decode_result = -1;
            if (g_decode_request.image) g_decode_request.image->busy = 0;
        }
    }
    event_set(g_decoder_taken);
    event_set(g_decoder_done);
}

void report_result(int result, const char* name) {
    if (result == IMG_RESULT_PNG_LIBRARY) err_report(IMG_ERR_PNG_LIBRARY, 1);
    if (result == IMG_RESULT_TOO_LARGE) err_report_fmt(IMG_ERR_TOO_LARGE, 1, name);
}

void img_decoder_thread(void*) {
    for (;;) {
        // A stop asked for while a request ran must not wait for another request.
        if (g_stop.load()) {
            stop_serving();
            return;
        }
        frame_decoder_waiting_set(1);
        event_wait(g_decoder_request, PLAT_INFINITE);
        frame_decoder_waiting_set(0);
        event_reset(g_decoder_done);
        if (g_quit.load() || g_stop.load()) {
            stop_serving();
            return;
        }
        DecodeRequest& rq = g_decode_request;
        int result = 0;
        if (rq.image && rq.input) {
            result = img_decode_dispatch(rq.type, rq.file, rq.image, rq.name);
            img_fix_zero_alpha(rq.image);
        }
        // Types without a decoder never signal it themselves.
        img_decode_taken();
        {
            std::lock_guard<std::mutex> g(g_slot_mutex);
            std::free(rq.input);
            rq.input = nullptr;
            g_slot_file.data = nullptr;
        }
        g_decode_result = result;
        report_result(result, rq.name);
        if (rq.image) rq.image->busy = 0;
        event_reset(g_decoder_request);
        event_set(g_decoder_done);
    }
}

void refuse(uint8_t* input, ObjAttr* image) {
    std::free(input);
    if (image) image->busy = 0;
}

}  // namespace

int app_start_decoder_thread() {
    // The events live for the whole process: a late caller may still be waiting on them
    // when the thread stops.
    if (!g_decoder_request) g_decoder_request = event_create(true, false);
    if (!g_decoder_taken) g_decoder_taken = event_create(true, false);
    if (!g_decoder_done) g_decoder_done = event_create(true, true);
    if (!g_decoder_request || !g_decoder_taken || !g_decoder_done) return -1;
    kcg_register_jobs();  // KCG parts run as pool jobs from the first decode on
    if (g_decoder_thread.started.load()) return 0;
    event_reset(g_decoder_request);
    event_reset(g_decoder_taken);
    event_set(g_decoder_done);
    g_stop.store(0);
    {
        std::lock_guard<std::mutex> g(g_slot_mutex);
        g_serving = true;
    }
    if (plat_thread_start(&g_decoder_thread, img_decoder_thread, g_decode_request.name) != 0) {
        std::lock_guard<std::mutex> g(g_slot_mutex);
        g_serving = false;
        return -1;
    }
    return 0;
}

void app_stop_decoder_thread() {
    if (!g_decoder_request) return;
    g_stop.store(1);
    event_set(g_decoder_request);
    plat_thread_join(&g_decoder_thread);
    g_decoder_thread.thread = std::thread();
    g_decoder_thread.started.store(false);
    stop_serving();
}

bool img_decoder_serving() {
    std::lock_guard<std::mutex> g(g_slot_mutex);
    return g_serving;
}

int img_decode_sync(const char* name, ResFile* file, ObjAttr* image, int32_t type) {
    uint8_t* input = file ? file->data : nullptr;
    if (file) file->data = nullptr;
    EngineLock hold(4);
    if (!image || !input || !g_decoder_done) {
        refuse(input, image);
        return -1;
    }
    image->busy = 1;
    event_wait(g_decoder_done, PLAT_INFINITE);
    {
        std::lock_guard<std::mutex> g(g_slot_mutex);
        if (!g_serving) {
            refuse(input, image);
            return -1;
        }
        // Cleared here, not after the wait: the thread may signal it more than once per
        // request, and a late signal must not let the next caller through early.
        event_reset(g_decoder_taken);
        DecodeRequest& rq = g_decode_request;
        size_t n = name ? std::strlen(name) : 0;
        if (n >= sizeof rq.name) n = sizeof rq.name - 1;
        if (n) std::memcpy(rq.name, name, n);
        rq.name[n] = 0;
        g_slot_file = *file;
        g_slot_file.data = input;
        rq.file = &g_slot_file;
        rq.image = image;
        rq.input = input;
        rq.type = type;
    }
    event_set(g_decoder_request);
    // Once the thread has stopped both events stay set, so no waiter can hang.
    event_wait(g_decoder_taken, PLAT_INFINITE);
    event_wait(g_decoder_done, PLAT_INFINITE);
    return g_decode_result;
}

namespace {
// Each file type's decoder, in the order of the file-type list (core/resfile.h).
struct DecoderRow {
    uint8_t type;
    ImgDecoder decode;
};
constexpr DecoderRow k_decoders[] = {
    {FT_BMP, img_decode_bmp}, {FT_PNG, img_decode_png},   {FT_JPG, img_decode_jpeg},
    {FT_GIF, img_decode_gif}, {FT_WAV, nullptr},          {FT_OGG, nullptr},
    {FT_PSD, img_decode_psd}, {FT_KCG, img_decode_kcg},   {FT_PSB, img_decode_emote},
    {FT_WEBP, img_decode_webp},
};
static_assert(std::size(k_decoders) == FILE_TYPE_COUNT, "one decoder row per file type");
consteval bool decoders_in_type_order() {
    for (int k = 0; k < FILE_TYPE_COUNT; ++k)
        if (k_decoders[k].type != k_file_types[k].code) return false;
    return true;
}
static_assert(decoders_in_type_order(), "decoder rows follow the file-type list");
}  // namespace

ImgDecoder img_decoder_for(int32_t type) {
    const FileTypeRow* row = type >= 0 && type <= 255 ? file_type_row(static_cast<uint8_t>(type)) : nullptr;
    return row ? k_decoders[row->code - 1].decode : nullptr;
}

int img_decode_dispatch(int32_t type, const ResFile* file, ObjAttr* image, const char* name) {
    const ImgDecoder decode = img_decoder_for(type);
    return decode ? decode(file, image, name) : 0;
}

void img_decode_taken() {
    if (g_decoder_taken) event_set(g_decoder_taken);
}

void img_fix_zero_alpha(ObjAttr* image) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return;
    uint8_t* p = image->pixels;
    const uint64_t n = uint64_t(image->width) * uint64_t(image->height);
    for (uint64_t i = 0; i < n; ++i, p += 4) {
        if (p[3] == 0) {
            p[0] = p[1] = p[2] = 0x80;
        }
    }
}

int img_set_pixels(ObjAttr* image, int32_t width, int32_t height, const char* name) {
    PixelBuf* p = img_alloc_pixels(image->base_pixels, width, height, name);
    if (!p) return -1;
    // Never show what the allocator left there: a decoder that stops early leaves black.
    g_kern_table.kern_zero(p, size_t(img_pixels_size(width, height)));
    image->base_pixels = p;
    image->pixels = p;
    image->width = width;
    image->height = height;
    return 0;
}

int img_decode_psd(const ResFile*, ObjAttr*, const char* name) {
    img_decode_taken();
    err_report_fmt(IMG_ERR_PSD, 1, name ? name : "");
    return -1;
}

int img_decode_emote(const ResFile* file, ObjAttr* image, const char* name) {
    img_decode_taken();
    if (img_set_pixels(image, 2, 2, name) != 0) return -1;
    const ImgEmoteOps& ops = g_img_emote_ops;
    if (!ops.present || !ops.load_player) return 0;
    image->kind = 2;
    if (ops.release_player) ops.release_player(image);
    if (ops.load_player(image, file->data, file->size) != 0) {
        err_msgbox("", "E-mote 読込に失敗しました. = %s", name ? name : "");
        return -1;
    }
    if (ops.set_scale) ops.set_scale(image->emote_player, 0.0, 0, 0);
    if (ops.start) ops.start(image->emote_player);
    return 0;
}
