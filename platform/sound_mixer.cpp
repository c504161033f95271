/*
 * Mixes the playing buffers into one stereo 16-bit stream at SND_MIX_RATE. Callers create a ring
 * buffer, fill it through lock and unlock, then start it; creation puts it on a shared list that
 * snddev_render walks. Each render resamples, applies gain and sums into a 32-bit accumulator,
 * then clips the total and hands the block to an optional tap. One mutex guards the list, the tap
 * and the playback state, so control calls take effect between renders, not inside one.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/sound_device.h"

struct SndBuffer {
    SndFormat fmt;
    uint8_t* data = nullptr;
    uint32_t size = 0;        // bytes
    uint32_t frames = 0;      // size / block_align
    uint64_t pos = 0;         // play position in frames, 32.32 fixed point
    uint32_t freq = 0;        // playback rate
    int32_t volume = 0;
    int32_t pan = 0;
    // Derived from volume and pan by update_gains; the initial 1.0 matches volume 0 with centred
    // pan.
    float gain_l = 1.0f, gain_r = 1.0f;
    bool playing = false;
    bool looping = false;
};

namespace {
std::mutex g_mix_mutex;
std::vector<SndBuffer*> g_buffers;
void (*g_tap)(const int16_t*, uint32_t, void*) = nullptr;
void* g_tap_user = nullptr;

bool format_valid(const SndFormat& f, uint32_t bytes) {
    if (f.format_tag != 1) return false;
    if (f.channels < 1 || f.channels > 2) return false;
    if (f.bits != 8 && f.bits != 16) return false;
    if (f.block_align != f.channels * f.bits / 8) return false;
    if (f.rate < SND_FREQ_MIN || f.rate > SND_FREQ_MAX) return false;
    if (f.bytes_per_sec != f.rate * f.block_align) return false;
    // Four bytes is the largest block_align (16-bit stereo), so an accepted buffer holds at least
    // one whole frame and the modulo operations on its frame count never divide by zero.
    if (bytes < 4 || bytes > 0x0FFFFFFFu || bytes % f.block_align != 0) return false;
    return true;
}

// Amplitude factors: volume in hundredths of dB; pan attenuates the far side.
void update_gains(SndBuffer* b) {
    // For example -2000 gives 10^-1 = 0.1; the minimum gives exactly 0 instead of the tiny 10^-5.
    auto db = [](int32_t h) { return h <= SND_VOLUME_MIN ? 0.0f : static_cast<float>(std::pow(10.0, h / 2000.0)); };
    float v = db(b->volume);
    b->gain_l = v * (b->pan > 0 ? db(-b->pan) : 1.0f);
    b->gain_r = v * (b->pan < 0 ? db(b->pan) : 1.0f);
}

// Widens a sample to the signed 16-bit range: 8-bit 0x80 becomes 0 and 0xFF becomes 32512. A mono
// buffer answers both channels with its single one.
inline int32_t sample_at(const SndBuffer* b, uint32_t frame, int ch) {
    if (b->fmt.channels == 1) ch = 0;
    if (b->fmt.bits == 8) return (static_cast<int32_t>(b->data[frame * b->fmt.block_align + ch]) - 128) << 8;
    const uint8_t* p = b->data + frame * b->fmt.block_align + ch * 2;
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

inline int32_t apply_gain(int32_t s, float g) {
    if (g == 1.0f) return s;  // full volume copies exactly
    return static_cast<int32_t>(std::lrint(s * g));
}

// Adds up to `frames` output frames of one buffer to acc; the caller holds g_mix_mutex. The step
// is the rate ratio in 32.32 form, so a 24000 Hz buffer advances half a frame per output frame.
void mix_buffer(SndBuffer* b, int32_t* acc, uint32_t frames) {
    const uint64_t step = (static_cast<uint64_t>(b->freq) << 32) / SND_MIX_RATE;
    const uint64_t end = static_cast<uint64_t>(b->frames) << 32;
    for (uint32_t i = 0; i < frames; ++i) {
        // Tested before a frame is read, so a one-shot buffer that ends exactly with a block still
        // counts as playing until the next render, which rewinds it.
        if (b->pos >= end) {
            if (!b->looping) {
                b->playing = false;
                b->pos = 0;
                return;
            }
            // Modulo keeps the fractional overshoot, and copes with a step longer than a very
            // short ring.
            b->pos %= end;
        }
        const uint32_t f0 = static_cast<uint32_t>(b->pos >> 32);
        const uint32_t frac = static_cast<uint32_t>(b->pos);
        int32_t l = sample_at(b, f0, 0), r = sample_at(b, f0, 1);
        if (frac != 0) {
            // Linear interpolation towards the next frame (the ring wraps when looping).
            uint32_t f1 = f0 + 1;
            if (f1 >= b->frames) f1 = b->looping ? 0 : f0;
            // Halfway between samples 0 and 1000, t is 32768 and the result 500. The product needs
            // 64 bits: a difference of 65535 times such a weight overflows 32.
            const int64_t t = frac >> 16;  // 16-bit weight
            l += static_cast<int32_t>(((sample_at(b, f1, 0) - l) * t) >> 16);
            r += static_cast<int32_t>(((sample_at(b, f1, 1) - r) * t) >> 16);
        }
        acc[2 * i] += apply_gain(l, b->gain_l);
        acc[2 * i + 1] += apply_gain(r, b->gain_r);
        b->pos += step;
    }
}
}  // namespace

int32_t snddev_buffer_create(const SndFormat* fmt, uint32_t bytes, SndBuffer** out) {
    if (!fmt || !out || !format_valid(*fmt, bytes)) return SND_ERR_INVALIDPARAM;
    auto* b = new (std::nothrow) SndBuffer;
    if (!b) return SND_ERR_OUTOFMEMORY;
    b->data = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!b->data) {
        delete b;
        return SND_ERR_OUTOFMEMORY;
    }
    if (fmt->bits == 8) std::memset(b->data, 0x80, bytes);  // unsigned silence
    b->fmt = *fmt;
    b->size = bytes;
    b->frames = bytes / fmt->block_align;
    b->freq = fmt->rate;
    // The buffer joins the list only once fully set up, because a render may pick it up from then
    // on.
    std::lock_guard<std::mutex> g(g_mix_mutex);
    g_buffers.push_back(b);
    *out = b;
    return SND_OK;
}

void snddev_buffer_release(SndBuffer* b) {
    if (!b) return;
    {
        // Waits for a running render to finish; once off the list, the mixer can no longer reach
        // the memory freed below.
        std::lock_guard<std::mutex> g(g_mix_mutex);
        g_buffers.erase(std::remove(g_buffers.begin(), g_buffers.end(), b), g_buffers.end());
    }
    std::free(b->data);
    delete b;
}

int32_t snddev_buffer_lock(SndBuffer* b, uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2,
                           uint32_t* n2) {
    if (!b || !p1 || !n1 || offset >= b->size || bytes == 0 || bytes > b->size) return SND_ERR_INVALIDPARAM;
    // With size 1000, offset 900 and bytes 300, the first part is 100 bytes at 900 and the second
    // 200 at the start of the ring.
    const uint32_t first = std::min(bytes, b->size - offset);
    *p1 = b->data + offset;
    *n1 = first;
    const uint32_t rest = bytes - first;
    if (p2) *p2 = rest ? b->data : nullptr;
    if (n2) *n2 = rest;
    if (rest && !p2) return SND_ERR_INVALIDPARAM;
    return SND_OK;
}

int32_t snddev_buffer_unlock(SndBuffer* b) {
    if (!b) return SND_ERR_INVALIDPARAM;
    // Publishes the bytes just written to the next render.
    std::lock_guard<std::mutex> g(g_mix_mutex);
    return SND_OK;
}

int32_t snddev_buffer_play(SndBuffer* b, bool looping) {
    if (!b) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    // The position is left alone, so play resumes where stop left it.
    b->playing = true;
    b->looping = looping;
    return SND_OK;
}

int32_t snddev_buffer_stop(SndBuffer* b) {
    if (!b) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    b->playing = false;
    return SND_OK;
}

int32_t snddev_buffer_get_position(SndBuffer* b, uint32_t* play, uint32_t* write) {
    if (!b) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    // A one-shot buffer may rest exactly at its end until the next render; the modulo reports that
    // as 0.
    const uint32_t frame = static_cast<uint32_t>(b->pos >> 32) % b->frames;
    if (play) *play = frame * b->fmt.block_align;
    // A render takes its frames from the buffer as it mixes them, so every byte before
    // the play cursor is already consumed: the write cursor stands there too, and a
    // refill of the half behind it never overwrites audio still to be heard.
    if (write) *write = frame * b->fmt.block_align;
    return SND_OK;
}

int32_t snddev_buffer_set_position(SndBuffer* b, uint32_t play) {
    if (!b || play >= b->size) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    // Rounds down to a whole frame: byte 7 with 4-byte frames selects frame 1.
    b->pos = static_cast<uint64_t>(play / b->fmt.block_align) << 32;
    return SND_OK;
}

int32_t snddev_buffer_set_volume(SndBuffer* b, int32_t v) {
    if (!b || v < SND_VOLUME_MIN || v > SND_VOLUME_MAX) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    b->volume = v;
    update_gains(b);
    return SND_OK;
}

int32_t snddev_buffer_set_pan(SndBuffer* b, int32_t pan) {
    if (!b || pan < SND_PAN_LEFT || pan > SND_PAN_RIGHT) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    b->pan = pan;
    update_gains(b);
    return SND_OK;
}

int32_t snddev_buffer_set_frequency(SndBuffer* b, uint32_t hz) {
    if (!b || (hz != 0 && (hz < SND_FREQ_MIN || hz > SND_FREQ_MAX))) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    b->freq = hz ? hz : b->fmt.rate;
    return SND_OK;
}

int32_t snddev_buffer_get_status(SndBuffer* b, uint32_t* status) {
    if (!b || !status) return SND_ERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(g_mix_mutex);
    *status = (b->playing ? SND_STATUS_PLAYING : 0) | (b->playing && b->looping ? SND_STATUS_LOOPING : 0);
    return SND_OK;
}

void snddev_render(int16_t* out, uint32_t frames) {
    thread_local std::vector<int32_t> acc;
    acc.assign(static_cast<size_t>(frames) * 2, 0);
    void (*tap)(const int16_t*, uint32_t, void*);
    void* tap_user;
    {
        std::lock_guard<std::mutex> g(g_mix_mutex);
        for (SndBuffer* b : g_buffers)
            if (b->playing) mix_buffer(b, acc.data(), frames);
        tap = g_tap;
        tap_user = g_tap_user;
    }
    // Clipping waits until all buffers are summed, so 30000 + 10000 - 10000 comes out as 30000
    // intact.
    for (size_t i = 0; i < acc.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    // Called after the mutex is released, so the tap may itself call functions that take it. A tap
    // replaced meanwhile can still receive this block with its old user pointer.
    if (tap) tap(out, frames, tap_user);
}

void snddev_set_tap(void (*tap)(const int16_t*, uint32_t, void*), void* user) {
    std::lock_guard<std::mutex> g(g_mix_mutex);
    g_tap = tap;
    g_tap_user = user;
}
