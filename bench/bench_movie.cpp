// Movies at 1280 x 720. The OGV decoder library's decode and conversion of a Theora
// stream beside libtheora's decode plus libswscale's YUV420P to BGRA of the same frames;
// the movie player's decode and scaling of an MPEG-1 stream with MP2 sound (pictures and
// sound through a reader each, as the player reads them) beside FFmpeg reading the file
// once and decoding both, also as a fraction of real time at 30 frames a second on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "bench/bench_report.h"
#include "platform/movie_decode.h"
#include "platform/theora_lib.h"
#include "tools/movenc/movenc.h"

namespace {

constexpr int W = 1280, H = 720, FRAMES = 30;

// Soft diagonal bands that move: something the encoders have to work for.
void picture(int n, int w, int h, uint8_t* bgra) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bgra + (size_t(y) * w + x) * 4;
            const int t = x + y + 6 * n;
            p[0] = uint8_t(t * 3);
            p[1] = uint8_t((x ^ y) + n);
            p[2] = uint8_t(y / 3 + (t >> 4));
            p[3] = 255;
        }
}

const std::vector<uint8_t>& theora_stream() {
    static const std::vector<uint8_t> s = mov_encode_theora(W, H, FRAMES, 30, picture);
    return s;
}

// Removed when the benchmark ends.
struct ScratchFile {
    std::string path;
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const std::string& mpeg_file() {
    static ScratchFile file;
    static const std::string& path = [] {
        file.path = (std::filesystem::temp_directory_path() / ("kavrin-bench-" + std::to_string(getpid()) + ".mpg")).string();
        const std::string& p = file.path;
        if (!mov_write_mpeg1(p, W, H, FRAMES, 440.0, picture)) std::fprintf(stderr, "bench_movie: no MPEG-1 stream\n");
        return p;
    }();
    return path;
}

// ---- the decoder library ----

std::vector<uint8_t> g_frame(size_t(W) * H * 4);
uint32_t read_cb(const uint8_t* data, uint8_t* dst, uint32_t offset, uint32_t count) {
    const uint32_t size = uint32_t(theora_stream().size());
    if (offset >= size) return 0;
    const uint32_t n = std::min(count, size - offset);
    std::memcpy(dst, data + offset, n);
    return n;
}
uint32_t size_cb() { return uint32_t(theora_stream().size()); }
uint8_t* row_cb(void*, int32_t row) { return row >= 0 && row < H ? g_frame.data() + size_t(row) * W * 4 : nullptr; }
int32_t frame_size_cb(void*, int32_t, int32_t) { return 0; }

void BM_OurTheora(benchmark::State& state) {
    const std::vector<uint8_t>& s = theora_stream();
    void* v = theoralib_m_create();
    theoralib_m_setvrevers(v, 1);
    theoralib_m_load(v, s.data(), read_cb, size_cb, nullptr, row_cb, frame_size_cb, 0);
    for (auto _ : state) {
        for (int n = 0; n < FRAMES; ++n) benchmark::DoNotOptimize(theoralib_m_decodeframe(v, n));
    }
    theoralib_m_free(v);
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_OurTheora)->Unit(benchmark::kMillisecond);

// libtheora straight from the bytes, and libswscale's conversion into one buffer.
void BM_LibtheoraSwscale(benchmark::State& state) {
    const std::vector<uint8_t>& s = theora_stream();
    std::vector<uint8_t> out(size_t(W) * H * 4);
    for (auto _ : state) {
        ogg_sync_state oy;
        ogg_sync_init(&oy);
        char* buf = ogg_sync_buffer(&oy, long(s.size()));
        std::memcpy(buf, s.data(), s.size());
        ogg_sync_wrote(&oy, long(s.size()));
        ogg_stream_state os;
        bool stream = false;
        th_info ti;
        th_comment tc;
        th_setup_info* setup = nullptr;
        th_dec_ctx* dec = nullptr;
        th_info_init(&ti);
        th_comment_init(&tc);
        SwsContext* sws = nullptr;
        ogg_page pg;
        int headers = 0;
        while (ogg_sync_pageout(&oy, &pg) == 1) {
            if (!stream) {
                ogg_stream_init(&os, ogg_page_serialno(&pg));
                stream = true;
            }
            ogg_stream_pagein(&os, &pg);
            ogg_packet op;
            while (ogg_stream_packetout(&os, &op) == 1) {
                if (headers < 3) {
                    th_decode_headerin(&ti, &tc, &setup, &op);
                    if (++headers == 3) dec = th_decode_alloc(&ti, setup);
                    continue;
                }
                th_decode_packetin(dec, &op, nullptr);
                th_ycbcr_buffer yuv;
                th_decode_ycbcr_out(dec, yuv);
                sws = sws_getCachedContext(sws, W, H, AV_PIX_FMT_YUV420P, W, H, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                           nullptr, nullptr);
                const uint8_t* planes[3] = {yuv[0].data, yuv[1].data, yuv[2].data};
                const int strides[3] = {yuv[0].stride, yuv[1].stride, yuv[2].stride};
                uint8_t* dst[1] = {out.data()};
                const int dst_stride[1] = {W * 4};
                sws_scale(sws, planes, strides, 0, H, dst, dst_stride);
                benchmark::DoNotOptimize(out.data());
            }
        }
        sws_freeContext(sws);
        if (dec) th_decode_free(dec);
        th_setup_free(setup);
        th_comment_clear(&tc);
        th_info_clear(&ti);
        if (stream) ogg_stream_clear(&os);
        ogg_sync_clear(&oy);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_LibtheoraSwscale)->Unit(benchmark::kMillisecond);

// ---- the movie player's decoding ----

void BM_OurPlayerDecode(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(W) * H * 4);
    for (auto _ : state) {
        PlatMovieDecoder* pictures = plat_movie_decoder_open(mpeg_file());
        PlatMovieDecoder* sound = plat_movie_decoder_open(mpeg_file(), PLAT_MOVIE_SOUND);
        plat_movie_decoder_keep(pictures, PLAT_MOVIE_PICTURES);
        double t = 0;
        for (PlatMovieUnit u; (u = plat_movie_decoder_next(pictures, &t)) != PLAT_MOVIE_END && u != PLAT_MOVIE_ERROR;)
            if (u == PLAT_MOVIE_VIDEO) plat_movie_decoder_bgra(pictures, out.data(), W, H);
        for (PlatMovieUnit u; (u = plat_movie_decoder_next(sound, &t)) != PLAT_MOVIE_END && u != PLAT_MOVIE_ERROR;) {
            uint32_t n = 0;
            benchmark::DoNotOptimize(plat_movie_decoder_audio(sound, &n));
        }
        plat_movie_decoder_close(pictures);
        plat_movie_decoder_close(sound);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_OurPlayerDecode)->Unit(benchmark::kMillisecond);

// FFmpeg reading the same file once and decoding both streams, one thread, no conversion.
void BM_FfmpegDecode(benchmark::State& state) {
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        avformat_open_input(&fmt, mpeg_file().c_str(), nullptr, nullptr);
        avformat_find_stream_info(fmt, nullptr);
        AVCodecContext* ctx[2] = {};
        int index[2] = {-1, -1};
        const AVMediaType types[2] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
        for (int k = 0; k < 2; ++k) {
            const AVCodec* codec = nullptr;
            index[k] = av_find_best_stream(fmt, types[k], -1, -1, &codec, 0);
            ctx[k] = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(ctx[k], fmt->streams[index[k]]->codecpar);
            ctx[k]->thread_count = 1;
            avcodec_open2(ctx[k], codec, nullptr);
        }
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            for (int k = 0; k < 2; ++k)
                if (pkt->stream_index == index[k] && avcodec_send_packet(ctx[k], pkt) >= 0)
                    while (avcodec_receive_frame(ctx[k], f) == 0) benchmark::DoNotOptimize(f->data[0]);
            av_packet_unref(pkt);
        }
        for (int k = 0; k < 2; ++k) {
            avcodec_send_packet(ctx[k], nullptr);
            while (avcodec_receive_frame(ctx[k], f) == 0) benchmark::DoNotOptimize(f->data[0]);
            avcodec_free_context(&ctx[k]);
        }
        av_frame_free(&f);
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond);

// One thread does all the work here: processor time compares fairly on a busy machine.
// With repetitions the median stands for the benchmark, not whichever run came last.
// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    auto ratio = [&](const char* ours, const char* theirs, const char* what, double goal) {
        if (!times.count(ours) || !times.count(theirs) || times[theirs] <= 0) return;
        std::printf("%-52s %.2f  (goal <= %.1f)\n", what, times[ours] / times[theirs], goal);
    };
    ratio("BM_OurTheora", "BM_LibtheoraSwscale", "OGV library / libtheora + libswscale (1280x720)", 1.2);
    ratio("BM_OurPlayerDecode", "BM_FfmpegDecode", "player decode + scale / FFmpeg decode (1280x720)", 1.3);
    if (times.count("BM_OurPlayerDecode")) {
        // Milliseconds per run of FRAMES frames, against FRAMES / 30 seconds of movie.
        const double share = times["BM_OurPlayerDecode"] / (FRAMES * 1000.0 / 30.0);
        std::printf("%-52s %.2f  (of one core at 30 frames/s)\n", "player decode + scale, share of real time", share);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The conversions write a whole picture of memory per frame, and the machine may be busy:
    // interleaved repetitions, compared by medians. Flags given on the command line come
    // later and win.
    std::vector<char*> args(argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=9";
    static char mix[] = "--benchmark_enable_random_interleaving=true";
    static char agg[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {reps, mix, agg});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter(bench_cpu_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
