// Sound fixtures made at test time, and a harness that drives the sound thread's
// pass directly on the fake clock, with files served from memory.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/tree.h"
#include "media/media.h"
#include "tests/support/fake_clock.h"

using Bytes = std::vector<uint8_t>;

// A RIFF WAVE image: "fmt " of 16 bytes with the given fields, then "data".
Bytes wav_image(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data);
Bytes wav_pcm(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data);
// 16-bit stereo whose frame f holds f's low half on the left and high half on the
// right, so every output frame tells the stream position it came from.
Bytes position_pcm(uint32_t frames);
uint32_t position_of(int16_t left, int16_t right);
// A short Ogg Vorbis stream (sine tones) made with the encoder.
Bytes ogg_sine(uint16_t channels, uint32_t rate, uint32_t frames, int serial = 1);
// Every sample of an Ogg image decoded in one go, as signed 16-bit little-endian bytes.
Bytes ogg_decode_all(const Bytes& ogg);
Bytes s16_bytes(const std::vector<int16_t>& v);

// Asked while an error dialog is open: can another thread take lock 0 now? The
// sound thread must never wait behind a dialog. Joins its prober when it goes.
struct Lock0Probe {
    std::atomic<bool> got{false};
    std::atomic<int> answer{-1};  // -1 not asked, 0 lock 0 was held, 1 it was free
    std::thread prober;
    void ask();
    ~Lock0Probe();
};

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A node below S0 (the path may hold folders, created as groups when missing).
    ObjNode* node(const char* path, bool group = false);
    void add_file(const std::string& name, Bytes bytes);
    // Posts and runs one pass, so the request is handled.
    void op(ObjNode* n, uint8_t code, int32_t value);
    void load(ObjNode* n, const char* name, uint8_t kind);
    // Loads and plays at once at full volume (ramp 0, one ms later).
    void play(ObjNode* n, const char* name, uint8_t kind);
    void pass(uint32_t advance_ms = 0);
    // Renders `frames` output frames in blocks of `step` (SDL's block size unless a test
    // asks for another), running a pass after each block.
    std::vector<int16_t> render(uint32_t frames, uint32_t step = 1024);
    SoundChannel* ch(ObjNode* n) { return snd_channel(n); }

    FakeClockScope clock_{5000};
    std::vector<ObjNode*> made_;

public:
    static std::map<std::string, Bytes> files_;  // the files the loader can read
};
