// "TheoraLib.dll" as the engine binds it: the OGV decoder library behind the codec
// library table (platform/codec_libs.h), 24 entries found by name. Video decoding is on
// libtheora and libogg: pictures decoded forward (a request for an earlier one starts
// again at the beginning), converted from BT.601 YCbCr to BGRA with alpha 255 and written
// only through the caller's row callback. The audio side reads the Vorbis headers and
// decodes no sound. Handles are opaque; every entry accepts a null handle.
#pragma once
#include <cstdint>

// The stream comes from the caller's memory through these.
using TheoraReadFn = uint32_t (*)(const uint8_t* data, uint8_t* dst, uint32_t offset, uint32_t count);
using TheoraSizeFn = uint32_t (*)();
// The first byte of picture row `row` (0 at the top), null when there is none.
using TheoraRowFn = uint8_t* (*)(void* ignored, int32_t row);
// Announces the picture size before the first row is written; negative when the caller
// could not make room, and then no row is asked for.
using TheoraFrameSizeFn = int32_t (*)(void* ignored, int32_t width, int32_t height);

// The widest and tallest picture the library accepts (a layer is never wider).
constexpr int32_t THEORA_MAX_SIDE = 8192;

using TheoraMCreateFn = void* (*)();
using TheoraMFreeFn = void (*)(void* video);
using TheoraMInitFn = int32_t (*)(void* video);
// 1 when the headers were read and the picture size announced, else 0.
using TheoraMLoadFn = int32_t (*)(void* video, const uint8_t* data, TheoraReadFn read, TheoraSizeFn size,
                                  uint8_t* frame_buf, TheoraRowFn row, TheoraFrameSizeFn frame_size, int32_t flags);
using TheoraMExistsFn = int32_t (*)(void* video);
// 1 when picture `index` now stands in the rows, else 0.
using TheoraMDecodeFrameFn = int32_t (*)(void* video, int32_t index);
// 1: row 0 is the top of the picture; 0: row 0 is its bottom.
using TheoraMSetVReversFn = void (*)(void* video, int32_t on);
using TheoraMSetDecodeModeFn = void (*)(void* video, int32_t mode);
using TheoraMNowFrameFn = int32_t (*)(void* video);
using TheoraMTotalFrameFn = int32_t (*)(void* video);
using TheoraMTotalTimeFn = int32_t (*)(void* video);  // milliseconds
using TheoraMInfoFn = int32_t (*)(void* video, int32_t* width, int32_t* height, int32_t* fps_num, int32_t* fps_den);
using TheoraMCommentFn = const char* (*)(void* video, int32_t index);

using TheoraWCreateFn = void* (*)();
using TheoraWFreeFn = void (*)(void* audio);
using TheoraWInitFn = int32_t (*)(void* audio);
using TheoraWLoadFn = int32_t (*)(void* audio, const uint8_t* data, TheoraReadFn read, TheoraSizeFn size);
using TheoraWExistsFn = int32_t (*)(void* audio);
using TheoraWDecodeSampleFn = int32_t (*)(void* audio, int16_t* dst, int32_t frames);
using TheoraWNowSampleFn = int32_t (*)(void* audio);
using TheoraWTotalSampleFn = int64_t (*)(void* audio);
using TheoraWTotalTimeFn = int32_t (*)(void* audio);
using TheoraWInfoFn = int32_t (*)(void* audio, int32_t* channels, int32_t* rate);
using TheoraWCommentFn = const char* (*)(void* audio, int32_t index);

// The 24 entries, by the names the engine resolves.
void* theoralib_m_create();
void theoralib_m_free(void* video);
int32_t theoralib_m_init(void* video);
int32_t theoralib_m_load(void* video, const uint8_t* data, TheoraReadFn read, TheoraSizeFn size, uint8_t* frame_buf,
                         TheoraRowFn row, TheoraFrameSizeFn frame_size, int32_t flags);
int32_t theoralib_m_exists(void* video);
int32_t theoralib_m_decodeframe(void* video, int32_t index);
void theoralib_m_setvrevers(void* video, int32_t on);
void theoralib_m_setdecodemode(void* video, int32_t mode);
int32_t theoralib_m_nowframe(void* video);
int32_t theoralib_m_totalframe(void* video);
int32_t theoralib_m_totaltime(void* video);
int32_t theoralib_m_info(void* video, int32_t* width, int32_t* height, int32_t* fps_num, int32_t* fps_den);
const char* theoralib_m_comment(void* video, int32_t index);
void* theoralib_w_create();
void theoralib_w_free(void* audio);
int32_t theoralib_w_init(void* audio);
int32_t theoralib_w_load(void* audio, const uint8_t* data, TheoraReadFn read, TheoraSizeFn size);
int32_t theoralib_w_exists(void* audio);
int32_t theoralib_w_decodesample(void* audio, int16_t* dst, int32_t frames);
int32_t theoralib_w_nowsample(void* audio);
int64_t theoralib_w_totalsample(void* audio);
int32_t theoralib_w_totaltime(void* audio);
int32_t theoralib_w_info(void* audio, int32_t* channels, int32_t* rate);
const char* theoralib_w_comment(void* audio, int32_t index);
