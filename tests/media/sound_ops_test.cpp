// Request handlers, ramps on the fake clock, group volume and switches, pausing.
#include <cmath>
#include <cstring>

#include "media/sound_internal.h"
#include "tests/media/sound_fixtures.h"

namespace {
// A steady level fixture: every frame of a 16-bit stereo 48 kHz sound holds 10000.
Bytes level_wav(uint32_t frames = 48000) {
    std::vector<int16_t> s(frames * 2, 10000);
    return wav_pcm(2, 48000, 16, s16_bytes(s));
}

// The left and right output of one rendered frame.
std::pair<int16_t, int16_t> one_frame() {
    int16_t out[2];
    snddev_render(out, 1);
    return {out[0], out[1]};
}
}  // namespace

TEST(SoundLaws, VolumePanAndFrequencyTruncateAsGiven) {
    struct V { int64_t v; int32_t db; } vols[] = {
        {256, 0}, {128, -1204}, {64, -2408}, {1, -9632}, {0, -10000}, {-5, -10000}, {300, 0},
    };
    for (const auto& c : vols) EXPECT_EQ(snd_volume_law(c.v), c.db) << c.v;
    // 100 lies at -1632.96 hundredths of a dB: the sound law truncates, the movie law rounds.
    EXPECT_EQ(snd_volume_law(100), -1632);
    EXPECT_EQ(snd_movie_volume_law(100), -1633);
    EXPECT_EQ(snd_movie_volume_law(0), -10000);

    struct P { int32_t p, pan; } pans[] = {
        {256, 0}, {128, -1204}, {384, 1204}, {0, -10000}, {512, 10000}, {-1, 0}, {513, 0},
    };
    for (const auto& c : pans) EXPECT_EQ(snd_pan_law(c.p), c.pan) << c.p;

    struct F { int32_t f; uint32_t rate, hz; } freqs[] = {
        {384, 44100, 55125}, {256, 44100, 44100}, {0, 44100, 22050}, {512, 44100, 66150}, {600, 44100, 44100},
        {-3, 22050, 22050},
    };
    for (const auto& c : freqs) EXPECT_EQ(snd_frequency_law(c.f, c.rate), c.hz) << c.f;
}

using SoundOps = SoundTest;

TEST_F(SoundOps, VolumeAndPanReachTheOutput) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("level");
    play(n, "l.wav", SND_KIND_WAV);
    struct Case { int32_t volume, pan; int16_t left, right; } cases[] = {
        {256, 256, 10000, 10000},
        {128, 256, 2500, 2500},   // -1204: a quarter
        {256, 384, 2500, 10000},  // right of centre attenuates the left
        {256, 0, 10000, 0},       // full left silences the right
        {0, 256, 0, 0},
        {-40, 256, 0, 0},         // a negative volume is silent, not NaN
    };
    for (const auto& c : cases) {
        op(n, SND_OP_VOLUME, c.volume);
        op(n, SND_OP_PAN, c.pan);
        auto [l, r] = one_frame();
        EXPECT_EQ(l, c.left) << c.volume << "/" << c.pan;
        EXPECT_EQ(r, c.right) << c.volume << "/" << c.pan;
    }
}

TEST_F(SoundOps, PlayRampRisesLinearlyAndRetargetsWithTheWholeSlope) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("ramp");
    load(n, "l.wav", SND_KIND_WAV);
    op(n, SND_OP_PLAY, 1000);
    EXPECT_EQ(ch(n)->state, SND_STATE_RAMPING);
    EXPECT_EQ(ch(n)->fade_rate, 262);  // 256 x 1024 / 1000
    pass(500);
    EXPECT_EQ(ch(n)->volume, 127);  // 500 x 262 / 1024
    pass(500);  // 1000 ms: 255.86, truncated, still below the target
    EXPECT_EQ(ch(n)->volume, 255);
    EXPECT_EQ(ch(n)->state, SND_STATE_RAMPING);
    pass(1);
    EXPECT_EQ(ch(n)->volume, 256);
    EXPECT_EQ(ch(n)->state, SND_STATE_PLAYING);

    // Steady: a new target ramps from the current volume.
    op(n, SND_OP_TARGET_VOLUME, 128);
    op(n, SND_OP_PLAY, 256);
    EXPECT_EQ(ch(n)->fade_rate, -512);  // (128 - 256) x 1024 / 256
    pass(128);
    EXPECT_EQ(ch(n)->volume, 192);
    // Retargeting while ramping: the slope of the whole change from the previous
    // target (128) to the new one, starting from where the ramp stands.
    op(n, SND_OP_TARGET_VOLUME, 0);
    op(n, SND_OP_PLAY, 128);
    EXPECT_EQ(ch(n)->fade_from, 192);
    EXPECT_EQ(ch(n)->fade_rate, -1024);
    pass(192);
    EXPECT_EQ(ch(n)->volume, 0);
    EXPECT_EQ(ch(n)->state, SND_STATE_PLAYING);
}

TEST_F(SoundOps, PlayWithRampZeroReachesTheTargetOnTheNextPass) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("r0");
    load(n, "l.wav", SND_KIND_WAV);
    op(n, SND_OP_VOLUME, 200);
    op(n, SND_OP_PLAY, 0);
    EXPECT_EQ(one_frame().first, 0);  // starts muted
    pass(3);
    EXPECT_EQ(ch(n)->volume, 200);
    EXPECT_EQ(ch(n)->state, SND_STATE_PLAYING);
}

TEST_F(SoundOps, FadeStopReachesZeroAtTheRightTimeAndUnloads) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("fade");
    play(n, "l.wav", SND_KIND_WAV);
    op(n, SND_OP_VOLUME, 200);
    op(n, SND_OP_FADE_STOP, 1000);
    EXPECT_EQ(ch(n)->fade_rate, -204);
    EXPECT_EQ(ch(n)->state, SND_STATE_FADE_OUT);
    pass(1003);
    EXPECT_EQ(ch(n)->volume, 1);
    EXPECT_EQ(ch(n)->state, SND_STATE_FADE_OUT);
    pass(1);
    EXPECT_EQ(ch(n)->state, SND_STATE_IDLE);
    EXPECT_EQ(ch(n)->data, nullptr);
    EXPECT_EQ(ch(n)->volume, 256);  // reset for the next sound
}

TEST_F(SoundOps, PlayDuringAFadeOutUnloadsAtOnce) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("fadeplay");
    play(n, "l.wav", SND_KIND_WAV);
    op(n, SND_OP_FADE_STOP, 2000);
    pass(100);
    op(n, SND_OP_PLAY, 0);
    EXPECT_EQ(ch(n)->state, SND_STATE_IDLE);
    EXPECT_EQ(ch(n)->dsbuf, nullptr);
}

TEST_F(SoundOps, ParameterRequestsOnAnIdleChannelAreDropped) {
    ObjNode* n = node("idle");
    for (uint8_t code : {SND_OP_LOOP_COUNT, SND_OP_LOOP_END, SND_OP_START_POS, SND_OP_LOOP_START, SND_OP_PAN,
                         SND_OP_FREQUENCY})
        op(n, code, 77);
    EXPECT_EQ(ch(n)->loop_count, 0);
    EXPECT_EQ(ch(n)->loop_end_ms, 0);
    EXPECT_EQ(ch(n)->start_ms, 0);
    EXPECT_EQ(ch(n)->pan, 256);
    EXPECT_EQ(ch(n)->frequency, 0);
    // A request for no node is marked done without effect; so is an unknown op.
    const int a = snd_post(nullptr, SND_OP_PLAY, 0);
    const int b = snd_post(n, 200, 0);
    snd_thread_pass();
    EXPECT_EQ(g_snd_ring_done[a].load(), 1);
    EXPECT_EQ(g_snd_ring_done[b].load(), 1);
}

TEST_F(SoundOps, LoadOnABusyChannelUnloadsInsteadOfLoading) {
    add_file("l.wav", level_wav());
    add_file("m.wav", level_wav(4800));
    ObjNode* n = node("busy");
    play(n, "l.wav", SND_KIND_WAV);
    load(n, "m.wav", SND_KIND_WAV);
    EXPECT_EQ(ch(n)->state, SND_STATE_IDLE);
    EXPECT_EQ(ch(n)->data, nullptr);
    load(n, "m.wav", SND_KIND_WAV);
    EXPECT_EQ(ch(n)->state, SND_STATE_LOADED);
    EXPECT_EQ(ch(n)->length_ms, 100);
}

TEST_F(SoundOps, GroupVolumeAndSwitchScaleEverythingBelow) {
    add_file("l.wav", level_wav());
    ObjNode* g = node("grp", true);
    ObjNode* a = node("grp/a");
    play(a, "l.wav", SND_KIND_WAV);
    op(g, SND_OP_VOLUME, 128);  // 256 x 128 >> 8 = 128: -1204
    EXPECT_EQ(snd_group_volume(a), 128);
    EXPECT_EQ(one_frame().first, 2500);
    op(a, SND_OP_VOLUME, 128);  // 128 x 128 >> 8 = 64: -2408
    EXPECT_EQ(one_frame().first, 625);
    // Switching the group off silences the child at once; on brings it back.
    ch(g)->enabled = 0;
    op(g, SND_OP_VOLUME, ch(g)->volume);
    EXPECT_EQ(one_frame().first, 0);
    EXPECT_EQ(snd_tree_enabled(a), 0);
    ch(g)->enabled = 1;
    op(g, SND_OP_VOLUME, ch(g)->volume);
    EXPECT_EQ(one_frame().first, 625);
    // A ramp on the child is scaled by the group as it runs.
    op(a, SND_OP_TARGET_VOLUME, 256);
    op(a, SND_OP_PLAY, 1000);
    pass(2000);
    EXPECT_EQ(one_frame().first, 2500);
}

TEST_F(SoundOps, PausingAGroupSuspendsItsSubtreeAndResumesWhereItWas) {
    add_file("pos.wav", wav_pcm(2, 48000, 16, position_pcm(48000 * 4)));
    ObjNode* g = node("pg", true);
    ObjNode* a = node("pg/a");
    ObjNode* b = node("pg/b");
    play(a, "pos.wav", SND_KIND_WAV);
    play(b, "pos.wav", SND_KIND_WAV);
    op(b, SND_OP_PAUSE, 1);  // b is paused itself too
    render(9600);
    const int64_t at = ch(a)->played_bytes;
    op(g, SND_OP_PAUSE, 1);
    EXPECT_EQ(ch(a)->dsbuf, nullptr);
    EXPECT_NE(ch(a)->pause_time, 0u);
    EXPECT_EQ(ch(a)->paused, 0);
    render(48000);
    for (int16_t s : render(960)) ASSERT_EQ(s, 0);
    op(g, SND_OP_PAUSE, 0);
    EXPECT_EQ(ch(a)->pause_time, 0u);
    EXPECT_NE(ch(a)->dsbuf, nullptr);
    EXPECT_EQ(ch(b)->dsbuf, nullptr);  // paused itself: stays suspended
    EXPECT_EQ(ch(a)->played_bytes / 4, at / 4 - (at / 4) % 48);  // resumed at whole ms
    int16_t out[2];
    snddev_render(out, 1);
    EXPECT_NEAR(static_cast<double>(position_of(out[0], out[1])), at / 4.0, 48.0);
}

TEST_F(SoundOps, AChildOfAPausedGroupDoesNotStarveTheChannelsAfterIt) {
    add_file("pos.wav", wav_pcm(2, 48000, 16, position_pcm(48000 * 4)));
    ObjNode* g = node("starve", true);
    ObjNode* a = node("starve/a");
    ObjNode* late = node("starve_late");
    play(a, "pos.wav", SND_KIND_WAV);
    op(g, SND_OP_PAUSE, 1);
    play(late, "pos.wav", SND_KIND_WAV);
    // Three seconds: the later channel's halves must keep coming.
    std::vector<int16_t> out = render(48000 * 3);
    for (size_t f = 0; f < out.size() / 2; ++f) ASSERT_EQ(position_of(out[2 * f], out[2 * f + 1]), f) << f;
}

TEST_F(SoundOps, PauseBeforePlayDoesNotLeaveTheSoundNearSilent) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("early");
    load(n, "l.wav", SND_KIND_WAV);
    op(n, SND_OP_PAUSE, 1);
    op(n, SND_OP_PLAY, 500);
    pass(2000);
    EXPECT_EQ(one_frame().first, 0);  // paused: nothing heard
    op(n, SND_OP_PAUSE, 0);
    pass(600);
    EXPECT_EQ(ch(n)->volume, 256);
    EXPECT_EQ(one_frame().first, 10000);
}

TEST_F(SoundOps, ARampStandsStillWhilePaused) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("frozen");
    load(n, "l.wav", SND_KIND_WAV);
    op(n, SND_OP_PLAY, 1000);
    pass(250);
    const int32_t v = ch(n)->volume;
    op(n, SND_OP_PAUSE, 1);
    pass(5000);
    pass(5000);
    EXPECT_EQ(ch(n)->volume, v);
    op(n, SND_OP_PAUSE, 0);
    pass(250);
    EXPECT_NEAR(ch(n)->volume, 128, 2);  // 500 ms of ramp in all
}

TEST_F(SoundOps, ConvertedWavPlaysAndResumesFromItsKeptPcm) {
    // 32-bit float is not PCM: it is converted once to 16-bit.
    Bytes f32;
    for (int i = 0; i < 48000; ++i) {
        float s = (i % 2) ? 0.25f : -0.25f;
        uint32_t bits;
        std::memcpy(&bits, &s, 4);
        for (int k = 0; k < 4; ++k) f32.push_back(uint8_t(bits >> (8 * k)));
    }
    add_file("f.wav", wav_image(3, 1, 48000, 32, f32));
    ObjNode* n = node("conv");
    play(n, "f.wav", SND_KIND_WAV);
    ASSERT_EQ(ch(n)->state, SND_STATE_PLAYING);
    EXPECT_EQ(ch(n)->pcm_form, SND_PCM_CONVERTED);
    EXPECT_EQ(ch(n)->wfx.bits, 16);
    EXPECT_EQ(ch(n)->length_ms, 1000);
    auto first = one_frame();
    EXPECT_NEAR(std::abs(first.first), 8192, 2);
    op(n, SND_OP_PAUSE, 1);
    op(n, SND_OP_PAUSE, 0);
    EXPECT_EQ(ch(n)->pause_time, 0u);
    ASSERT_NE(ch(n)->dsbuf, nullptr);
    EXPECT_NEAR(std::abs(one_frame().first), 8192, 2);
}

TEST_F(SoundOps, FocusLossSuspendsAllAndAPausedGroupStaysSuspended) {
    static uint8_t active = 1;
    g_snd_host.run_in_background = [] { return uint8_t(0); };
    g_snd_host.window0_active = [] { return active; };
    add_file("l.wav", level_wav(48000 * 3));
    ObjNode* g = node("fg", true);
    ObjNode* a = node("fg/a");
    ObjNode* b = node("fb");
    play(a, "l.wav", SND_KIND_WAV);
    play(b, "l.wav", SND_KIND_WAV);
    op(g, SND_OP_PAUSE, 1);
    active = 0;
    pass(20);
    EXPECT_EQ(g_snd_all_paused, 1);
    EXPECT_EQ(ch(b)->dsbuf, nullptr);
    EXPECT_EQ(one_frame().first, 0);
    active = 1;
    pass(20);
    EXPECT_EQ(g_snd_all_paused, 0);
    EXPECT_NE(ch(b)->dsbuf, nullptr);
    EXPECT_EQ(ch(a)->dsbuf, nullptr);
    EXPECT_EQ(one_frame().first, 10000);
}

TEST_F(SoundOps, LevelsUnderThePlayCursor) {
    // 16-bit stereo: left is the first sample of the frame, right the second.
    std::vector<int16_t> st;
    for (int i = 0; i < 480; ++i) st.insert(st.end(), {-1200, 3400});
    add_file("st.wav", wav_pcm(2, 48000, 16, s16_bytes(st)));
    ObjNode* n = node("lv");
    play(n, "st.wav", SND_KIND_WAV);
    EXPECT_EQ(snd_level_left(ch(n)), 1200);
    EXPECT_EQ(snd_level_right(ch(n)), 3400);
    add_file("m8.wav", wav_pcm(1, 48000, 8, Bytes(480, 0x10)));
    ObjNode* m = node("lv8");
    play(m, "m8.wav", SND_KIND_WAV);
    EXPECT_EQ(snd_level_left(ch(m)), 112);
    EXPECT_EQ(snd_level_right(ch(m)), 112);
    op(m, SND_OP_UNLOAD, 0);
    EXPECT_EQ(snd_level_left(ch(m)), -1);
}

TEST_F(SoundOps, ADisabledLeafIsSilentAndDoesNotResume) {
    add_file("l.wav", level_wav());
    ObjNode* n = node("off");
    play(n, "l.wav", SND_KIND_WAV);
    ch(n)->enabled = 0;
    op(n, SND_OP_VOLUME, ch(n)->volume);
    EXPECT_EQ(one_frame().first, 0);
    op(n, SND_OP_PAUSE, 1);
    op(n, SND_OP_PAUSE, 0);
    EXPECT_EQ(ch(n)->dsbuf, nullptr);
    EXPECT_NE(ch(n)->pause_time, 0u);
    // Switched on again, the next resume brings it back.
    ch(n)->enabled = 1;
    op(n, SND_OP_PAUSE, 0);
    EXPECT_NE(ch(n)->dsbuf, nullptr);
    EXPECT_EQ(one_frame().first, 10000);
}

TEST_F(SoundOps, ASoundStartedWhileSwitchedOffPlaysSilentlyUntilSwitchedOn) {
    add_file("l.wav", level_wav(48000 * 3));
    add_file("short.wav", level_wav(4800));  // 100 ms
    // Switched off at the leaf itself, and at a group above it.
    for (const bool by_group : {false, true}) {
        ObjNode* g = node(by_group ? "offg" : "offl", true);
        ObjNode* a = node(by_group ? "offg/a" : "offl/a");
        ObjNode* sw = by_group ? g : a;
        auto set_switch = [&](uint8_t on) {
            ch(sw)->enabled = on;
            op(sw, SND_OP_VOLUME, ch(sw)->volume);  // as the sound command does
        };
        set_switch(0);
        play(a, "l.wav", SND_KIND_WAV);
        EXPECT_EQ(ch(a)->state, SND_STATE_PLAYING) << by_group;
        EXPECT_EQ(ch(a)->pause_time, 0u) << "not suspended: " << by_group;
        render(4800);
        EXPECT_EQ(one_frame().first, 0) << by_group;
        set_switch(1);
        EXPECT_EQ(one_frame().first, 10000) << "heard once switched on: " << by_group;
        op(a, SND_OP_UNLOAD, 0);

        // A single pass started while off still ends.
        set_switch(0);
        load(a, "short.wav", SND_KIND_WAV);
        op(a, SND_OP_LOOP_COUNT, 1);
        ch(a)->loop_target = 1;
        op(a, SND_OP_PLAY, 0);
        render(9600);
        EXPECT_EQ(ch(a)->state, SND_STATE_IDLE) << by_group;
        set_switch(1);
    }
}
