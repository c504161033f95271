/*
 * Encodes test and demo movies by two separate routes. One drives FFmpeg: pictures and sound
 * samples are pulled from callbacks, encoded to MPEG-1 video and MP2, and interleaved into a file.
 * The other drives libtheora and libogg directly and returns the stream as bytes, optionally with
 * Vorbis headers beside it. Both ask for pictures in ascending order, convert BGRA to 4:2:0 YCbCr
 * themselves or through swscale, and must flush their encoders or streams at the end, or the last
 * packets would be lost.
 */
#include "tools/movenc/movenc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

namespace {

// Owns all FFmpeg objects of one movie, so that mov_write can return at any step. The members
// start as null, which the free functions accept. The two streams belong to the format context and
// go with it; the output file has to be closed before that context is freed.
struct Out {
    AVFormatContext* oc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVCodecContext* vc = nullptr;
    AVCodecContext* ac = nullptr;
    AVFrame* vf = nullptr;
    AVFrame* af = nullptr;
    AVPacket* pkt = nullptr;
    SwsContext* sws = nullptr;
    ~Out() {
        sws_freeContext(sws);
        av_packet_free(&pkt);
        av_frame_free(&vf);
        av_frame_free(&af);
        avcodec_free_context(&vc);
        avcodec_free_context(&ac);
        if (oc) {
            if (oc->pb) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }
};

// Sends one frame and writes out each packet the encoder then has ready. A null frame starts the
// final flush. EAGAIN means that the encoder wants more input and EOF that it is empty, so both
// are success. Timestamps change from codec to stream units: with a stream time base of 1/90000,
// picture 3 at 1/25 becomes 10800.
bool drain(Out& o, AVCodecContext* c, AVStream* st, const AVFrame* f) {
    if (avcodec_send_frame(c, f) < 0) return false;
    for (;;) {
        const int r = avcodec_receive_packet(c, o.pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        av_packet_rescale_ts(o.pkt, c->time_base, st->time_base);
        o.pkt->stream_index = st->index;
        if (av_interleaved_write_frame(o.oc, o.pkt) < 0) return false;
    }
}

}  // namespace

bool mov_write(const std::string& path, const MovSpec& spec, const MovPicture& picture) {
    Out o;
    av_log_set_level(AV_LOG_FATAL);  // the muxer's buffer notes are not failures
    const int w = spec.w, h = spec.h, frames = spec.frames;
    if (avformat_alloc_output_context2(&o.oc, nullptr, spec.container.c_str(), path.c_str()) < 0) return false;
    const AVCodec* venc = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    if (!venc) return false;
    o.vst = avformat_new_stream(o.oc, nullptr);
    o.vc = avcodec_alloc_context3(venc);
    if (!o.vst || !o.vc) return false;
    o.vc->width = w;
    o.vc->height = h;
    o.vc->time_base = AVRational{1, 25};
    o.vc->framerate = AVRational{25, 1};
    o.vc->pix_fmt = AV_PIX_FMT_YUV420P;
    o.vc->gop_size = 12;
    // Without B-frames the packets leave in picture order.
    o.vc->max_b_frames = 0;
    // A quarter of a bit per pixel plus a fixed floor: 32 x 32 gives 6400 + 200000 = 206400 bits
    // per second.
    o.vc->bit_rate = int64_t(w) * h * 25 / 4 + 200000;
    o.vc->thread_count = 1;
    // Some containers keep codec headers in their own header. The encoder has to know this before
    // it is opened.
    if (o.oc->oformat->flags & AVFMT_GLOBALHEADER) o.vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(o.vc, venc, nullptr) < 0) return false;
    avcodec_parameters_from_context(o.vst->codecpar, o.vc);
    // Only a wish: writing the header may replace it, which is why drain reads the stream's time
    // base for each packet.
    o.vst->time_base = o.vc->time_base;
    if (spec.sound) {
        const AVCodec* aenc = avcodec_find_encoder(AV_CODEC_ID_MP2);
        if (!aenc) return false;
        o.ast = avformat_new_stream(o.oc, nullptr);
        o.ac = avcodec_alloc_context3(aenc);
        if (!o.ast || !o.ac) return false;
        o.ac->sample_fmt = AV_SAMPLE_FMT_S16;
        o.ac->sample_rate = 48000;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&o.ac->ch_layout, &stereo);
        o.ac->bit_rate = 128000;
        o.ac->time_base = AVRational{1, 48000};
        if (o.oc->oformat->flags & AVFMT_GLOBALHEADER) o.ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(o.ac, aenc, nullptr) < 0) return false;
        avcodec_parameters_from_context(o.ast->codecpar, o.ac);
        o.ast->time_base = o.ac->time_base;
        o.af = av_frame_alloc();
        o.af->format = AV_SAMPLE_FMT_S16;
        o.af->sample_rate = 48000;
        av_channel_layout_copy(&o.af->ch_layout, &stereo);
        // The block size is known only once the encoder is open; for MP2 it is 1152 samples.
        o.af->nb_samples = o.ac->frame_size;
        if (av_frame_get_buffer(o.af, 0) < 0) return false;
    }
    o.vf = av_frame_alloc();
    o.vf->format = AV_PIX_FMT_YUV420P;
    o.vf->width = w;
    o.vf->height = h;
    o.pkt = av_packet_alloc();
    if (av_frame_get_buffer(o.vf, 0) < 0 || !o.pkt) return false;
    if (avio_open(&o.oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(o.oc, nullptr) < 0) return false;
    o.sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!o.sws) return false;

    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    // 25 pictures make 48000 samples, that is 1920 for each picture.
    const int64_t total_samples = spec.sound_samples >= 0 ? spec.sound_samples : int64_t(frames) * 48000 / 25;
    int64_t sample = 0;
    // One block of sound; the last one is filled out with silence.
    auto sound_block = [&]() -> bool {
        // The encoder may still hold a reference to the last block; this gives the frame a buffer
        // of its own before it is overwritten.
        if (av_frame_make_writable(o.af) < 0) return false;
        auto* s = reinterpret_cast<int16_t*>(o.af->data[0]);
        for (int i = 0; i < o.af->nb_samples; ++i) {
            const int16_t v = sample + i < total_samples ? spec.sound(sample + i) : 0;
            s[2 * i] = s[2 * i + 1] = v;
        }
        o.af->pts = sample;
        // Advances by a whole block even when its tail is silence, so the loops that test it come
        // to an end.
        sample += o.af->nb_samples;
        return drain(o, o.ac, o.ast, o.af);
    };
    // Before picture 0, blocks starting at samples 0 and 1152 are written (1152 * 25 = 28800, not
    // above 48000); the one at 2304 gives 57600 and waits for picture 1.
    for (int n = 0; n < frames; ++n) {
        // Sound up to the picture's time goes first, so the two stay interleaved.
        while (o.ac && sample < total_samples && sample * 25 <= int64_t(n + 1) * 48000)
            if (!sound_block()) return false;
        // The same buffer is passed each time, so a callback that leaves pixels unset shows those
        // of the picture before.
        picture(n, w, h, bgra.data());
        if (av_frame_make_writable(o.vf) < 0) return false;
        const uint8_t* src[1] = {bgra.data()};
        const int stride[1] = {w * 4};
        sws_scale(o.sws, src, stride, 0, h, o.vf->data, o.vf->linesize);
        o.vf->pts = n;
        if (!drain(o, o.vc, o.vst, o.vf)) return false;
    }
    // Sound that lasts beyond the pictures.
    while (o.ac && sample < total_samples)
        if (!sound_block()) return false;
    // Both encoders must be emptied before the trailer closes the container.
    if (!drain(o, o.vc, o.vst, nullptr)) return false;
    if (o.ac && !drain(o, o.ac, o.ast, nullptr)) return false;
    return av_write_trailer(o.oc) == 0;
}

bool mov_write_mpeg1(const std::string& path, int w, int h, int frames, double tone_hz, const MovPicture& picture) {
    MovSpec spec;
    spec.w = w;
    spec.h = h;
    spec.frames = frames;
    // A tone of 0 Hz or less leaves the callback empty, and mov_write then creates no sound
    // stream.
    if (tone_hz > 0) spec.sound = mov_tone(tone_hz);
    return mov_write(path, spec, picture);
}

MovSound mov_tone(double hz) {
    // The frequency is captured by value, so the callback may outlive this call. At 1000 Hz a
    // period is 48 samples, and sample 12 is the peak, 8000.
    return [hz](int64_t n) { return int16_t(std::lround(8000.0 * std::sin(2 * M_PI * hz * double(n) / 48000.0))); };
}

namespace {

void put_page(std::vector<uint8_t>& out, const ogg_page& pg) {
    out.insert(out.end(), pg.header, pg.header + pg.header_len);
    out.insert(out.end(), pg.body, pg.body + pg.body_len);
}

// Forces out whatever is queued, even as a partly filled page, so that the next packet starts on a
// new one.
void flush(std::vector<uint8_t>& out, ogg_stream_state* os) {
    ogg_page pg;
    while (ogg_stream_flush(os, &pg) > 0) put_page(out, pg);
}

}  // namespace

std::vector<uint8_t> mov_encode_theora(int w, int h, int frames, int fps, const MovPicture& picture,
                                       bool vorbis_headers) {
    th_info ti;
    th_info_init(&ti);
    // Theora codes whole 16 x 16 blocks, so the frame is rounded up while the visible picture
    // keeps its size: a width of 50 is coded as 64.
    ti.frame_width = uint32_t((w + 15) & ~15);
    ti.frame_height = uint32_t((h + 15) & ~15);
    ti.pic_width = uint32_t(w);
    ti.pic_height = uint32_t(h);
    ti.pic_x = ti.pic_y = 0;
    ti.fps_numerator = uint32_t(fps);
    ti.fps_denominator = 1;
    ti.aspect_numerator = ti.aspect_denominator = 1;
    ti.colorspace = TH_CS_ITU_REC_470BG;
    ti.pixel_fmt = TH_PF_420;
    // A target bitrate of 0 lets the quality setting, on a scale of 0 to 63, decide.
    ti.target_bitrate = 0;
    ti.quality = 48;
    // Six bits of the granule position count the frames since the last keyframe.
    ti.keyframe_granule_shift = 6;
    th_enc_ctx* enc = th_encode_alloc(&ti);
    th_info_clear(&ti);
    if (!enc) return {};
    std::vector<uint8_t> out;
    ogg_stream_state os;
    // The serial number tells the two streams' pages apart, so it must differ from that of the
    // sound stream below.
    ogg_stream_init(&os, 0x7e0);
    th_comment tc;
    th_comment_init(&tc);
    ogg_packet op;
    // The first header alone on the first page, as every Ogg reader expects.
    bool first = true;
    ogg_stream_state vos;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    ogg_packet vh[3];
    bool have_vorbis = false;
    if (vorbis_headers) {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
        if (vorbis_encode_init_vbr(&vi, 2, 44100, 0.1f) == 0 && vorbis_analysis_init(&vd, &vi) == 0 &&
            vorbis_analysis_headerout(&vd, &vc, &vh[0], &vh[1], &vh[2]) == 0)
            have_vorbis = true;
        // Set up even if the Vorbis encoder failed, because the clean-up at the end depends on
        // vorbis_headers and not on have_vorbis.
        ogg_stream_init(&vos, 0x7e1);
    }
    while (th_encode_flushheader(enc, &tc, &op) > 0) {
        ogg_stream_packetin(&os, &op);
        if (first) {
            flush(out, &os);
            // Ogg wants the opening pages of all streams before any other page, so the first
            // Vorbis header goes here and the other two wait.
            if (have_vorbis) {
                ogg_stream_packetin(&vos, &vh[0]);
                flush(out, &vos);
            }
            first = false;
        }
    }
    // Ends the header pages, so that the first picture's data starts on a page of its own.
    flush(out, &os);
    if (have_vorbis) {
        ogg_stream_packetin(&vos, &vh[1]);
        ogg_stream_packetin(&vos, &vh[2]);
        flush(out, &vos);
    }
    th_comment_clear(&tc);

    const int fw = (w + 15) & ~15, fh = (h + 15) & ~15;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    std::vector<uint8_t> y(size_t(fw) * fh), cb(size_t(fw / 2) * (fh / 2)), cr(cb.size());
    for (int n = 0; n < frames; ++n) {
        picture(n, w, h, bgra.data());
        // BT.601 studio range, chroma averaged over each 2 x 2 block.
        std::fill(y.begin(), y.end(), 16);
        // 128 is neutral chroma; with luma 16 the padding outside the visible picture is black.
        std::fill(cb.begin(), cb.end(), 128);
        std::fill(cr.begin(), cr.end(), 128);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const uint8_t* p = &bgra[(size_t(j) * w + i) * 4];
                const double b = p[0], g = p[1], r = p[2];
                // White gives 16 + 219 = 235 and black gives 16.
                y[size_t(j) * fw + i] = uint8_t(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
            }
        // With an odd width or height the last column or row has no full 2 x 2 block, and its
        // chroma stays neutral.
        for (int j = 0; j < h / 2; ++j)
            for (int i = 0; i < w / 2; ++i) {
                double r = 0, g = 0, b = 0;
                for (int k = 0; k < 4; ++k) {
                    // k runs over the block row by row: k / 2 is the row and k % 2 the column.
                    const uint8_t* p = &bgra[(size_t(2 * j + k / 2) * w + 2 * i + k % 2) * 4];
                    b += p[0] / 4.0;
                    g += p[1] / 4.0;
                    r += p[2] / 4.0;
                }
                // The weights add up to zero, so any grey gives exactly 128; pure blue gives 128 +
                // 112 = 240.
                cb[size_t(j) * (fw / 2) + i] = uint8_t(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
                cr[size_t(j) * (fw / 2) + i] = uint8_t(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
            }
        th_ycbcr_buffer buf;
        // The encoder takes planes of the padded frame size, not of the visible picture; each
        // entry is width, height, stride and data.
        buf[0] = {fw, fh, fw, y.data()};
        buf[1] = {fw / 2, fh / 2, fw / 2, cb.data()};
        buf[2] = {fw / 2, fh / 2, fw / 2, cr.data()};
        if (th_encode_ycbcr_in(enc, buf) != 0) break;
        while (th_encode_packetout(enc, n == frames - 1 ? 1 : 0, &op) > 0) ogg_stream_packetin(&os, &op);
        // Unlike flush, this yields a page only once enough data has gathered; the rest waits for
        // the flush after the loop.
        ogg_page pg;
        while (ogg_stream_pageout(&os, &pg) > 0) put_page(out, pg);
    }
    flush(out, &os);
    if (have_vorbis) {
        // An end-of-stream marker for the sound stream, which carries no samples.
        ogg_packet eos{};
        unsigned char none = 0;
        eos.packet = &none;
        eos.bytes = 0;
        eos.e_o_s = 1;
        // The three headers were packets 0 to 2.
        eos.packetno = 3;
        eos.granulepos = 0;
        ogg_stream_packetin(&vos, &eos);
        flush(out, &vos);
        vorbis_dsp_clear(&vd);
    }
    if (vorbis_headers) {
        ogg_stream_clear(&vos);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    ogg_stream_clear(&os);
    th_encode_free(enc);
    return out;
}

MovPicture mov_grey(const std::function<int(int n)>& level) {
    return [level](int n, int w, int h, uint8_t* bgra) {
        // Asked once per picture and clamped, so 300 becomes 255 and -5 becomes 0.
        const auto g = uint8_t(std::clamp(level(n), 0, 255));
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            bgra[4 * i] = bgra[4 * i + 1] = bgra[4 * i + 2] = g;
            bgra[4 * i + 3] = 255;
        }
    };
}
