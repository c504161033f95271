// The request ring, waits that give up on quit, node release, and the real thread.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/app_wiring.h"
#include "core/err.h"
#include "core/locks.h"
#include "core/quit.h"
#include "media/sound_internal.h"
#include "platform/clock.h"
#include "tests/media/sound_fixtures.h"
#include "tests/support/recording_ui.h"
#include "tests/support/wait.h"

using SoundRing = SoundTest;

TEST_F(SoundRing, AFullRingRefusesTheLastRequestAndKeepsTheOthers) {
    RecordingUiScope ui;
    err_reset_state();
    const uint32_t code = SND_ERR_RING_FULL;
    const char* text = "ring full";
    err_set_texts(&code, &text, 1);
    app_init_locks();
    // The report is made once lock 0 is left: the sound thread must not wait behind it.
    Lock0Probe probe;
    ui.ui().while_dialog_open = [&probe] { probe.ask(); };
    ObjNode* n = node("ring");
    std::vector<int> idx;
    for (int i = 0; i < SND_RING_SIZE; ++i) idx.push_back(snd_post(n, SND_OP_EXISTS, i));
    for (int i = 0; i < SND_RING_SIZE - 1; ++i) ASSERT_GE(idx[i], 0) << i;
    EXPECT_EQ(idx.back(), -1);
    EXPECT_EQ(std::string(g_err_message), "ring full");
    EXPECT_EQ(ui.ui().calls_of(UI_ERROR_DIALOG).size(), 1u);
    EXPECT_EQ(probe.answer.load(), 1) << "reported while holding lock 0";
    EXPECT_EQ(g_quit.load(), 0);  // not fatal
    for (int i = 0; i < SND_RING_SIZE - 1; ++i) ASSERT_EQ(g_snd_ring_done[idx[i]].load(), 0);
    snd_thread_pass();
    for (int i = 0; i < SND_RING_SIZE - 1; ++i) ASSERT_EQ(g_snd_ring_done[idx[i]].load(), 1);
    EXPECT_EQ(g_snd_ring_read, g_snd_ring_write);
    EXPECT_GE(snd_post(n, SND_OP_EXISTS, 0), 0);
    if (probe.prober.joinable()) probe.prober.join();
    app_delete_locks();
    err_set_texts(nullptr, nullptr, 0);
    err_reset_state();
}

TEST_F(SoundRing, NamesAreCutToTheBufferAndTerminated) {
    ObjNode* n = node("longname");
    std::string name(400, 'a');
    const int i = snd_post_name(n, SND_OP_EXISTS, name.c_str());
    ASSERT_GE(i, 0);
    EXPECT_EQ(std::strlen(g_snd_ring_name[i]), size_t(SND_NAME_MAX - 1));
}

TEST_F(SoundRing, WaitsRunThePumpAndGiveUpOnQuitOrWithoutAThread) {
    ObjNode* n = node("wait");
    add_file("l.wav", wav_pcm(1, 8000, 8, Bytes(8000, 0x80)));
    ch(n)->kind = SND_KIND_WAV;
    // No sound thread runs and no pump is set: nothing would ever mark it done.
    int i = snd_post_name(n, SND_OP_LOAD, "l.wav");
    EXPECT_EQ(snd_wait_done(i), -1);
    g_snd_wait_pump = [] { snd_thread_pass(); };
    EXPECT_EQ(snd_wait_done(i), 0);
    EXPECT_EQ(ch(n)->state, SND_STATE_LOADED);
    i = snd_post(n, SND_OP_UNLOAD, 0);
    EXPECT_EQ(snd_wait_idle(n), 0);
    // Once the engine quits, posts fail at once and waits give up.
    g_snd_wait_pump = [] {};
    i = snd_post(n, SND_OP_EXISTS, 0);
    ASSERT_GE(i, 0);
    g_quit.store(1);
    EXPECT_EQ(snd_wait_done(i), -1);
    EXPECT_EQ(snd_post(n, SND_OP_EXISTS, 0), -1);
}

TEST_F(SoundRing, RetiredNodesAreFreedOnlyAfterTheirRequestsDrained) {
    add_file("l.wav", wav_pcm(1, 8000, 8, Bytes(8000, 0x80)));
    ObjNode* g = node("gone", true);
    ObjNode* a = node("gone/a");
    play(a, "l.wav", SND_KIND_WAV);
    // A fade-out nobody waits for is still in the ring when the nodes go.
    snd_post(a, SND_OP_FADE_STOP, 500);
    snd_post(g, SND_OP_VOLUME, 10);
    made_.clear();  // this test releases them
    snd_node_retire(a);
    snd_node_retire(g);
    EXPECT_EQ(tree_find(g_sound_root, "S0/gone", 1), nullptr);
    snd_thread_pass();  // the handlers still see live nodes (checked by the sanitizer)
    pass(1000);
}

TEST_F(SoundRing, PausingASubtreeGoesOnPastAFailure) {
    add_file("l.wav", wav_pcm(1, 8000, 8, Bytes(8000, 0x80)));
    ObjNode* g = node("pf", true);
    ObjNode* a = node("pf/a");
    ObjNode* b = node("pf/b");
    play(a, "l.wav", SND_KIND_WAV);
    play(b, "l.wav", SND_KIND_WAV);
    snd_release_buffer(ch(a));  // a playing channel that lost its buffer cannot be suspended
    EXPECT_EQ(snd_pause_subtree(g, 1), -410);
    EXPECT_NE(ch(b)->pause_time, 0u);
    EXPECT_EQ(ch(b)->dsbuf, nullptr);
}

TEST_F(SoundRing, QuitSilencesEveryChannelAndReleasesPollers) {
    add_file("l.wav", wav_pcm(1, 8000, 8, Bytes(8000, 0x80)));
    ObjNode* a = node("q1");
    play(a, "l.wav", SND_KIND_WAV);
    g_quit.store(1);
    snd_thread_pass();
    EXPECT_EQ(ch(a)->state, SND_STATE_IDLE);
    EXPECT_EQ(snd_wait_idle(a), 0);
}

// The real thread, on the real clock, under the dummy audio driver.
TEST(SoundThread, StartsWithTheKeepAliveAndEndsCleanlyWhileAScriptWaits) {
    if (!g_sound_root) {
        app_wire_sound_payloads();
        tree_make_roots();
    }
    app_init_locks();
    g_quit.store(0);
    snd_reset_state();
    // One file: a second of 16-bit stereo at 5000, served from memory.
    g_snd_read_file = [](const char*, uint8_t** data, uint32_t* size) {
        const Bytes wav = wav_pcm(2, 48000, 16, s16_bytes(std::vector<int16_t>(48000 * 2, 5000)));
        *data = static_cast<uint8_t*>(std::malloc(wav.size()));
        std::memcpy(*data, wav.data(), wav.size());
        *size = static_cast<uint32_t>(wav.size());
        return 0;
    };
    static std::atomic<int> loudest{0};
    snddev_set_tap([](const int16_t* f, uint32_t n, void*) {
        for (uint32_t i = 0; i < n * 2; ++i)
            if (f[i] > loudest.load()) loudest.store(f[i]);
    }, nullptr);
    ASSERT_EQ(snd_start(), 0);
    EXPECT_EQ(g_snd_thread_state.load(), 0);
    ObjNode* keep = tree_find(g_sound_root, "ROOT", 0);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->priority, SND_SILENCE_KEY);
    // The channel belongs to the sound thread: read it under lock 0, as the query does.
    auto playing = [keep] {
        EngineLock lock(0);
        return snd_channel(keep)->state == SND_STATE_PLAYING;
    };
    wait_until(playing);
    {
        EngineLock lock(0);
        EXPECT_EQ(snd_channel(keep)->state, SND_STATE_PLAYING);
        EXPECT_EQ(snd_channel(keep)->volume, 2);
        EXPECT_EQ(snd_channel(keep)->data_size, 4044u);
    }

    // A sound played through the thread reaches the output.
    ObjNode* real;
    {
        EngineLock lock(0);
        real = tree_create(g_sound_root, "S0/real", 1, 0);
        ASSERT_NE(real, nullptr);
        snd_channel_new(real)->kind = SND_KIND_WAV;
    }
    EXPECT_EQ(snd_wait_done(snd_post_name(real, SND_OP_LOAD, "real.wav")), 0);
    EXPECT_EQ(snd_wait_done(snd_post(real, SND_OP_PLAY, 0)), 0);
    wait_until([&] { return loudest.load() >= 5000; });
    EXPECT_EQ(loudest.load(), 5000);
    snddev_set_tap(nullptr, nullptr);

    // A script waits on a request while the thread is held up; a fatal report on
    // another thread raises the quit byte: the wait must end and the thread finish.
    std::atomic<int> wait_result{99};
    std::thread script;
    {
        EngineLock stall(0);
        const int i = snd_post(keep, SND_OP_EXISTS, 0);
        ASSERT_GE(i, 0);
        script = std::thread([&wait_result, i] { wait_result = snd_wait_done(i); });
        plat_sleep(30);
        EXPECT_EQ(wait_result.load(), 99);  // still waiting: nothing can mark it done
        g_quit.store(1);
        // The wait gives up on the quit byte while the thread is still held up.
        for (int k = 0; k < 2000 && wait_result.load() == 99; ++k) plat_sleep(1);
        EXPECT_EQ(wait_result.load(), -1);
    }
    script.join();
    snd_thread_join();
    EXPECT_EQ(g_snd_thread_state.load(), 1);
    EXPECT_EQ(snd_channel(keep)->state, SND_STATE_IDLE);
    EXPECT_EQ(snd_channel(keep)->data, nullptr);
    EXPECT_EQ(snd_channel(real)->dsbuf, nullptr);
    snd_node_retire(real);
    snd_node_retire(keep);
    snd_free_retired(true);
    g_quit.store(0);
    snd_reset_state();
    app_delete_locks();
}
