/*
 * Builds small WAV and Ogg images in memory, hands them to the sound code through its file-reading
 * hook and steps the sound thread's pass by hand on a fake clock. SetUp installs the hook and
 * empties the file map, so a test adds its files after that, then loads and plays them through
 * posted requests, each followed by a pass. Rendering alternates mixer output with passes, so
 * streaming and time move on together. Nodes made for a test are remembered and retired when it
 * ends, because the sound root outlives the test.
 */
#include "app/app_wiring.h"
#include "tests/media/sound_fixtures.h"
#include "tools/oggenc/oggenc.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/locks.h"
#include "core/quit.h"
#include "platform/bytes.h"

std::map<std::string, Bytes> SoundTest::files_;

namespace {
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put_id(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// Gives the caller its own malloc'ed copy, so a test may replace the map entry while a sound is
// loaded. The extra byte keeps an empty file from asking for a block of size 0.
int serve_file(const char* name, uint8_t** data, uint32_t* size) {
    auto it = SoundTest::files_.find(name);
    if (it == SoundTest::files_.end()) return -1;
    *size = static_cast<uint32_t>(it->second.size());
    *data = static_cast<uint8_t*>(std::malloc(it->second.size() + 1));
    if (!it->second.empty()) std::memcpy(*data, it->second.data(), it->second.size());
    return 0;
}

struct MemRead {
    const Bytes* b;
    size_t pos;
};
// Follows fread: returns whole items, and 0 at the end of the data. pos never passes the size, so
// the subtraction cannot wrap.
size_t mem_read(void* p, size_t s, size_t n, void* src) {
    auto* m = static_cast<MemRead*>(src);
    size_t want = std::min(s * n, m->b->size() - m->pos);
    std::memcpy(p, m->b->data() + m->pos, want);
    m->pos += want;
    return s ? want / s : 0;
}
}  // namespace

Bytes wav_image(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
    Bytes b;
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    put_id(b, "RIFF");
    // 36 is what follows the first 8 bytes besides the samples: 4 for WAVE, 24 for fmt, 8 for the
    // data header. Three data bytes give 40, with the pad byte counted here but not in the data
    // chunk's own size.
    put32(b, static_cast<uint32_t>(36 + data.size() + (data.size() & 1)));
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put32(b, 16);
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * align);
    put16(b, align);
    put16(b, bits);
    put_id(b, "data");
    put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}

Bytes wav_pcm(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
    return wav_image(1, channels, rate, bits, data);
}

Bytes s16_bytes(const std::vector<int16_t>& v) {
    Bytes out;
    for (int16_t x : v) put16(out, static_cast<uint16_t>(x));
    return out;
}

Bytes position_pcm(uint32_t frames) {
    Bytes out;
    out.reserve(frames * 4);
    for (uint32_t f = 0; f < frames; ++f) {
        put16(out, static_cast<uint16_t>(f));
        put16(out, static_cast<uint16_t>(f >> 16));
    }
    return out;
}

uint32_t position_of(int16_t left, int16_t right) {
    // Each half goes through uint16_t first, or a negative left would sign-extend over the right
    // half. Frame 40000 is stored as left -25536 and comes back as 40000.
    return static_cast<uint16_t>(left) | (static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16);
}

Bytes ogg_sine(uint16_t channels, uint32_t rate, uint32_t frames, int serial) {
    Bytes out = ogg_encode(channels, rate, frames, 0.4f, serial, [](uint32_t i, uint16_t c) {
        return 0.5f * static_cast<float>(std::sin(i * (0.03 + 0.02 * c)));
    });
    EXPECT_FALSE(out.empty());
    return out;
}

Bytes ogg_decode_all(const Bytes& ogg) {
    MemRead m{&ogg, 0};
    ov_callbacks cb{mem_read, nullptr, nullptr, nullptr};
    OggVorbis_File vf;
    Bytes out;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return out;
    char buf[4096];
    int link = 0;
    for (;;) {
        long r = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link);
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    ov_clear(&vf);
    return out;
}

// Gives the prober up to 200 x 5 ms and leaves the join to the destructor, because joining here
// would hang while the caller's side holds lock 0.
void Lock0Probe::ask() {
    prober = std::thread([this] {
        EngineLock lock(0);
        got.store(true);
    });
    // Real time: the harness's clock is fake.
    for (int i = 0; i < 200 && !got.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answer.store(got.load() ? 1 : 0);
}

Lock0Probe::~Lock0Probe() {
    if (prober.joinable()) prober.join();
}

void SoundTest::SetUp() {
    if (!g_sound_root) {
        app_wire_sound_payloads();
        tree_make_roots();
    }
    ASSERT_NE(g_sound_root, nullptr);
    g_quit.store(0);
    snd_reset_state();
    snd_ring_init();
    g_snd_read_file = serve_file;
    files_.clear();
}

void SoundTest::TearDown() {
    g_quit.store(0);
    snd_reset_state();
    snd_unload_tree(g_sound_root->first_child);
    // Newest first, so a child goes before the group a test made ahead of it.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) snd_node_retire(*it);
    snd_free_retired(true);
}

ObjNode* SoundTest::node(const char* path, bool group) {
    const std::string full = std::string("S0/") + path;
    ObjNode* n = tree_find(g_sound_root, full.c_str(), group ? 1 : 0);
    if (n) return n;
    n = tree_create(g_sound_root, full.c_str(), 1, group ? 1 : 0);
    EXPECT_NE(n, nullptr) << full;
    if (n) {
        snd_channel_new(n);
        made_.push_back(n);
    }
    return n;
}

void SoundTest::add_file(const std::string& name, Bytes bytes) { files_[name] = std::move(bytes); }

void SoundTest::op(ObjNode* n, uint8_t code, int32_t value) {
    ASSERT_GE(snd_post(n, code, value), 0);
    snd_thread_pass();
}

void SoundTest::load(ObjNode* n, const char* name, uint8_t kind) {
    // The request carries only the name, so the kind must be on the channel before the pass
    // handles it.
    ch(n)->kind = kind;
    ASSERT_GE(snd_post_name(n, SND_OP_LOAD, name), 0);
    snd_thread_pass();
}

void SoundTest::play(ObjNode* n, const char* name, uint8_t kind) {
    load(n, name, kind);
    op(n, SND_OP_PLAY, 0);
    pass(1);
}

void SoundTest::pass(uint32_t advance_ms) {
    fake_clock_advance(advance_ms);
    snd_thread_pass();
}

std::vector<int16_t> SoundTest::render(uint32_t frames, uint32_t step) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(step, frames - done);
        snddev_render(out.data() + static_cast<size_t>(done) * 2, n);
        done += n;
        // Whole milliseconds only: 1024 frames at 48 kHz advance the clock by 21, not 21.33. step
        // must be above 0, or done never grows.
        pass(n * 1000 / SND_MIX_RATE);
    }
    return out;
}
