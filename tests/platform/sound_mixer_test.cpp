/*
 * Checks the sound mixer through its public calls, comparing rendered samples with values worked
 * out by hand. Most tests build a short buffer, start it, pull frames themselves and look at the
 * samples, the cursors or the status, so the result does not depend on time. The playing buffers
 * are mixed into one output, so each test releases its own; one left looping would add to the
 * samples a later test expects. The last test opens the device instead, lets it pull the sound and
 * watches through a tap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sound_device.h"
#include "tests/support/wait.h"

namespace {
// Derives the dependent fields so that they agree: 2 channels of 16 bits give an align of 4, and
// at 48000 a byte rate of 192000. Rows that need a wrong field spell the struct out instead.
SndFormat pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return SndFormat{1, channels, rate, rate * align, align, bits};
}

// A buffer filled through lock/unlock, as the engine fills it.
SndBuffer* make_buffer(const SndFormat& f, const std::vector<uint8_t>& bytes) {
    // The lock starts at 0 and spans exactly the buffer's size, so it cannot wrap: the first piece
    // holds all the bytes and the second is ignored. The caller must release the buffer.
    SndBuffer* b = nullptr;
    EXPECT_EQ(snddev_buffer_create(&f, static_cast<uint32_t>(bytes.size()), &b), SND_OK);
    void* p1; void* p2; uint32_t n1, n2;
    EXPECT_EQ(snddev_buffer_lock(b, 0, static_cast<uint32_t>(bytes.size()), &p1, &n1, &p2, &n2), SND_OK);
    std::memcpy(p1, bytes.data(), n1);
    snddev_buffer_unlock(b);
    return b;
}

std::vector<uint8_t> s16(std::initializer_list<int16_t> v) {
    std::vector<uint8_t> out;
    for (int16_t x : v) {
        // Low byte first: -2 becomes FE FF.
        out.push_back(uint8_t(x));
        out.push_back(uint8_t(uint16_t(x) >> 8));
    }
    return out;
}

// Interleaved stereo, two samples a frame, left first. Each call also moves the playing buffers
// on, so a second call continues where the first ended.
std::vector<int16_t> render(uint32_t frames) {
    std::vector<int16_t> out(frames * 2);
    snddev_render(out.data(), frames);
    return out;
}
}  // namespace

TEST(SoundMixer, FormatValidationRefusesWhatCouldBreakTheMixer) {
    struct Case { SndFormat f; uint32_t bytes; bool ok; } cases[] = {
        {pcm(2, 48000, 16), 4800, true},
        {pcm(1, 8000, 8), 4000, true},
        {{1, 1, 8000, 8000, 0, 8}, 4000, false},       // block align 0
        {{2, 2, 44100, 176400, 4, 16}, 4000, false},   // not PCM
        {pcm(3, 44100, 16), 6000, false},              // 3 channels
        {pcm(1, 44100, 24), 3000, false},              // 24 bits
        {pcm(1, 99, 16), 200, false},                  // rate too low
        {pcm(1, 200001, 16), 200, false},              // rate too high
        {{1, 1, 8000, 9000, 1, 8}, 4000, false},       // byte rate inconsistent
        {pcm(2, 48000, 16), 4802, false},              // size not a multiple of the align
        {pcm(2, 48000, 16), 0, false},
    };
    for (const auto& c : cases) {
        // Starts null because the release below is reached for refused formats too.
        SndBuffer* b = nullptr;
        int32_t r = snddev_buffer_create(&c.f, c.bytes, &b);
        EXPECT_EQ(r == SND_OK, c.ok) << c.f.channels << "/" << c.f.bits << "/" << c.f.block_align;
        snddev_buffer_release(b);
    }
}

TEST(SoundMixer, CopyVoiceIsBitExactAndEightBitMonoFillsBothSides) {
    SndBuffer* st = make_buffer(pcm(2, 48000, 16), s16({1, -1, 32767, -32768, 1234, -4321, 0, 7}));
    snddev_buffer_play(st, false);
    auto out = render(4);
    EXPECT_EQ(out, (std::vector<int16_t>{1, -1, 32767, -32768, 1234, -4321, 0, 7}));
    snddev_buffer_release(st);

    SndBuffer* mono = make_buffer(pcm(1, 48000, 8), {0x80, 0xFF, 0x00, 0x81});
    snddev_buffer_play(mono, true);
    out = render(5);  // loops after four frames
    // Eight-bit samples are unsigned around 0x80 and are scaled by 256: 0xFF gives 127 * 256 =
    // 32512, 0x00 gives -32768. The fifth frame is the first sample again.
    EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768, 256, 256, 0, 0}));
    snddev_buffer_release(mono);
}

TEST(SoundMixer, VolumeAndPanLaws) {
    // Volume and pan are in hundredths of a decibel, and pan only lowers the side it turns away
    // from. The two add up: in the last row the right side has -2000, a gain of 0.1, and the left
    // -2600, about 0.0501, hence 501.
    struct Case { int32_t vol, pan; int16_t left, right; } cases[] = {
        {0, 0, 10000, 10000},
        {-600, 0, 5012, 5012},           // 10^(-600/2000) = 0.501
        {-10000, 0, 0, 0},
        {0, 10000, 0, 10000},             // hard right silences the left
        {0, -2000, 10000, 1000},          // -20 dB on the right
        {-2000, 600, 501, 1000},
    };
    for (const auto& c : cases) {
        SndBuffer* b = make_buffer(pcm(1, 48000, 16), s16({10000, 10000}));
        ASSERT_EQ(snddev_buffer_set_volume(b, c.vol), SND_OK);
        ASSERT_EQ(snddev_buffer_set_pan(b, c.pan), SND_OK);
        snddev_buffer_play(b, true);
        auto out = render(1);
        EXPECT_EQ(out[0], c.left) << c.vol << " " << c.pan;
        EXPECT_EQ(out[1], c.right) << c.vol << " " << c.pan;
        snddev_buffer_release(b);
    }
    SndBuffer* b = make_buffer(pcm(1, 48000, 16), s16({0, 0}));
    EXPECT_EQ(snddev_buffer_set_volume(b, 1), SND_ERR_INVALIDPARAM);
    EXPECT_EQ(snddev_buffer_set_pan(b, -10001), SND_ERR_INVALIDPARAM);
    EXPECT_EQ(snddev_buffer_set_frequency(b, 50), SND_ERR_INVALIDPARAM);
    snddev_buffer_release(b);
}

TEST(SoundMixer, FrequencyChangeInterpolatesLinearly) {
    // 24 kHz played at 48 kHz: every other output frame lies halfway between two inputs.
    SndBuffer* b = make_buffer(pcm(1, 24000, 16), s16({0, 1000, 3000, -1000}));
    snddev_buffer_play(b, true);
    auto out = render(8);
    std::vector<int16_t> left;
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    // The last value shows that interpolation crosses the loop: halfway between -1000 and the
    // first sample, 0, lies -500.
    EXPECT_EQ(left, (std::vector<int16_t>{0, 500, 1000, 2000, 3000, 1000, -1000, -500}));
    // Doubling the frequency back to 48 kHz steps one frame at a time again.
    ASSERT_EQ(snddev_buffer_set_frequency(b, 48000), SND_OK);
    ASSERT_EQ(snddev_buffer_set_position(b, 0), SND_OK);
    out = render(4);
    // Even indexes are the left side, so out[6] is the fourth frame.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 1000);
    EXPECT_EQ(out[6], -1000);
    ASSERT_EQ(snddev_buffer_set_frequency(b, 0), SND_OK);  // back to the format's rate
    snddev_buffer_release(b);
}

TEST(SoundMixer, CursorsStopAndLockWrap) {
    // 100 frames of 4 bytes make a ring of 400 bytes; cursors and lock offsets count bytes, render
    // counts frames.
    SndBuffer* b = make_buffer(pcm(2, 48000, 16), std::vector<uint8_t>(4 * 100, 0));
    uint32_t play = 1, write = 1;
    snddev_buffer_play(b, true);
    render(30);
    ASSERT_EQ(snddev_buffer_get_position(b, &play, &write), SND_OK);
    EXPECT_EQ(play, 30u * 4);
    EXPECT_EQ(write, 30u * 4);  // everything before the play cursor is consumed
    snddev_buffer_stop(b);
    render(30);  // stopped: the position stays
    snddev_buffer_get_position(b, &play, nullptr);
    EXPECT_EQ(play, 30u * 4);
    uint32_t status = 9;
    snddev_buffer_get_status(b, &status);
    EXPECT_EQ(status, 0u);
    snddev_buffer_play(b, true);
    render(80);  // wraps the ring
    snddev_buffer_get_position(b, &play, nullptr);
    // 30 + 80 = 110 frames, 10 past the end of the ring.
    EXPECT_EQ(play, 10u * 4);

    void *p1, *p2;
    uint32_t n1, n2;
    // 100 bytes remain from offset 300 to the end, so the other 100 come as a second piece from
    // the start.
    ASSERT_EQ(snddev_buffer_lock(b, 300, 200, &p1, &n1, &p2, &n2), SND_OK);
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 100u);
    EXPECT_NE(p2, nullptr);
    // An offset equal to the size is already out of range, as is a length one byte over it.
    EXPECT_EQ(snddev_buffer_lock(b, 400, 4, &p1, &n1, &p2, &n2), SND_ERR_INVALIDPARAM);
    EXPECT_EQ(snddev_buffer_lock(b, 0, 401, &p1, &n1, &p2, &n2), SND_ERR_INVALIDPARAM);
    snddev_buffer_release(b);
}

TEST(SoundMixer, NonLoopingBufferStopsAtItsEnd) {
    SndBuffer* b = make_buffer(pcm(1, 48000, 16), s16({100, 200}));
    snddev_buffer_play(b, false);
    auto out = render(4);
    // Past its end the buffer gives silence, and its status falls to 0 without a call to stop.
    EXPECT_EQ(out, (std::vector<int16_t>{100, 100, 200, 200, 0, 0, 0, 0}));
    uint32_t status = 9;
    snddev_buffer_get_status(b, &status);
    EXPECT_EQ(status, 0u);
    snddev_buffer_release(b);
}

TEST(SoundMixer, MixingClampsInsteadOfWrapping) {
    SndBuffer* a = make_buffer(pcm(1, 48000, 16), s16({30000, -30000}));
    SndBuffer* b = make_buffer(pcm(1, 48000, 16), s16({30000, -30000}));
    snddev_buffer_play(a, true);
    snddev_buffer_play(b, true);
    auto out = render(2);
    // The sum of 60000 must stay at the limit; wrapped to 16 bits it would come out as -5536.
    EXPECT_EQ(out, (std::vector<int16_t>{32767, 32767, -32768, -32768}));
    snddev_buffer_release(a);
    snddev_buffer_release(b);
}

TEST(SoundDevice, RealOutputUnderTheDummyDriverFeedsTheTap) {
    // Static, so that the tap's lambda can reach it without a capture, and atomic, because the
    // test polls it while the device delivers sound.
    static std::atomic<int> max_seen{0};
    snddev_set_tap([](const int16_t* f, uint32_t n, void*) {
        for (uint32_t i = 0; i < n * 2; ++i) if (f[i] > max_seen) max_seen = f[i];
    }, nullptr);
    ASSERT_EQ(snddev_open(), SND_OK);
    SndBuffer* b = make_buffer(pcm(1, 48000, 16), s16({5000, 5000, 5000, 5000}));
    snddev_buffer_play(b, true);
    wait_until([&] { return max_seen.load() >= 5000; });
    // Output ends before the tap and the playing buffer are taken away.
    snddev_close();
    snddev_set_tap(nullptr, nullptr);
    snddev_buffer_release(b);
    // Also catches a wait that ran out, whose result is not looked at; equality shows the peak was
    // never exceeded either.
    EXPECT_EQ(max_seen.load(), 5000);
}
