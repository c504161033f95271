// Streaming through the shipped wiring: the real sound thread on its own clock, the
// real output on SDL's dummy driver, at the output's block size (SDL's 1024 frames,
// and an odd 941). Every frame heard must come from the stream position that follows
// the one before, across every half-buffer refill and loop, for WAV and Ogg.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/tree.h"
#include "media/sound_internal.h"
#include "platform/clock.h"
#include "tests/media/sound_fixtures.h"
#include "tests/support/wait.h"

namespace {
constexpr uint32_t RATE = 48000;

// What the output rendered, one side each: the WAV plays full left, the Ogg full right.
struct Heard {
    std::mutex m;
    std::vector<int16_t> left, right;
};
Heard g_heard;
std::map<std::string, Bytes> g_files;

void listen(const int16_t* f, uint32_t n, void*) {
    std::lock_guard<std::mutex> g(g_heard.m);
    for (uint32_t i = 0; i < n; ++i) {
        g_heard.left.push_back(f[2 * i]);
        g_heard.right.push_back(f[2 * i + 1]);
    }
}

size_t heard_frames() {
    std::lock_guard<std::mutex> g(g_heard.m);
    return g_heard.left.size();
}

int serve(const char* name, uint8_t** data, uint32_t* size) {
    auto it = g_files.find(name);
    if (it == g_files.end()) return -1;
    *data = static_cast<uint8_t*>(std::malloc(it->second.size()));
    std::memcpy(*data, it->second.data(), it->second.size());
    *size = static_cast<uint32_t>(it->second.size());
    return 0;
}

// Mono 16-bit whose frame f holds the low 16 bits of f: a frame out of place shows.
Bytes position_mono(uint32_t frames) {
    std::vector<int16_t> s(frames);
    for (uint32_t f = 0; f < frames; ++f) s[f] = static_cast<int16_t>(f & 0xFFFF);
    return wav_pcm(1, RATE, 16, s16_bytes(s));
}

std::vector<int16_t> decode_s16(const Bytes& ogg) {
    const Bytes b = ogg_decode_all(ogg);
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

// Checks `heard` against the stream `want` (frame by frame from where the sound first
// became audible): looping wraps to 0, one pass is followed by silence. The answer is
// empty when every frame is in place, else where the first fault is and how many
// frames are out of place.
std::string check_side(const std::vector<int16_t>& heard, const std::vector<int16_t>& want, bool looping) {
    size_t i0 = 0;
    while (i0 < heard.size() && heard[i0] == 0) ++i0;
    if (i0 + 64 > heard.size()) return "never heard";
    // Where in the stream the first audible frame lies (within the first half second).
    size_t k0 = SIZE_MAX;
    for (size_t k = 0; k < RATE / 2 && k + 64 < want.size() && k0 == SIZE_MAX; ++k)
        if (std::memcmp(&heard[i0], &want[k], 64 * 2) == 0) k0 = k;
    if (k0 == SIZE_MAX) return "start not found in the stream";
    size_t bad = 0, first_bad = SIZE_MAX;
    for (size_t j = 0; i0 + j < heard.size(); ++j) {
        const size_t k = k0 + j;
        const int16_t expect = looping ? want[k % want.size()] : (k < want.size() ? want[k] : 0);
        if (heard[i0 + j] != expect) {
            ++bad;
            if (first_bad == SIZE_MAX) first_bad = k;
        }
    }
    if (bad == 0) return "";
    return "stream frame " + std::to_string(first_bad) + " first out of place; " + std::to_string(bad) +
           " frames in all (heard from stream frame " + std::to_string(k0) + ")";
}

struct Cadence {
    uint32_t block;  // frames per output call
    bool looping;
};

class SoundCadence : public ::testing::TestWithParam<Cadence> {
protected:
    void SetUp() override {
        if (!g_sound_root) {
            app_wire_sound_payloads();
            tree_make_roots();
        }
        app_init_locks();
        g_quit.store(0);
        snd_reset_state();
        g_snd_read_file = serve;
        {
            std::lock_guard<std::mutex> g(g_heard.m);
            g_heard.left.clear();
            g_heard.right.clear();
        }
    }
    void TearDown() override {
        snddev_set_tap(nullptr, nullptr);
        g_quit.store(1);
        snd_thread_join();
        made_.push_back(tree_find(g_sound_root, "ROOT", 0));  // the keep-alive channel
        for (ObjNode* n : made_) snd_node_retire(n);
        snd_free_retired(true);
        g_quit.store(0);
        snd_reset_state();
        snddev_set_block_frames(1024);
        app_delete_locks();
    }

    ObjNode* make(const char* path, uint8_t kind) {
        EngineLock lock(0);
        ObjNode* n = tree_create(g_sound_root, path, 1, 0);
        if (n && snd_channel_new(n)) snd_channel(n)->kind = kind;
        if (n) made_.push_back(n);
        return n;
    }

    // Load, place and play as the sound command does, through the ring.
    void start(ObjNode* n, const char* file, int32_t pan, bool looping) {
        ASSERT_EQ(snd_wait_done(snd_post_name(n, SND_OP_LOAD, file)), 0);
        snd_post(n, SND_OP_PAN, pan);
        if (!looping) {
            {
                EngineLock lock(0);
                snd_channel(n)->loop_target = 1;
            }
            snd_post(n, SND_OP_LOOP_COUNT, 1);
        }
        ASSERT_EQ(snd_wait_done(snd_post(n, SND_OP_PLAY, 0)), 0);
    }

    std::vector<ObjNode*> made_;
};

TEST_P(SoundCadence, EveryFrameHeardFollowsTheOneBefore) {
    const Cadence c = GetParam();
    // Lengths in whole ms (the loop end is kept in ms); the two sounds wrap at
    // different places within the halves.
    const uint32_t wav_frames = c.looping ? 60000 : 81600;  // 1.25 s, 1.7 s
    const uint32_t ogg_frames = c.looping ? 57600 : 76800;  // 1.2 s, 1.6 s
    g_files.clear();
    g_files["pos.wav"] = position_mono(wav_frames);
    const Bytes ogg = ogg_sine(1, RATE, ogg_frames);
    g_files["tone.ogg"] = ogg;
    const std::vector<int16_t> ogg_pcm = decode_s16(ogg);
    ASSERT_EQ(ogg_pcm.size(), ogg_frames);
    std::vector<int16_t> wav_pcm_s(wav_frames);
    for (uint32_t f = 0; f < wav_frames; ++f) wav_pcm_s[f] = static_cast<int16_t>(f & 0xFFFF);

    snddev_set_block_frames(c.block);
    snddev_set_tap(listen, nullptr);
    ASSERT_EQ(snd_start(), 0);
    ObjNode* w = make("S0/w", SND_KIND_WAV);
    ObjNode* o = make("S0/o", SND_KIND_OGG);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(o, nullptr);
    start(w, "pos.wav", 0, c.looping);    // full left
    start(o, "tone.ogg", 512, c.looping);  // full right
    // Five halves and more; the real output paces itself, so allow for a slow machine.
    const size_t want = RATE * 26 / 10;
    wait_until([&] { return heard_frames() >= want; });
    snddev_set_tap(nullptr, nullptr);
    ASSERT_GE(heard_frames(), want);

    std::lock_guard<std::mutex> g(g_heard.m);
    EXPECT_EQ(check_side(g_heard.left, wav_pcm_s, c.looping), "") << "WAV";
    EXPECT_EQ(check_side(g_heard.right, ogg_pcm, c.looping), "") << "Ogg";
    if (!c.looping) {
        EngineLock lock(0);
        EXPECT_EQ(snd_channel(w)->state, SND_STATE_IDLE);  // the one pass was played
        EXPECT_EQ(snd_channel(o)->state, SND_STATE_IDLE);
    }
}

INSTANTIATE_TEST_SUITE_P(RealOutput, SoundCadence,
                         ::testing::Values(Cadence{1024, true}, Cadence{1024, false}, Cadence{941, true},
                                           Cadence{941, false}),
                         [](const ::testing::TestParamInfo<Cadence>& i) {
                             return "Block" + std::to_string(i.param.block) +
                                    (i.param.looping ? "Looping" : "OnePass");
                         });
}  // namespace
