// The FFmpeg player on a real MPEG-1 program stream made at test time (32 x 32, ten grey
// pictures, an MP2 tone): the decoder's pictures and sound, then the player under the
// dummy drivers showing pictures, posting the end, and the engine's poll closing it. Also
// pictures of awkward widths and sound whose channels change, made with FFmpeg's encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/frame_hooks.h"
#include "core/window.h"
#include "media/movie.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/movie_decode.h"
#include "platform/movie_player.h"
#include "platform/movie_yuv.h"
#include "platform/present.h"
#include "platform/present_mem.h"
#include "platform/sound_device.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tools/movenc/movenc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

int grey_of(int n) { return 20 + 20 * n; }

class MoviePlayer : public testing::Test {
protected:
    TempDir dir_;
    std::string clip_;

    void SetUp() override {
        clip_ = dir_.join("clip.mpg");
        ASSERT_TRUE(mov_write_mpeg1(clip_, 32, 32, 10, 440.0, mov_grey(grey_of)));
    }
};

TEST_F(MoviePlayer, TheDecoderGivesEveryPictureInTimeAndTheSound) {
    PlatMovieDecoder* d = plat_movie_decoder_open(clip_);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(plat_movie_decoder_has_video(d));
    EXPECT_TRUE(plat_movie_decoder_has_audio(d));
    int32_t w = 0, h = 0;
    plat_movie_decoder_size(d, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    std::vector<double> times;
    std::vector<int> greys;
    uint64_t samples = 0;
    std::vector<uint8_t> px(64 * 16 * 4);
    for (;;) {
        double t = -1;
        const PlatMovieUnit u = plat_movie_decoder_next(d, &t);
        if (u == PLAT_MOVIE_END) break;
        ASSERT_NE(u, PLAT_MOVIE_ERROR);
        if (u == PLAT_MOVIE_AUDIO) {
            uint32_t n = 0;
            plat_movie_decoder_audio(d, &n);
            samples += n;
            continue;
        }
        times.push_back(t);
        // Converted at another size than its own: the player scales to the rectangle.
        ASSERT_EQ(plat_movie_decoder_bgra(d, px.data(), 64, 16), 0);
        greys.push_back(px[(8 * 64 + 30) * 4 + 1]);
        EXPECT_EQ(px[(8 * 64 + 30) * 4 + 3], 255);
    }
    plat_movie_decoder_close(d);
    ASSERT_EQ(times.size(), 10u);
    // Times count from the file's start; the muxer may put the sound a little earlier.
    EXPECT_GE(times[0], 0.0);
    EXPECT_LT(times[0], 0.05);
    for (int n = 0; n < 10; ++n) {
        EXPECT_NEAR(times[n] - times[0], n / 25.0, 0.002) << n;
        EXPECT_NEAR(greys[n], grey_of(n), 8) << n;
    }
    // 0.4 s at 48 kHz, give or take one MP2 block at each end.
    EXPECT_NEAR(double(samples), 19200.0, 2400.0);
}

// The player reads pictures and sound through a reader each: a reader kept to one kind
// gives that kind alone, whole.
TEST_F(MoviePlayer, AReaderForOneKindGivesThatKindAlone) {
    struct Case {
        const char* what;
        unsigned open, keep;
        int pictures;
        bool sound;
    };
    const Case cases[] = {
        {"pictures", PLAT_MOVIE_PICTURES, PLAT_MOVIE_BOTH, 10, false},
        {"sound", PLAT_MOVIE_SOUND, PLAT_MOVIE_BOTH, 0, true},
        {"both, then pictures kept", PLAT_MOVIE_BOTH, PLAT_MOVIE_PICTURES, 10, false},
        {"both, then sound kept", PLAT_MOVIE_BOTH, PLAT_MOVIE_SOUND, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatMovieDecoder* d = plat_movie_decoder_open(clip_, c.open);
        ASSERT_NE(d, nullptr);
        plat_movie_decoder_keep(d, c.keep);
        EXPECT_EQ(plat_movie_decoder_has_video(d), c.pictures > 0);
        EXPECT_EQ(plat_movie_decoder_has_audio(d), c.sound);
        int pictures = 0;
        uint64_t samples = 0;
        double t = 0;
        for (PlatMovieUnit u; (u = plat_movie_decoder_next(d, &t)) != PLAT_MOVIE_END;) {
            ASSERT_NE(u, PLAT_MOVIE_ERROR);
            uint32_t n = 0;
            if (u == PLAT_MOVIE_VIDEO) ++pictures;
            else plat_movie_decoder_audio(d, &n);
            samples += n;
        }
        plat_movie_decoder_close(d);
        EXPECT_EQ(pictures, c.pictures);
        if (c.sound) EXPECT_NEAR(double(samples), 19200.0, 2400.0);
        else EXPECT_EQ(samples, 0u);
    }
}

TEST_F(MoviePlayer, APictureAtItsOwnSizeIsConvertedWholeOnEitherPath) {
    // 36 x 20: rows of no whole number of 8- or 32-pixel blocks, where the scaler library's
    // quick routine left pixels unconverted and wrote past the end of the picture.
    const std::string odd = dir_.join("odd.mpg");
    ASSERT_TRUE(mov_write_mpeg1(odd, 36, 20, 3, 0.0, mov_grey(grey_of)));
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector path" : "scaler library");
        plat_yuv420_set_fast(vector);
        PlatMovieDecoder* d = plat_movie_decoder_open(odd);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> px(36 * 20 * 4);
        int n = 0;
        double t = 0;
        for (PlatMovieUnit u; (u = plat_movie_decoder_next(d, &t)) != PLAT_MOVIE_END;) {
            ASSERT_NE(u, PLAT_MOVIE_ERROR);
            if (u != PLAT_MOVIE_VIDEO) continue;
            std::fill(px.begin(), px.end(), 0);
            ASSERT_EQ(plat_movie_decoder_bgra(d, px.data(), 36, 20), 0);
            for (size_t i = 0; i < px.size(); i += 4) {
                ASSERT_NEAR(px[i + 1], grey_of(n), 8) << "pixel " << i / 4 << " of picture " << n;
                ASSERT_EQ(px[i + 3], 255) << "pixel " << i / 4;
            }
            ++n;
        }
        EXPECT_EQ(n, 3);
        plat_movie_decoder_close(d);
    }
    plat_yuv420_set_fast(true);
}

// Raw MP2 blocks of a tone, `channels` wide, appended to `out`.
void mp2_blocks(int channels, int blocks, std::vector<uint8_t>* out) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 48000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 128000;
    av_channel_layout_default(&ctx->ch_layout, channels);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out->insert(out->end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int b = 0; b < blocks; ++b) {
        f->nb_samples = ctx->frame_size;
        f->format = ctx->sample_fmt;
        f->sample_rate = ctx->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout);
        ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
        auto* s = reinterpret_cast<int16_t*>(f->data[0]);
        for (int i = 0; i < f->nb_samples * channels; ++i) s[i] = int16_t(8000 * ((i / channels / 50) % 2 ? 1 : -1));
        ASSERT_EQ(avcodec_send_frame(ctx, f), 0);
        av_frame_unref(f);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
}

TEST_F(MoviePlayer, SoundThatChangesItsChannelsMidStreamIsConvertedThroughout) {
    // Stereo blocks, then mono ones: the sound converter made for two channels read a second
    // plane the mono blocks do not have.
    std::vector<uint8_t> bytes;
    mp2_blocks(2, 6, &bytes);
    mp2_blocks(1, 6, &bytes);
    const std::string path =
        dir_.write("change.mp2", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    PlatMovieDecoder* d = plat_movie_decoder_open(path);
    ASSERT_NE(d, nullptr);
    uint64_t samples = 0;
    double t = 0;
    for (PlatMovieUnit u; (u = plat_movie_decoder_next(d, &t)) != PLAT_MOVIE_END;) {
        ASSERT_NE(u, PLAT_MOVIE_ERROR);
        uint32_t n = 0;
        plat_movie_decoder_audio(d, &n);
        samples += n;
    }
    plat_movie_decoder_close(d);
    // Twelve blocks of 1152 samples at 48 kHz, give or take the encoders' first and last.
    EXPECT_NEAR(double(samples), 12 * 1152.0, 2 * 1152.0);
}

TEST_F(MoviePlayer, FilesWithNothingToDecodeAreRefused) {
    const std::string junk = dir_.write("junk.mpg", std::string(4096, '\x5A'));
    EXPECT_EQ(plat_movie_decoder_open(junk), nullptr);
    EXPECT_EQ(plat_movie_decoder_open(dir_.join("missing.mpg")), nullptr);
    EXPECT_EQ(plat_movie_ffmpeg()->start(junk, 0, 0, 32, 32, 0), PLAT_MOVIE_NOTHING_DECODABLE);
    EXPECT_EQ(plat_movie_ffmpeg()->poll(), 0);
}

// The real player under the dummy drivers: through the engine's sound output, on an output
// of its own (the engine's sound off), and with no output to be had (its sound is dropped
// and the pictures keep the wall clock's time).
TEST_F(MoviePlayer, PlaysToItsEndShowingPicturesAndThePollClosesIt) {
    ASSERT_EQ(plat_window()->video_init(), 0);
    plat_main_queue_open();  // this thread takes the system's events, as the main thread
    enum Output { ENGINE, OWN, NONE };
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const std::string was = driver ? driver : "";
    for (const Output output : {NONE, OWN, ENGINE}) {
        SCOPED_TRACE(output == ENGINE ? "the engine's output" : output == OWN ? "its own output" : "no output");
        if (output == ENGINE) {
            ASSERT_EQ(snddev_open(), SND_OK);
        }
        // SDL reads the driver's name as the output opens.
        if (output == NONE) setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        plat_present_mem_reset();
        plat_present_mem_setup(0, 64, 64, 0xFF000000);
        plat_present_use(plat_present_mem());
        plat_movie_use(nullptr);
        app_wire_movie();
        plat_clear_messages();

        // Through the engine's side of the player, as the play command calls it.
        ASSERT_EQ(movie_ds_open(clip_.c_str(), 16, 8, 32, 32, 256, 1), 0);
        g_movie_playing = 1;
        const uint32_t t0 = plat_time_ms();
        int paints = 0;
        bool ended = false;
        uint32_t seen_grey = 0;
        while (!ended && plat_ticks_diff(plat_time_ms(), t0) < 1000 * hang_guard_seconds()) {
            PlatMsg m;
            if (!plat_peek_message()) {
                plat_sleep(2);
                continue;
            }
            plat_get_message(&m);
            if (m.code == WM_PAINT && m.window == 0) {
                ++paints;
                plat_movie()->draw(0);
                seen_grey = plat_present_mem_surface(0)->pixels[(8 + 16) * 64 + 16 + 16];
            } else if (m.code == WM_MOVIE_EVENT) {
                EXPECT_EQ(snddev_is_open(), output != NONE) << "an output while the player lasts";
                g_wnd_hooks.movie_events();
                ended = g_movie_playing == 0;
            }
        }
        const uint32_t took = uint32_t(plat_ticks_diff(plat_time_ms(), t0));
        EXPECT_TRUE(ended) << "waited " << took << " ms for the movie's end event; " << paints << " paints seen";
        EXPECT_GE(paints, 5) << "a repaint for each new picture";
        // The last picture shown is the tenth grey, drawn at the rectangle.
        EXPECT_NEAR(int(seen_grey & 0xFF), grey_of(9), 8);
        EXPECT_EQ(plat_present_mem_surface(0)->pixels[0], 0xFF000000u) << "nothing outside the rectangle";
        EXPECT_GE(took, 300u) << "pictures wait for their time";
        EXPECT_EQ(plat_movie()->poll(), 0) << "closed";
        if (output == ENGINE) snddev_close();
        if (output == NONE) {
            if (was.empty()) unsetenv("SDL_AUDIODRIVER");
            else setenv("SDL_AUDIODRIVER", was.c_str(), 1);
        }
        EXPECT_FALSE(snddev_is_open()) << "the movie's own output closes with the player";
        plat_present_use(nullptr);
        wnd_hooks_reset();
        frame_hooks_reset();
    }
    plat_clear_messages();
    plat_main_queue_close();
    plat_window()->video_quit();
}

}  // namespace
