// Image decoding: one decoder thread turns a whole image file in memory into the pixel
// buffer of an ObjAttr. Callers hand it one request at a time through img_decode_sync.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/resfile.h"
#include "graphics/attr.h"
#include "platform/sync.h"

// Format decoder results the thread turns into reports.
constexpr int IMG_RESULT_PNG_LIBRARY = 101;
constexpr int IMG_RESULT_TOO_LARGE = 102;

constexpr int IMG_NAME_CAP = 1024;
// An alpha-0 pixel becomes this value after every decode (shared with the canvas fill).
constexpr uint32_t IMG_CLEAR_PIXEL = 0x00808080u;

struct DecodeRequest {
    char name[IMG_NAME_CAP];
    ResFile* file;
    ObjAttr* image;
    uint8_t* input;  // owned by the decoder thread from the hand-off on
    int32_t type;
};

extern DecodeRequest g_decode_request;
// Atomic: a caller reads it after its wait while a stopping thread may still write it.
extern std::atomic<int32_t> g_decode_result;
extern Event* g_decoder_request;  // manual reset, unsignalled
extern Event* g_decoder_taken;    // manual reset, unsignalled: the caller may go on
extern Event* g_decoder_done;     // manual reset, signalled while idle

// Creates the three events and starts the thread: 0, or -1 (nothing left running).
int app_start_decoder_thread();
// Ends the thread (as shutdown does after raising g_quit), joins it and frees the events.
// Every caller still waiting is released; later requests are refused.
void app_stop_decoder_thread();
// True while the thread accepts requests.
bool img_decoder_serving();

// Decodes the caller's file (read whole into memory) into image on the decoder thread.
// The input bytes pass to the decoder side in every case (file->data is cleared), and
// are released there. Returns the format decoder's result: 0 decoded, nonzero failed
// or refused (reports were made on the way).
int img_decode_sync(const char* name, ResFile* file, ObjAttr* image, int32_t type);

// Format decoders: (file, image, name) -> 0 success, nonzero failure. Each sets
// input-taken (img_decode_taken) once it no longer needs the caller. They set the
// image's size only together with a new zero-filled buffer of that size.
int img_decode_bmp(const ResFile* file, ObjAttr* image, const char* name);
int img_decode_png(const ResFile* file, ObjAttr* image, const char* name);
int img_decode_jpeg(const ResFile* file, ObjAttr* image, const char* name);
int img_decode_gif(const ResFile* file, ObjAttr* image, const char* name);
int img_decode_psd(const ResFile* file, ObjAttr* image, const char* name);
int img_decode_kcg(const ResFile* file, ObjAttr* image, const char* name);
int img_decode_emote(const ResFile* file, ObjAttr* image, const char* name);
int img_decode_webp(const ResFile* file, ObjAttr* image, const char* name);
using ImgDecoder = int (*)(const ResFile* file, ObjAttr* image, const char* name);
// The decoder of a file type code (core/resfile.h), null for the sound types and
// unknown codes.
ImgDecoder img_decoder_for(int32_t type);
// Runs the decoder for a file type code (none for the sound types and unknown codes:
// result 0).
int img_decode_dispatch(int32_t type, const ResFile* file, ObjAttr* image, const char* name);

// The alpha-0 rule over the whole image; does nothing without pixels.
void img_fix_zero_alpha(ObjAttr* image);
// Signals input-taken (no-op when the thread's events do not exist).
void img_decode_taken();

// Gives image a zero-filled buffer of width x height (reusing its old one), and only then
// its new size, has_alpha untouched. 0, or -1 after img_alloc_pixels reported; the image
// is then left exactly as it was.
int img_set_pixels(ObjAttr* image, int32_t width, int32_t height, const char* name);

// The character-animation runtime behind ".psb" files. On this platform no runtime
// exists and `present` is 0; tests install a double.
struct ImgEmoteOps {
    uint8_t present;
    void (*release_player)(ObjAttr* image);
    int (*load_player)(ObjAttr* image, const uint8_t* data, uint32_t size);  // 0 loaded
    void (*set_scale)(void* player, double scale, int32_t a, int32_t b);     // driver 222
    void (*start)(void* player);                                             // driver 205
};
extern ImgEmoteOps g_img_emote_ops;
extern const ImgEmoteOps g_img_emote_absent;
