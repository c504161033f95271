// The real player at the real rates: its decode thread, and SDL's output (the dummy
// driver, which paces itself like a sound card) pulling the mixer. A probe on the output's
// tap notes, for every block rendered, the sound, the picture window 0 shows once the block
// has been taken and whether the end has been reported: sound, pictures and the end are
// compared in output sample positions, never by the wall clock. Where a picture is due
// for certain, the probe can hold the output until the player has put it up, so a player
// thread that a busy machine runs late is not judged as a player out of step.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/movie_player.h"
#include "platform/present.h"
#include "platform/sound_device.h"
#include "platform/window_msg.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tools/movenc/movenc.h"

namespace {

constexpr int RATE = 48000;
constexpr int16_t LOUD = 2000;  // the fixtures' tones peak at 8000

struct Probe {
    std::mutex m;
    std::condition_variable cv;
    bool on = false;     // taking down what is heard
    bool movie = false;  // and looking at the player (once it has started)
    uint64_t pos = 0;                             // output frames taken while on
    std::vector<int16_t> heard;                   // the left channel
    std::vector<std::pair<uint64_t, int>> shown;  // (output position, grey of the picture) at each change
    int grey = -1;                                // -1: no picture
    int64_t ended_at = -1;                        // output position when the end was reported
    // A tone's start and how late after it a white picture may come: the block whose end
    // is the last one within that is held until the picture is white.
    int64_t tone_at = -1;
    int64_t white_within = -1;  // -1: nothing is held
    int64_t held_at = -1;       // the end of the block held
    bool hold_gave_up = false;
    // How long after the first white picture (or the tone's start) the end must be
    // reported: the block that would take the output past that is held until it is.
    int64_t white_at = -1;
    int64_t end_within = -1;  // -1: nothing is held
    bool end_from_tone = false;
    bool end_held = false;
};
Probe g_probe;
int g_blit_grey = -1;  // set by the present double's blit, on the output's thread

int probe_size(int32_t, int32_t* w, int32_t* h) {
    *w = 640;
    *h = 480;
    return 0;
}
void probe_blit(int32_t, int32_t, int32_t, const uint8_t* px, int32_t w, int32_t h, int64_t stride) {
    g_blit_grey = px[int64_t(h / 2) * stride + (w / 2) * 4 + 1];
}
void probe_fill(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void probe_show(int32_t) {}
void probe_missed(int32_t) {}
const PlatPresentApi k_probe_present = {probe_size, probe_blit, probe_fill, probe_show, probe_missed};

int look_at_player() {
    g_blit_grey = -1;
    if (g_probe.movie) plat_movie()->draw(0);
    return g_blit_grey;
}

// The output's thread can be stopped in the tap, as an output that takes nothing is.
struct OutputHold {
    std::mutex m;
    std::condition_variable cv;
    bool wanted = false;
    bool holding = false;
};
OutputHold g_hold;

void hold_output_here() {
    std::unique_lock<std::mutex> l(g_hold.m);
    if (!g_hold.wanted) return;
    g_hold.holding = true;
    g_hold.cv.notify_all();
    g_hold.cv.wait(l, [] { return !g_hold.wanted; });
    g_hold.holding = false;
}

void release_output() {
    std::lock_guard<std::mutex> l(g_hold.m);
    g_hold.wanted = false;
    g_hold.cv.notify_all();
}

void probe_tap(const int16_t* f, uint32_t n, void*) {
    hold_output_here();
    std::lock_guard<std::mutex> g(g_probe.m);
    if (!g_probe.on) return;
    for (uint32_t i = 0; i < n && g_probe.tone_at < 0; ++i)
        if (f[2 * i] > LOUD || f[2 * i] < -LOUD) g_probe.tone_at = int64_t(g_probe.pos + i);
    // The player's clock is the sound taken: with this block it stands at its end. When
    // the next block would take it past the white picture's limit, a player in step has
    // the picture up by now, however late its thread runs: the output waits for it here.
    const int64_t end = int64_t(g_probe.pos + n);
    if (g_probe.white_within >= 0 && g_probe.tone_at >= 0 && g_probe.held_at < 0 &&
        end + int64_t(n) > g_probe.tone_at + g_probe.white_within) {
        g_probe.held_at = end;
        // The limit only keeps a player that never shows it from hanging the test.
        g_probe.hold_gave_up = !program_poll(nullptr, [] { return look_at_player() > 128; }, 1, 10);
    }
    // The output hands the block over to be played from now on: what is on screen now is
    // seen as its first sample is heard.
    const int grey = look_at_player();
    if (grey != g_probe.grey) {
        g_probe.grey = grey;
        g_probe.shown.emplace_back(g_probe.pos, grey);
        if (grey > 128 && g_probe.white_at < 0) g_probe.white_at = int64_t(g_probe.pos);
    }
    // By then a player in step has played its last picture and sound and reported the end,
    // however late its thread runs; one that puts the end off until the output has run on
    // never reports it here.
    const int64_t end_from = g_probe.end_from_tone ? g_probe.tone_at : g_probe.white_at;
    if (g_probe.movie && g_probe.end_within >= 0 && end_from >= 0 && g_probe.ended_at < 0 && !g_probe.end_held &&
        end > end_from + g_probe.end_within) {
        g_probe.end_held = true;
        if (program_poll(nullptr, [] { return plat_movie()->poll() == 1; }, 1, 10)) {
            g_probe.ended_at = int64_t(g_probe.pos);
            g_probe.cv.notify_all();
        }
    }
    if (g_probe.movie && g_probe.ended_at < 0 && plat_movie()->poll() == 1) {
        g_probe.ended_at = int64_t(g_probe.pos);
        g_probe.cv.notify_all();
    }
    for (uint32_t i = 0; i < n; ++i) g_probe.heard.push_back(f[2 * i]);
    g_probe.pos += n;
}

// What one play of a movie gave.
struct Played {
    std::vector<int16_t> heard;
    std::vector<std::pair<uint64_t, int>> shown;
    int64_t ended_at = -1;
    int64_t tone_at = -1, held_at = -1;  // where a tone began, and the end of the block held after it
    bool hold_gave_up = false;
};

// Plays `path` to its end through the FFmpeg player; with `engine_output` the engine's
// output is open, as its sound thread leaves it, else the movie is on its own. With
// `white_within` (output frames) the output is held, once, where a white picture must be
// up that many frames after a tone begins, and with `end_within` where the end must have
// been reported that many frames after the first white picture (with `end_from_tone`,
// after the tone's start). With g_hold.wanted the output stands still from
// before the start; `started` runs once the player has started.
Played play(const std::string& path, bool engine_output, int64_t white_within = -1,
            const std::function<void()>& started = nullptr, int32_t side = 64, int64_t end_within = -1,
            bool end_from_tone = false) {
    Played out;
    plat_present_use(&k_probe_present);
    plat_movie_use(nullptr);
    if (engine_output) {
        EXPECT_EQ(snddev_open(), SND_OK);
    }
    {
        std::lock_guard<std::mutex> g(g_probe.m);
        g_probe.on = true;
        g_probe.movie = false;
        g_probe.pos = 0;
        g_probe.heard.clear();
        g_probe.shown.clear();
        g_probe.grey = -1;
        g_probe.ended_at = -1;
        g_probe.tone_at = -1;
        g_probe.white_within = white_within;
        g_probe.held_at = -1;
        g_probe.hold_gave_up = false;
        g_probe.white_at = -1;
        g_probe.end_within = end_within;
        g_probe.end_from_tone = end_from_tone;
        g_probe.end_held = false;
    }
    // Everything is heard from before the start; the player is looked at once it exists.
    snddev_set_tap(probe_tap, nullptr);
    {
        std::unique_lock<std::mutex> l(g_hold.m);
        if (g_hold.wanted) {
            EXPECT_TRUE(g_hold.cv.wait_for(l, std::chrono::seconds(hang_guard_seconds()), [] { return g_hold.holding; }))
                << "the output never reached the hold";
        }
    }
    EXPECT_EQ(plat_movie()->start(path, 0, 0, side, side * 3 / 4, 0), PLAT_MOVIE_OK);
    {
        std::lock_guard<std::mutex> g(g_probe.m);
        g_probe.movie = true;
    }
    if (started) started();
    {
        std::unique_lock<std::mutex> g(g_probe.m);
        // The end comes when the output has played the movie; the limit only keeps a
        // broken player from hanging the test.
        g_probe.cv.wait_for(g, std::chrono::seconds(hang_guard_seconds()), [] { return g_probe.ended_at >= 0; });
        g_probe.on = false;
        g_probe.movie = false;
        out.heard = std::move(g_probe.heard);
        out.shown = std::move(g_probe.shown);
        out.ended_at = g_probe.ended_at;
        out.tone_at = g_probe.tone_at;
        out.held_at = g_probe.held_at;
        out.hold_gave_up = g_probe.hold_gave_up;
    }
    plat_movie()->end();
    snddev_set_tap(nullptr, nullptr);
    if (engine_output) snddev_close();
    EXPECT_FALSE(snddev_is_open()) << "the movie's own output closes with it";
    plat_present_use(nullptr);
    plat_clear_messages();
    return out;
}

// First and last sample of the tone (-1 without one).
std::pair<int64_t, int64_t> tone_span(const std::vector<int16_t>& s) {
    int64_t first = -1, last = -1;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] > LOUD || s[i] < -LOUD) {
            if (first < 0) first = int64_t(i);
            last = int64_t(i);
        }
    return {first, last};
}

// The longest run of quiet samples between first and last (a dropout of the tone).
int64_t longest_gap(const std::vector<int16_t>& s, int64_t first, int64_t last) {
    int64_t run = 0, longest = 0;
    for (int64_t i = first; i <= last; ++i) {
        run = s[size_t(i)] > 200 || s[size_t(i)] < -200 ? 0 : run + 1;
        if (run > longest) longest = run;
    }
    return longest;
}

int64_t loud_samples(const std::vector<int16_t>& s) {
    int64_t n = 0;
    for (int16_t v : s) n += v > LOUD || v < -LOUD;
    return n;
}

struct Sync {
    const char* container;
    bool engine_output;
};
void PrintTo(const Sync& s, std::ostream* os) {
    *os << s.container << (s.engine_output ? " through the engine's output" : " on its own output");
}

class MoviePlayerSync : public testing::TestWithParam<Sync> {
protected:
    TempDir dir_;
};

// Black pictures and silence, then white pictures and a tone from the same instant.
TEST_P(MoviePlayerSync, TheToneIsHeardWithTheFirstWhitePicture) {
    const Sync s = GetParam();
    constexpr int cut_picture = 30;  // 1.2 s
    constexpr int64_t cut_sample = int64_t(cut_picture) * RATE / 25;
    MovSpec spec;
    spec.container = s.container;
    spec.w = 64;
    spec.h = 48;
    spec.frames = 50;
    const MovSound tone = mov_tone(440.0);
    spec.sound = [tone](int64_t n) { return n < cut_sample ? int16_t(0) : tone(n); };
    const std::string path = dir_.join("cut.movie");
    ASSERT_TRUE(mov_write(path, spec, mov_grey([](int n) { return n < cut_picture ? 0 : 255; })));

    constexpr int64_t within = RATE * 40 / 1000;
    constexpr int64_t end_within = int64_t(0.8 * RATE + 0.15 * RATE);
    const Played p = play(path, s.engine_output, within, nullptr, 64, end_within);
    ASSERT_GE(p.ended_at, 0) << "the end was never reported";
    const auto [first, last] = tone_span(p.heard);
    ASSERT_GE(first, 0) << "no tone was heard";
    ASSERT_GE(p.held_at, 0) << "the output was never held for the white picture";
    EXPECT_FALSE(p.hold_gave_up) << "no white picture came while the output stood "
                                 << double(p.held_at - p.tone_at) * 1000.0 / RATE << " ms after the tone began";
    int64_t white = -1;
    for (const auto& [at, grey] : p.shown)
        if (grey > 128) {
            white = int64_t(at);
            break;
        }
    ASSERT_GE(white, 0) << "no white picture was shown";
    const double offset_ms = double(first - white) * 1000.0 / RATE;
    std::printf("[ offset ] %s, %s output: the tone is heard %.1f ms after the first white picture\n", s.container,
                s.engine_output ? "the engine's" : "its own", offset_ms);
    EXPECT_LE(std::abs(offset_ms), 1000.0 * double(within) / RATE);
    // The tone plays through without dropping out, for its length (0.8 s).
    EXPECT_LT(longest_gap(p.heard, first, last), RATE / 1000) << "a dropout in the tone";
    EXPECT_NEAR(double(last - first), 0.8 * RATE, 0.03 * RATE);
    // The end follows the last picture and sound, not the sound's underruns.
    EXPECT_LE(p.ended_at - white, end_within) << "the end did not come while the output stood past the last picture";
}

INSTANTIATE_TEST_SUITE_P(MoviePlayer, MoviePlayerSync,
                         testing::Values(Sync{"mpeg", true}, Sync{"matroska", true}, Sync{"mpeg", false},
                                         Sync{"matroska", false}),
                         [](const testing::TestParamInfo<Sync>& i) {
                             return std::string(i.param.container) + (i.param.engine_output ? "Engine" : "Own");
                         });

class MoviePlayerSound : public testing::Test {
protected:
    TempDir dir_;
};

TEST_F(MoviePlayerSound, SoundShorterThanThePicturesIsFollowedBySilence) {
    MovSpec spec;
    spec.w = 64;
    spec.h = 48;
    spec.frames = 50;                       // 2 s of pictures
    spec.sound_samples = RATE * 8 / 10;     // 0.8 s of tone
    spec.sound = mov_tone(440.0);
    const std::string path = dir_.join("short.mpg");
    ASSERT_TRUE(mov_write(path, spec, mov_grey([](int n) { return 5 * n; })));

    const Played p = play(path, true);
    ASSERT_GE(p.ended_at, 0) << "the end was never reported";
    const auto [first, last] = tone_span(p.heard);
    ASSERT_GE(first, 0) << "no tone was heard";
    EXPECT_NEAR(double(last - first), 0.8 * RATE, 0.03 * RATE);
    EXPECT_LE(loud_samples(p.heard), int64_t(0.82 * RATE)) << "sound heard twice";
    // After the tone (and its decoder's last block) nothing but silence.
    int64_t noise = 0, first_noise = -1;
    for (size_t i = size_t(last) + 1152; i < p.heard.size(); ++i)
        if (p.heard[i] != 0) {
            ++noise;
            if (first_noise < 0) first_noise = int64_t(i - size_t(last));
        }
    EXPECT_EQ(noise, 0) << "sound after the end of the sound, from " << first_noise << " samples after it";
    // The pictures go on to their end (2 s) and the end is reported once the last is up.
    // Past the sound the pictures keep the wall's time, which the dummy output falls behind
    // on a busy machine: the end is placed by the pictures, not by a count of samples.
    ASSERT_FALSE(p.shown.empty());
    EXPECT_NEAR(double(p.shown.back().second), 5 * 49, 2) << "the last picture";
    EXPECT_LE(int64_t(p.shown.back().first), p.ended_at) << "the end was reported before the last picture was up";
    EXPECT_LE(p.ended_at - first, int64_t(2.15 * RATE));
}

// One second of pictures growing lighter by 5 a picture, under a tone.
bool write_second_of_tone(const std::string& path) {
    MovSpec spec;
    spec.w = 64;
    spec.h = 48;
    spec.frames = 25;
    spec.sound = mov_tone(440.0);
    return mov_write(path, spec, mov_grey([](int n) { return 5 * n; }));
}

// The engine's clock, ahead of the real one by 800 ms more at each of its first
// `g_release_at` reads, which are the player's looks: a program that was not run for a
// while (stopped, or starved on a busy machine) sees its clock jump. At the last of them
// the output, held from before the start, is let go.
std::atomic<uint32_t> g_clock_ahead{0};
std::atomic<int> g_looks{0};
std::atomic<int> g_release_at{0};
uint32_t jumping_now() {
    const int look = g_looks.fetch_add(1) + 1;
    if (look <= g_release_at.load()) g_clock_ahead += 800;
    if (look == g_release_at.load()) release_output();
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return uint32_t(real.count()) + g_clock_ahead.load();
}
void real_sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
const PlatClock k_jumping_clock = {jumping_now, real_sleep};

// A program paused for longer than the output may take to start, as the movie's sound
// starts and before the output has taken any of it, has not seen its output fail: the
// sound plays whole once the program runs on.
TEST_F(MoviePlayerSound, AProgramPausedAsItsSoundStartsKeepsItsSound) {
    const std::string path = dir_.join("paused.mpg");
    ASSERT_TRUE(write_second_of_tone(path));

    // The player reads the clock as it starts, as it starts the sound and then at every
    // look; the fifth read is its second look at the sound started.
    g_clock_ahead = 0;
    g_looks = 0;
    g_release_at = 5;
    plat_clock_use(&k_jumping_clock);
    g_hold.wanted = true;
    const Played p = play(path, true);
    release_output();  // whatever happened
    plat_clock_use(nullptr);
    EXPECT_GE(g_looks.load(), 5) << "the player looked at the clock less often than the pause needs";
    ASSERT_GE(p.ended_at, 0) << "the end was never reported";
    const auto [first, last] = tone_span(p.heard);
    ASSERT_GE(first, 0) << "the movie's sound was dropped";
    EXPECT_NEAR(double(last - first), 1.0 * RATE, 0.03 * RATE);
    EXPECT_LT(longest_gap(p.heard, first, last), RATE / 1000) << "a dropout in the tone";
}

// An output that takes nothing while the player watches it leaves the movie to the wall
// clock: the pictures play to their end, silent, instead of waiting for it forever.
TEST_F(MoviePlayerSound, AnOutputThatTakesNothingLeavesThePicturesToTheWallClock) {
    const std::string path = dir_.join("stalled.mpg");
    ASSERT_TRUE(write_second_of_tone(path));

    g_hold.wanted = true;
    bool ended = false;
    int last_picture = -1;
    const Played p = play(path, true, -1, [&] {
        ended = wait_until([] { return plat_movie()->poll() == 1; });
        last_picture = look_at_player();
        std::lock_guard<std::mutex> g(g_probe.m);
        g_probe.ended_at = int64_t(g_probe.pos);  // the tap, held, could not see it
        release_output();
    });
    release_output();
    EXPECT_TRUE(ended) << "the movie never ended with its output standing still";
    EXPECT_NEAR(double(last_picture), 5 * 24, 2) << "the last picture";
    EXPECT_LT(tone_span(p.heard).first, 0) << "sound was heard from an output that took nothing";
}

// Pictures shown far larger than they are take long to convert, and all of them longer
// than the second of sound: the sound is read ahead all the same and heard whole.
TEST_F(MoviePlayerSound, PicturesSlowToConvertLeaveTheSoundWhole) {
    const std::string path = dir_.join("large.mpg");
    ASSERT_TRUE(write_second_of_tone(path));
    const Played p = play(path, true, -1, nullptr, 4096);
    ASSERT_GE(p.ended_at, 0) << "the end was never reported";
    const auto [first, last] = tone_span(p.heard);
    ASSERT_GE(first, 0) << "no tone was heard";
    EXPECT_LT(longest_gap(p.heard, first, last), RATE / 1000) << "a dropout in the tone";
    EXPECT_NEAR(double(last - first), 1.0 * RATE, 0.03 * RATE);
}

// The demo's own opening clip (1 s of moving bands and a tone).
TEST_F(MoviePlayerSound, TheDemosOpeningPlaysWithoutAGap) {
    const std::string path = std::string(KAVRIN_BUILD_DIR) + "/demo/game/opening.mpg";
    constexpr int64_t end_within = int64_t(1.15 * RATE);
    const Played p = play(path, true, -1, nullptr, 64, end_within, true);
    ASSERT_GE(p.ended_at, 0) << "the end was never reported";
    const auto [first, last] = tone_span(p.heard);
    ASSERT_GE(first, 0) << "no tone was heard";
    EXPECT_LT(longest_gap(p.heard, first, last), RATE / 1000) << "a dropout in the tone";
    EXPECT_NEAR(double(last - first), 1.0 * RATE, 0.03 * RATE);
    EXPECT_LE(loud_samples(p.heard), int64_t(1.02 * RATE)) << "sound heard twice";
    EXPECT_LE(p.ended_at - first, end_within) << "the end did not come while the output stood past the sound";
}

}  // namespace
