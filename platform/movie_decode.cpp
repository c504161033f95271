#include "platform/movie_decode.h"

#include <cstring>
#include <vector>

#include "platform/movie_scaler.h"
#include "platform/movie_yuv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {
constexpr int k_out_rate = 48000;

struct Stream {
    int index = -1;
    AVCodecContext* ctx = nullptr;
    bool sent_eof = false;
    bool drained = false;
};
}  // namespace

struct PlatMovieDecoder {
    AVFormatContext* fmt = nullptr;
    Stream video, audio;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;    // the unit being handed out
    AVFrame* picture = nullptr;  // the last picture (kept while audio follows)
    bool have_picture = false;
    SwsContext* sws = nullptr;
    std::vector<uint8_t> scratch;  // the scaler's output at the picture's own size
    SwrContext* swr = nullptr;
    int swr_format = -1, swr_rate = 0;  // what the sound converter was made for
    AVChannelLayout swr_layout{};
    std::vector<int16_t> samples;
    uint32_t sample_frames = 0;
    Stream* draining = nullptr;  // the decoder that may still hold frames
    bool at_end = false;         // the file has no more packets
    double last_seconds = 0;
};

namespace {

bool open_stream(PlatMovieDecoder* d, AVMediaType type, Stream* s) {
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(d->fmt, type, -1, -1, &codec, 0);
    if (index < 0 || !codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return false;
    // One core per movie: the player's frame rate is small beside what one core decodes.
    ctx->thread_count = 1;
    if (avcodec_parameters_to_context(ctx, d->fmt->streams[index]->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return false;
    }
    s->index = index;
    s->ctx = ctx;
    return true;
}

double seconds_of(const PlatMovieDecoder* d, const Stream& s, int64_t pts) {
    const AVStream* st = d->fmt->streams[s.index];
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (d->fmt->start_time != AV_NOPTS_VALUE) {
        // Every stream counts from the file's start, so sound and picture stay together.
        start = av_rescale_q(d->fmt->start_time, AV_TIME_BASE_Q, st->time_base);
    }
    return double(pts - start) * av_q2d(st->time_base);
}

bool convert_audio(PlatMovieDecoder* d, const AVFrame* f) {
    AVChannelLayout in;
    if (f->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&in, &f->ch_layout);
    else
        av_channel_layout_default(&in, 2);
    // A stream may change its channels, rate or sample format from one block to the next:
    // the converter is made anew for them, as it reads the planes its set-up names.
    if (d->swr && (f->format != d->swr_format || f->sample_rate != d->swr_rate ||
                   av_channel_layout_compare(&in, &d->swr_layout) != 0))
        swr_free(&d->swr);
    if (!d->swr) {
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        const int r = swr_alloc_set_opts2(&d->swr, &out, AV_SAMPLE_FMT_S16, k_out_rate, &in, AVSampleFormat(f->format),
                                          f->sample_rate, 0, nullptr);
        if (r < 0 || swr_init(d->swr) < 0) {
            swr_free(&d->swr);
            av_channel_layout_uninit(&in);
            return false;
        }
        d->swr_format = f->format;
        d->swr_rate = f->sample_rate;
        av_channel_layout_uninit(&d->swr_layout);
        av_channel_layout_copy(&d->swr_layout, &in);
    }
    av_channel_layout_uninit(&in);
    const int room = swr_get_out_samples(d->swr, f->nb_samples);
    if (room <= 0) {
        d->sample_frames = 0;
        return true;
    }
    d->samples.resize(size_t(room) * 2);
    auto* out = reinterpret_cast<uint8_t*>(d->samples.data());
    const int n = swr_convert(d->swr, &out, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    d->sample_frames = n > 0 ? uint32_t(n) : 0;
    return true;
}

// One frame out of decoder s: 1 got one, 0 it needs input, -1 it is drained.
int receive(PlatMovieDecoder* d, Stream* s) {
    if (!s->ctx || s->drained) return -1;
    const int r = avcodec_receive_frame(s->ctx, d->frame);
    if (r == 0) return 1;
    if (r == AVERROR(EAGAIN)) return 0;
    s->drained = true;
    return -1;
}

PlatMovieUnit hand_out(PlatMovieDecoder* d, Stream* s, double* seconds) {
    if (s == &d->video) {
        int64_t pts = d->frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = d->frame->pts;
        double t;
        if (pts != AV_NOPTS_VALUE) {
            t = seconds_of(d, *s, pts);
        } else {
            // A picture without a time (the last one a decoder gives back at the end, in
            // some streams) follows the one before it by one picture's duration.
            const AVRational rate = d->fmt->streams[s->index]->avg_frame_rate;
            t = d->have_picture && rate.num > 0 ? d->last_seconds + av_q2d(av_inv_q(rate)) : d->last_seconds;
        }
        d->last_seconds = t;
        av_frame_unref(d->picture);
        av_frame_move_ref(d->picture, d->frame);
        d->have_picture = true;
        if (seconds) *seconds = t;
        return PLAT_MOVIE_VIDEO;
    }
    const bool ok = convert_audio(d, d->frame);
    const int64_t pts = d->frame->best_effort_timestamp;
    if (seconds) *seconds = pts != AV_NOPTS_VALUE ? seconds_of(d, *s, pts) : d->last_seconds;
    av_frame_unref(d->frame);
    if (!ok) d->sample_frames = 0;
    return PLAT_MOVIE_AUDIO;
}

}  // namespace

PlatMovieDecoder* plat_movie_decoder_open(const std::string& path, unsigned streams) {
    auto* d = new PlatMovieDecoder;
    av_log_set_level(AV_LOG_QUIET);
    if (avformat_open_input(&d->fmt, path.c_str(), nullptr, nullptr) < 0) {
        delete d;
        return nullptr;
    }
    if (avformat_find_stream_info(d->fmt, nullptr) < 0) {
        plat_movie_decoder_close(d);
        return nullptr;
    }
    if (streams & PLAT_MOVIE_PICTURES) open_stream(d, AVMEDIA_TYPE_VIDEO, &d->video);
    if (streams & PLAT_MOVIE_SOUND) open_stream(d, AVMEDIA_TYPE_AUDIO, &d->audio);
    // The demuxer drops the packets of every other stream without handing them out.
    for (unsigned i = 0; i < d->fmt->nb_streams; ++i)
        if (int(i) != d->video.index && int(i) != d->audio.index) d->fmt->streams[i]->discard = AVDISCARD_ALL;
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    d->picture = av_frame_alloc();
    if ((!d->video.ctx && !d->audio.ctx) || !d->packet || !d->frame || !d->picture) {
        plat_movie_decoder_close(d);
        return nullptr;
    }
    return d;
}

void plat_movie_decoder_close(PlatMovieDecoder* d) {
    if (!d) return;
    sws_freeContext(d->sws);
    swr_free(&d->swr);
    av_channel_layout_uninit(&d->swr_layout);
    av_frame_free(&d->frame);
    av_frame_free(&d->picture);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->video.ctx);
    avcodec_free_context(&d->audio.ctx);
    avformat_close_input(&d->fmt);
    delete d;
}

void plat_movie_decoder_keep(PlatMovieDecoder* d, unsigned streams) {
    if (!d) return;
    for (Stream* s : {&d->video, &d->audio}) {
        if ((s == &d->video ? PLAT_MOVIE_PICTURES : PLAT_MOVIE_SOUND) & streams) continue;
        if (s->index >= 0) d->fmt->streams[s->index]->discard = AVDISCARD_ALL;
        if (d->draining == s) d->draining = nullptr;
        avcodec_free_context(&s->ctx);
        *s = Stream{};
    }
}

bool plat_movie_decoder_has_video(const PlatMovieDecoder* d) { return d && d->video.ctx; }
bool plat_movie_decoder_has_audio(const PlatMovieDecoder* d) { return d && d->audio.ctx; }

void plat_movie_decoder_size(const PlatMovieDecoder* d, int32_t* w, int32_t* h) {
    *w = d && d->video.ctx ? d->video.ctx->width : 0;
    *h = d && d->video.ctx ? d->video.ctx->height : 0;
}

PlatMovieUnit plat_movie_decoder_next(PlatMovieDecoder* d, double* seconds) {
    if (!d) return PLAT_MOVIE_ERROR;
    for (;;) {
        if (d->draining) {
            const int r = receive(d, d->draining);
            if (r == 1) return hand_out(d, d->draining, seconds);
            d->draining = nullptr;
        }
        if (d->at_end) {
            // Flush each decoder in turn, then hand out what it still held.
            for (Stream* s : {&d->video, &d->audio}) {
                if (!s->ctx || s->drained) continue;
                if (!s->sent_eof) {
                    avcodec_send_packet(s->ctx, nullptr);
                    s->sent_eof = true;
                }
                d->draining = s;
                break;
            }
            if (!d->draining) return PLAT_MOVIE_END;
            continue;
        }
        const int r = av_read_frame(d->fmt, d->packet);
        if (r < 0) {
            d->at_end = true;
            continue;
        }
        Stream* s = d->packet->stream_index == d->video.index   ? &d->video
                    : d->packet->stream_index == d->audio.index ? &d->audio
                                                                 : nullptr;
        // A packet the decoder refuses is damaged data: it is skipped.
        if (s && s->ctx && avcodec_send_packet(s->ctx, d->packet) >= 0) d->draining = s;
        av_packet_unref(d->packet);
    }
}

int plat_movie_decoder_bgra(PlatMovieDecoder* d, uint8_t* dst, int32_t w, int32_t h) {
    if (!d || !d->have_picture || w < 1 || h < 1) return -1;
    const AVFrame* p = d->picture;
    if (p->width < 1 || p->height < 1) return -1;
    const bool own_size = p->width == w && p->height == h;
    if (own_size && p->format == AV_PIX_FMT_YUV420P && plat_yuv420_fast()) {
        // The common case, a picture shown at its own size: converted straight into place,
        // around the caches, since the window shows it later from another thread.
        const PlatYuvPicture pic{{p->data[0], p->data[1], p->data[2]}, {p->linesize[0], p->linesize[1], p->linesize[2]}, w, h};
        plat_yuv420_bgra_buffer(pic, dst, ptrdiff_t(w) * 4, true);
        return 0;
    }
    d->sws = sws_getCachedContext(d->sws, p->width, p->height, AVPixelFormat(p->format), w, h, AV_PIX_FMT_BGRA,
                                  own_size ? PLAT_SCALER_OWN_SIZE : SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d->sws) return -1;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    // At its own size the library may write past the picture's end: it writes into room
    // of its own, and the picture is copied out.
    if (own_size) d->scratch.resize(bytes + PLAT_SCALER_SLACK);
    uint8_t* planes[4] = {own_size ? d->scratch.data() : dst, nullptr, nullptr, nullptr};
    int strides[4] = {w * 4, 0, 0, 0};
    if (sws_scale(d->sws, p->data, p->linesize, 0, p->height, planes, strides) != h) return -1;
    if (own_size) std::memcpy(dst, d->scratch.data(), bytes);
    return 0;
}

const int16_t* plat_movie_decoder_audio(const PlatMovieDecoder* d, uint32_t* frames) {
    *frames = d ? d->sample_frames : 0;
    return d && d->sample_frames ? d->samples.data() : nullptr;
}
