/*
 * Decodes the video of an Ogg Theora stream into the caller's BGRA rows, and reads the length,
 * format and comments of an Ogg Vorbis one. Bytes come through the caller's read callback, are cut
 * into pages and then packets, and go to the decoder. A load parses the three headers and scans
 * the stream once for its last position; frames are then decoded forward, with a restart from the
 * top for going back. Handles are untyped pointers to one Video or Audio, and a video's stream
 * must stay readable as long as frames are decoded from it.
 */
#include "platform/theora_lib.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include "platform/movie_scaler.h"
#include "platform/movie_yuv.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr uint32_t k_chunk = 64 * 1024;

// The caller's stream, read forward through its callbacks.
struct Source {
    const uint8_t* data = nullptr;
    TheoraReadFn read = nullptr;
    uint32_t total = 0;
    uint32_t pos = 0;
};

// Moves the next chunk of the stream into the sync buffer. The end, a read of nothing and a count
// above what was asked all return false, so next_page treats each as the end. A 100000-byte stream
// read in full chunks takes 65536 bytes, then 34464.
bool feed(ogg_sync_state* oy, Source* s) {
    if (!s->read || s->pos >= s->total) return false;
    const uint32_t n = std::min(k_chunk, s->total - s->pos);
    char* buf = ogg_sync_buffer(oy, long(n));
    if (!buf) return false;
    const uint32_t got = s->read(s->data, reinterpret_cast<uint8_t*>(buf), s->pos, n);
    if (got == 0 || got > n) return false;
    ogg_sync_wrote(oy, long(got));
    s->pos += got;
    return true;
}

// The next page of the stream, or false at its end.
bool next_page(ogg_sync_state* oy, Source* s, ogg_page* pg) {
    for (;;) {
        const int r = ogg_sync_pageout(oy, pg);
        if (r == 1) return true;
        // 0 means more bytes are needed. A negative result means bytes that form no page were
        // skipped, so the buffer is tried again before reading on.
        if (r == 0 && !feed(oy, s)) return false;
    }
}

// The largest granule position of stream `serial`, scanning the whole file.
int64_t last_granule(Source s, int serial) {
    // The source is a copy and the sync state is local, so the scan leaves the caller's position
    // and buffered pages alone.
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    s.pos = 0;
    // Stays -1 when no page of the stream has a position; pages on which no packet ends carry -1
    // themselves and so never win.
    int64_t best = -1;
    ogg_page pg;
    while (next_page(&oy, &s, &pg))
        if (ogg_page_serialno(&pg) == serial) best = std::max<int64_t>(best, ogg_page_granulepos(&pg));
    ogg_sync_clear(&oy);
    return best;
}

AVPixelFormat pixel_format(th_pixel_fmt f) {
    switch (f) {
    case TH_PF_420: return AV_PIX_FMT_YUV420P;
    case TH_PF_422: return AV_PIX_FMT_YUV422P;
    case TH_PF_444: return AV_PIX_FMT_YUV444P;
    default: return AV_PIX_FMT_NONE;
    }
}

// One movie. The source position, both ogg states, the decoder and next_frame describe the same
// point in the stream, so they move together and restart rewinds them as one.
struct Video {
    Source src;
    bool loaded = false;
    int32_t vrevers = 0;
    int32_t decode_mode = 0;
    ogg_sync_state oy{};
    ogg_stream_state os{};
    bool sync_init = false, stream_init = false;
    int serial = 0;
    th_info ti{};
    th_comment tc{};
    // Kept after loading, since restart builds each new decoder from it.
    th_setup_info* setup = nullptr;
    th_dec_ctx* dec = nullptr;
    int32_t skip = 0;        // header packets still to pass over after a restart
    int32_t next_frame = 0;  // the picture the next data packet holds
    int32_t now = -1;        // the picture last put into the rows
    int32_t total = 0;
    TheoraRowFn row = nullptr;
    // False when the caller turned the picture size down: frames still decode, but no row is
    // written.
    bool rows_ok = false;
    AVPixelFormat fmt = AV_PIX_FMT_NONE;
    SwsContext* sws = nullptr;
    std::vector<uint8_t> bgra;
    bool have_picture = false;
};

// Frees what a load built, even a half-finished one, and returns to the unloaded state. The row
// order set through theoralib_m_setvrevers is left alone, so it may be chosen before loading.
void video_reset(Video* v) {
    if (v->dec) th_decode_free(v->dec);
    v->dec = nullptr;
    if (v->setup) th_setup_free(v->setup);
    v->setup = nullptr;
    if (v->stream_init) ogg_stream_clear(&v->os);
    if (v->sync_init) ogg_sync_clear(&v->oy);
    v->stream_init = v->sync_init = false;
    th_comment_clear(&v->tc);
    th_info_clear(&v->ti);
    sws_freeContext(v->sws);
    v->sws = nullptr;
    v->loaded = v->rows_ok = v->have_picture = false;
    v->next_frame = 0;
    v->now = -1;
    v->total = 0;
}

// Reads pages until the Theora stream's three headers are in; false when there is none.
bool read_headers(Video* v) {
    th_info_init(&v->ti);
    th_comment_init(&v->tc);
    ogg_sync_init(&v->oy);
    v->sync_init = true;
    int headers = 0;
    ogg_page pg;
    while (headers < 3) {
        if (!next_page(&v->oy, &v->src, &pg)) return false;
        if (!v->stream_init) {
            // Each stream opens with a page marked as its beginning, and only such a page can hold
            // the Theora identification header; others are passed over until a stream is chosen.
            if (!ogg_page_bos(&pg)) continue;
            ogg_stream_state probe;
            ogg_stream_init(&probe, ogg_page_serialno(&pg));
            ogg_stream_pagein(&probe, &pg);
            ogg_packet op;
            if (ogg_stream_packetout(&probe, &op) == 1 &&
                th_decode_headerin(&v->ti, &v->tc, &v->setup, &op) > 0) {
                // The copy takes over the probe's buffers, so the probe is cleared only on the
                // other branch.
                v->os = probe;
                v->stream_init = true;
                v->serial = ogg_page_serialno(&pg);
                headers = 1;
            } else {
                ogg_stream_clear(&probe);
            }
        } else if (ogg_page_serialno(&pg) == v->serial) {
            ogg_stream_pagein(&v->os, &pg);
        }
        ogg_packet op;
        // One page can hold several packets: the comment and setup headers often share one, and
        // both are taken here before another page is read.
        while (v->stream_init && headers < 3 && ogg_stream_packetout(&v->os, &op) == 1) {
            const int r = th_decode_headerin(&v->ti, &v->tc, &v->setup, &op);
            if (r <= 0) return false;  // a data packet before the last header
            ++headers;
        }
    }
    return true;
}

// Starts reading the data packets again from the beginning.
void restart(Video* v) {
    // Buffered pages and part-built packets belong to the old position and would be mixed into the
    // new one.
    ogg_sync_reset(&v->oy);
    ogg_stream_reset(&v->os);
    v->src.pos = 0;
    v->skip = 3;
    v->next_frame = 0;
    v->have_picture = false;  // the new decoder has shown nothing yet
    if (v->dec) th_decode_free(v->dec);
    v->dec = th_decode_alloc(&v->ti, v->setup);
}

// Hands out the packets already in the stream state, then adds pages of this stream until one
// completes; pages of other streams are dropped. The packet points into the stream state's memory,
// so use it before the next call. False means the stream has ended.
bool next_packet(Video* v, ogg_packet* op) {
    for (;;) {
        const int r = ogg_stream_packetout(&v->os, op);
        if (r == 1) {
            if (v->skip > 0) {
                --v->skip;
                continue;
            }
            return true;
        }
        if (r < 0) continue;  // a gap in the stream
        ogg_page pg;
        if (!next_page(&v->oy, &v->src, &pg)) return false;
        if (ogg_page_serialno(&pg) == v->serial) ogg_stream_pagein(&v->os, &pg);
    }
}

// Row r from the top of the picture, as the caller's row callback places it.
uint8_t* caller_row(void* ctx, int32_t r) {
    // Without vrevers the top row goes to the caller's last one: in a picture 480 high, r 0
    // becomes 479 and r 479 becomes 0.
    auto* v = static_cast<Video*>(ctx);
    return v->row(nullptr, v->vrevers ? r : int32_t(v->ti.pic_height) - 1 - r);
}

// Puts the decoder's current picture into the caller's rows.
void write_rows(Video* v) {
    if (!v->rows_ok || !v->row) return;
    th_ycbcr_buffer yuv;
    if (th_decode_ycbcr_out(v->dec, yuv) != 0) return;
    const int w = int(v->ti.pic_width), h = int(v->ti.pic_height);
    // Shifts from luma to chroma: 4:2:0 halves both directions, 4:2:2 the width alone, 4:4:4
    // neither.
    const int xdec = v->ti.pixel_fmt == TH_PF_444 ? 0 : 1, ydec = v->ti.pixel_fmt == TH_PF_420 ? 1 : 0;
    // Before a stream's first picture the decoder hands out empty planes: nothing to show.
    for (int p = 0; p < 3; ++p) {
        // The last luma column decides the last chroma one: with pic_x 3, width 5 and xdec 1, luma
        // needs 8 columns and chroma (7 >> 1) + 1 = 4.
        const int need_w = p == 0 ? int(v->ti.pic_x) + w : ((int(v->ti.pic_x) + w - 1) >> xdec) + 1;
        const int need_h = p == 0 ? int(v->ti.pic_y) + h : ((int(v->ti.pic_y) + h - 1) >> ydec) + 1;
        if (!yuv[p].data || yuv[p].width < need_w || yuv[p].height < need_h) return;
    }
    const uint8_t* planes[3];
    int strides[3];
    for (int p = 0; p < 3; ++p) {
        const int px = p == 0 ? int(v->ti.pic_x) : int(v->ti.pic_x) >> xdec;
        const int py = p == 0 ? int(v->ti.pic_y) : int(v->ti.pic_y) >> ydec;
        planes[p] = yuv[p].data + ptrdiff_t(py) * yuv[p].stride + px;
        strides[p] = yuv[p].stride;
    }
    if (v->fmt == AV_PIX_FMT_YUV420P && plat_yuv420_fast()) {
        // Converted straight into the caller's rows.
        const PlatYuvPicture pic{{planes[0], planes[1], planes[2]}, {strides[0], strides[1], strides[2]}, w, h};
        plat_yuv420_bgra(pic, caller_row, v);
        return;
    }
    v->sws = sws_getCachedContext(v->sws, w, h, v->fmt, w, h, AV_PIX_FMT_BGRA, PLAT_SCALER_OWN_SIZE, nullptr, nullptr,
                                  nullptr);
    if (!v->sws) return;
    v->bgra.resize(size_t(w) * size_t(h) * 4 + PLAT_SCALER_SLACK);
    uint8_t* dst[4] = {v->bgra.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {w * 4, 0, 0, 0};
    if (sws_scale(v->sws, planes, strides, 0, h, dst, dst_stride) != h) return;
    for (int r = 0; r < h; ++r) {
        uint8_t* to = v->row(nullptr, v->vrevers ? r : h - 1 - r);
        if (to) std::memcpy(to, v->bgra.data() + size_t(r) * size_t(w) * 4, size_t(w) * 4);
    }
}

// Header facts only: the ogg states live inside theoralib_w_load, and info_init tells audio_reset
// whether vi and vc need clearing.
struct Audio {
    bool loaded = false;
    vorbis_info vi{};
    vorbis_comment vc{};
    bool info_init = false;
    int64_t total = 0;
};

void audio_reset(Audio* a) {
    if (a->info_init) {
        vorbis_comment_clear(&a->vc);
        vorbis_info_clear(&a->vi);
    }
    a->info_init = a->loaded = false;
    a->total = 0;
}

}  // namespace

// ---- video ----

void* theoralib_m_create() { return new Video; }

void theoralib_m_free(void* video) {
    auto* v = static_cast<Video*>(video);
    if (!v) return;
    video_reset(v);
    delete v;
}

int32_t theoralib_m_init(void* video) {
    if (!video) return 0;
    video_reset(static_cast<Video*>(video));
    return 1;
}

// Replaces the loaded movie. A missing read or size callback returns 0 with the old movie intact;
// any later failure leaves the video unloaded. The callbacks and data pointer are kept, since
// decoding reads through them later.
int32_t theoralib_m_load(void* video, const uint8_t* data, TheoraReadFn read, TheoraSizeFn size, uint8_t* /*frame_buf*/,
                         TheoraRowFn row, TheoraFrameSizeFn frame_size, int32_t /*flags*/) {
    auto* v = static_cast<Video*>(video);
    if (!v || !read || !size) return 0;
    video_reset(v);
    v->src = Source{data, read, size(), 0};
    v->row = row;
    if (!read_headers(v)) {
        video_reset(v);
        return 0;
    }
    // Held in 64 bits so that the offset plus size checks below cannot wrap round.
    const int64_t w = v->ti.pic_width, h = v->ti.pic_height;
    v->fmt = pixel_format(v->ti.pixel_fmt);
    // Sizes a layer can never take are refused before the decoder allocates for them.
    if (w < 1 || h < 1 || w > THEORA_MAX_SIDE || h > THEORA_MAX_SIDE || v->ti.frame_width > THEORA_MAX_SIDE + 16 ||
        v->ti.frame_height > THEORA_MAX_SIDE + 16 || v->ti.pic_x + w > v->ti.frame_width ||
        v->ti.pic_y + h > v->ti.frame_height || v->fmt == AV_PIX_FMT_NONE) {
        video_reset(v);
        return 0;
    }
    restart(v);
    if (!v->dec) {
        video_reset(v);
        return 0;
    }
    const int64_t last = last_granule(v->src, v->serial);
    // The last position gives a zero-based frame number: 299 means 300 frames. A stream with no
    // position counts 0.
    v->total = last >= 0 ? int32_t(std::clamp<int64_t>(th_granule_frame(v->dec, last) + 1, 0, INT32_MAX)) : 0;
    v->loaded = true;
    v->rows_ok = frame_size ? frame_size(nullptr, int32_t(w), int32_t(h)) >= 0 : true;
    return 1;
}

int32_t theoralib_m_exists(void* video) { return video && static_cast<Video*>(video)->loaded ? 1 : 0; }

// Decodes forward to the picture and writes it out. With next_frame at 10 and a picture held,
// index 9 is written again without decoding, 12 takes three packets, and 8 restarts and takes
// nine. Returns 0 if the stream ends first.
int32_t theoralib_m_decodeframe(void* video, int32_t index) {
    auto* v = static_cast<Video*>(video);
    if (!v || !v->loaded || index < 0) return 0;
    // Pictures depend on the ones before: going back means decoding again from the start.
    if (index < v->next_frame - 1 || (index == v->next_frame - 1 && !v->have_picture)) restart(v);
    if (!v->dec) return 0;
    while (v->next_frame <= index) {
        ogg_packet op;
        if (!next_packet(v, &op)) return 0;
        ogg_int64_t granule = 0;
        const int r = th_decode_packetin(v->dec, &op, &granule);
        if (r == 0 || r == TH_DUPFRAME) v->have_picture = true;
        // Counted even when the packet fails to decode, so later pictures keep their numbers.
        ++v->next_frame;
    }
    if (!v->have_picture) return 0;
    write_rows(v);
    v->now = index;
    return 1;
}

void theoralib_m_setvrevers(void* video, int32_t on) {
    if (video) static_cast<Video*>(video)->vrevers = on ? 1 : 0;
}
void theoralib_m_setdecodemode(void* video, int32_t mode) {
    if (video) static_cast<Video*>(video)->decode_mode = mode;
}
int32_t theoralib_m_nowframe(void* video) { return video ? static_cast<Video*>(video)->now : -1; }
int32_t theoralib_m_totalframe(void* video) { return video ? static_cast<Video*>(video)->total : 0; }

int32_t theoralib_m_totaltime(void* video) {
    auto* v = static_cast<Video*>(video);
    if (!v || !v->loaded || v->ti.fps_numerator == 0) return 0;
    // Multiplied before dividing to keep the fraction of the rate: 300 frames at 30000/1001 give
    // 300300000 / 30000 = 10010 ms.
    return int32_t(std::min<int64_t>(int64_t(v->total) * 1000 * v->ti.fps_denominator / v->ti.fps_numerator, INT32_MAX));
}

int32_t theoralib_m_info(void* video, int32_t* width, int32_t* height, int32_t* fps_num, int32_t* fps_den) {
    auto* v = static_cast<Video*>(video);
    if (!v || !v->loaded) return 0;
    if (width) *width = int32_t(v->ti.pic_width);
    if (height) *height = int32_t(v->ti.pic_height);
    if (fps_num) *fps_num = int32_t(v->ti.fps_numerator);
    if (fps_den) *fps_den = int32_t(v->ti.fps_denominator);
    return 1;
}

const char* theoralib_m_comment(void* video, int32_t index) {
    auto* v = static_cast<Video*>(video);
    if (!v || !v->loaded || index < 0 || index >= v->tc.comments) return nullptr;
    return v->tc.user_comments[index];
}

// ---- audio: the Vorbis headers only ----

void* theoralib_w_create() { return new Audio; }

void theoralib_w_free(void* audio) {
    auto* a = static_cast<Audio*>(audio);
    if (!a) return;
    audio_reset(a);
    delete a;
}

int32_t theoralib_w_init(void* audio) {
    if (!audio) return 0;
    audio_reset(static_cast<Audio*>(audio));
    return 1;
}

int32_t theoralib_w_load(void* audio, const uint8_t* data, TheoraReadFn read, TheoraSizeFn size) {
    auto* a = static_cast<Audio*>(audio);
    if (!a || !read || !size) return 0;
    audio_reset(a);
    vorbis_info_init(&a->vi);
    vorbis_comment_init(&a->vc);
    a->info_init = true;
    Source src{data, read, size(), 0};
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    ogg_stream_state os;
    bool found = false;
    int serial = 0, headers = 0;
    ogg_page pg;
    while (headers < 3 && next_page(&oy, &src, &pg)) {
        if (!found) {
            if (!ogg_page_bos(&pg)) continue;
            ogg_stream_init(&os, ogg_page_serialno(&pg));
            ogg_stream_pagein(&os, &pg);
            ogg_packet op;
            if (ogg_stream_packetout(&os, &op) == 1 && vorbis_synthesis_headerin(&a->vi, &a->vc, &op) == 0) {
                found = true;
                serial = ogg_page_serialno(&pg);
                headers = 1;
            } else {
                ogg_stream_clear(&os);
            }
        } else if (ogg_page_serialno(&pg) == serial) {
            ogg_stream_pagein(&os, &pg);
        }
        ogg_packet op;
        while (found && headers < 3 && ogg_stream_packetout(&os, &op) == 1) {
            if (vorbis_synthesis_headerin(&a->vi, &a->vc, &op) != 0) break;
            ++headers;
        }
    }
    if (found) ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
    if (headers < 3) {
        audio_reset(a);
        return 0;
    }
    const int64_t last = last_granule(Source{data, read, src.total, 0}, serial);
    // A Vorbis position counts samples per channel, so the last one is the length; none at all
    // becomes 0.
    a->total = std::max<int64_t>(last, 0);
    a->loaded = true;
    return 1;
}

int32_t theoralib_w_exists(void* audio) { return audio && static_cast<Audio*>(audio)->loaded ? 1 : 0; }
// No sound is decoded: the movies play silent.
int32_t theoralib_w_decodesample(void*, int16_t*, int32_t) { return 0; }
int32_t theoralib_w_nowsample(void*) { return 0; }
int64_t theoralib_w_totalsample(void* audio) { return audio ? static_cast<Audio*>(audio)->total : 0; }

int32_t theoralib_w_totaltime(void* audio) {
    auto* a = static_cast<Audio*>(audio);
    if (!a || !a->loaded || a->vi.rate <= 0) return 0;
    return int32_t(std::min<int64_t>(a->total * 1000 / a->vi.rate, INT32_MAX));
}

int32_t theoralib_w_info(void* audio, int32_t* channels, int32_t* rate) {
    auto* a = static_cast<Audio*>(audio);
    if (!a || !a->loaded) return 0;
    if (channels) *channels = a->vi.channels;
    if (rate) *rate = int32_t(a->vi.rate);
    return 1;
}

// Null when nothing is loaded or the index is out of range; the string lives until the audio is
// reset or freed.
const char* theoralib_w_comment(void* audio, int32_t index) {
    auto* a = static_cast<Audio*>(audio);
    if (!a || !a->loaded || index < 0 || index >= a->vc.comments) return nullptr;
    return a->vc.user_comments[index];
}
