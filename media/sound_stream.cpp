// Streaming: each pass refills the half of the one-second buffer that the play
// cursor has left, tracks the play position to count loop passes, and suspends or
// resumes channels. Sound thread only, under lock 0.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/quit.h"
#include "media/sound_internal.h"
#include "platform/clock.h"

namespace {
constexpr int64_t PIECE = 4096;

uint8_t silence_of(const SoundChannel* ch) { return ch->wfx.bits == 8 ? 0x80 : 0x00; }

// Reads up to `piece` bytes of the source at the stage position; 0 means the loop
// end is reached, negative a decoder error.
using PieceReader = int64_t (*)(SoundChannel* ch, uint8_t* dst, int64_t piece, void* ctx);
// Seeks the source to the loop start for the next pass.
using PassSeek = int (*)(SoundChannel* ch, int32_t ms, void* ctx);

int64_t wav_read(SoundChannel* ch, uint8_t* dst, int64_t piece, void*) {
    const int64_t left = static_cast<int64_t>(ch->pcm_size) - ch->src_pos;
    const int64_t n = std::min(piece, left);
    if (n <= 0 || !ch->pcm) return 0;
    std::memcpy(dst, ch->pcm + ch->src_pos, static_cast<size_t>(n));
    ch->src_pos += n;
    return n;
}

int wav_pass_seek(SoundChannel* ch, int32_t ms, void*) { return snd_wav_seek(ch, ms) == 0 ? 0 : -2020; }

int64_t ogg_read(SoundChannel* ch, uint8_t* dst, int64_t piece, void* ctx) {
    (void)ch;
    if (piece < 32) return 0;
    int link = 0;
    const long r = ov_read(static_cast<OggVorbis_File*>(ctx), reinterpret_cast<char*>(dst), static_cast<int>(piece),
                           0, 2, 1, &link);
    if (r == OV_HOLE) return -90001;
    if (r == OV_EBADLINK) return -90002;
    return r;
}

int ogg_pass_seek(SoundChannel* ch, int32_t ms, void* ctx) {
    return snd_ogg_seek(ch, ms, static_cast<OggVorbis_File*>(ctx));
}

// Stages one half: the carried-over bytes, leading silence, then the source up to
// the loop end, wrapping to the loop start while passes remain.
int stage_half(SoundChannel* ch, PieceReader read, PassSeek seek, void* ctx) {
    const int64_t half = ch->buf_size / 2;
    const int64_t align = ch->wfx.block_align ? ch->wfx.block_align : 1;
    const uint8_t quiet = silence_of(ch);
    int64_t a = std::clamp<int64_t>(ch->spill_len, 0, SND_SPILL_BYTES);
    if (a > 0) std::memcpy(ch->stage, ch->spill, static_cast<size_t>(a));
    int64_t sum = 0;
    // A wrap that yields nothing before the next one would spin for ever: end instead.
    bool progressed = true;
    while (a < half) {
        if (ch->silence_bytes > 0) {
            const int64_t n = std::min(ch->silence_bytes, half - a);
            std::memset(ch->stage + a, quiet, static_cast<size_t>(n));
            ch->silence_bytes -= n;
            sum += n;
            a += n;
            continue;
        }
        const int64_t end = std::max<int64_t>(0, ch->bytes_per_sec * ch->loop_end_ms / 1000);
        const int64_t cur = ch->pos_base + sum;
        int64_t piece = cur + PIECE < end ? PIECE : end - cur;
        piece = piece > 0 ? piece - piece % align : 0;
        const int64_t got = piece > 0 ? read(ch, ch->stage + a, piece, ctx) : 0;
        if (got < 0) return static_cast<int>(got);
        sum += got;
        a += got;
        if (got > 0) {
            progressed = true;
            continue;
        }
        if (ch->loop_count == 1 || ch->loop_count < 0 || !progressed) {
            std::memset(ch->stage + a, quiet, static_cast<size_t>(half - a));
            a = half;
            break;
        }
        ch->loop_count = std::max(ch->loop_count - 1, 0);
        if (ch->loop_start_ms >= ch->loop_end_ms) ch->loop_start_ms = 0;
        ch->wrap_end_ms = ch->loop_end_ms;
        ch->wrap_start_ms = ch->loop_start_ms;
        if (seek(ch, ch->loop_start_ms, ctx) != 0) return -2020;
        sum = 0;
        progressed = false;
    }
    ch->pos_base += sum;
    ch->spill_len = static_cast<int32_t>(a - half);
    if (ch->spill_len > 0) std::memcpy(ch->spill, ch->stage + half, static_cast<size_t>(ch->spill_len));
    else ch->spill_len = 0;
    return 0;
}

int snd_write_half(SoundChannel* ch) {
    const uint32_t half = ch->buf_size / 2;
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    if (snddev_buffer_lock(ch->dsbuf, ch->write_offset, half, &p1, &n1, &p2, &n2) != SND_OK) return -3040;
    std::memcpy(p1, ch->stage, n1);
    if (p2 && n2) std::memcpy(p2, ch->stage + n1, n2);
    snddev_buffer_unlock(ch->dsbuf);
    return 0;
}

int snd_ogg_fill_half(SoundChannel* ch) {
    OggVorbis_File vf;
    if (snd_ogg_stream_open(ch, &vf) != 0) return -3010;
    if (ov_pcm_seek(&vf, ch->src_pos) != 0) {
        ov_clear(&vf);
        return -3020;
    }
    const int r = stage_half(ch, ogg_read, ogg_pass_seek, &vf);
    if (r == 0) ch->src_pos = ov_pcm_tell(&vf);
    ov_clear(&vf);
    return r;
}

// A WAV channel's half is copied from its PCM.
int snd_wav_fill_half(SoundChannel* ch) { return stage_half(ch, wav_read, wav_pass_seek, nullptr); }

// The end of a playing channel that can no longer be fed.
void drop_channel(ObjNode* node, SoundChannel* ch) {
    snd_mute(node);
    snd_unload_channel(ch);
    ch->state = SND_STATE_IDLE;
}

bool runs_now(const SoundChannel* ch) {
    return snd_is_playing(ch) && !ch->paused && !g_snd_all_paused && ch->pause_time == 0;
}

// The node's channel when it is playing; null for idle ones. Once quitting, a playing
// channel is silenced and ended here instead of being served.
SoundChannel* serving_channel(ObjNode* node) {
    SoundChannel* ch = snd_channel(node);
    if (!ch || ch->state == SND_STATE_IDLE) return nullptr;
    if (g_quit.load()) {
        snd_near_silent(node);
        ch->state = SND_STATE_IDLE;
        return nullptr;
    }
    return ch;
}
}  // namespace

int snd_fill_half(SoundChannel* ch) {
    if (!ch->stage || !ch->spill || !ch->dsbuf || ch->buf_size < 2) return -3030;
    int r;
    if (ch->kind == SND_KIND_OGG)
        r = snd_ogg_fill_half(ch);
    else
        r = snd_wav_fill_half(ch);
    if (r != 0) return r;
    return snd_write_half(ch) == 0 ? 0 : -3030;
}

int snd_refill_streams(ObjNode* first) {
    int result = 0;
    snd_walk(first, [&](ObjNode* node) {
        SoundChannel* ch = serving_channel(node);
        if (!ch) return;
        // Suspended channels (a paused group, a focus loss) and channels without a
        // buffer are passed over, so the channels after them still get fed.
        if (!runs_now(ch) || !ch->dsbuf) return;
        uint32_t play = 0, write = 0;
        if (snddev_buffer_get_position(ch->dsbuf, &play, &write) != SND_OK) {
            result = -340;
            return;
        }
        const uint32_t half = ch->buf_size / 2;
        if (ch->last_half == 1 && write < half) {
            ch->last_half = 2;
            ch->write_offset = half;
        } else if (ch->last_half == 2 && write >= half) {
            ch->last_half = 1;
            ch->write_offset = 0;
        } else {
            return;
        }
        const int r = snd_fill_half(ch);
        if (r != 0) {
            drop_channel(node, ch);
            result = r;
        }
    });
    return result;
}

int snd_track_positions(ObjNode* first) {
    int result = 0;
    snd_walk(first, [&](ObjNode* node) {
        SoundChannel* ch = serving_channel(node);
        if (!ch) return;
        if (!runs_now(ch) || !ch->dsbuf || ch->bytes_per_sec <= 0) return;
        uint32_t play = 0;
        if (snddev_buffer_get_position(ch->dsbuf, &play, nullptr) != SND_OK) {
            result = -320;
            return;
        }
        const int64_t p = ch->played_bytes + snd_cursor_distance(play, ch->last_cursor, ch->buf_size);
        ch->last_cursor = play;
        const bool wrapped = ch->wrap_end_ms != 0;
        const int64_t pass_end = wrapped ? ch->wrap_end_ms : ch->loop_end_ms;
        const int64_t pass_start = wrapped ? ch->wrap_start_ms : ch->loop_start_ms;
        if (p * 1000 / ch->bytes_per_sec < pass_end) {
            ch->played_bytes = p;
            return;
        }
        ch->wrap_end_ms = 0;
        if (ch->loops_done + 1 == ch->loop_target) {
            ch->loop_target = 0;
            ch->loops_done = 0;
            ch->played_bytes = 0;
            snd_unload_channel(ch);
            ch->state = SND_STATE_IDLE;
            return;
        }
        ch->loops_done += 1;
        // What was played past the pass end belongs to the next pass: dropping it would
        // let the position fall behind by up to one sound-thread pass at every wrap.
        const int64_t over = p - pass_end * ch->bytes_per_sec / 1000;
        ch->played_bytes = pass_start * ch->bytes_per_sec / 1000 + std::max<int64_t>(over, 0);
    });
    return result;
}

int snd_suspend_channel(ObjNode* node) {
    SoundChannel* ch = snd_channel(node);
    if (!snd_is_playing(ch) || ch->pause_time != 0) return 0;
    if (g_quit.load()) {
        if (g_snd_mode) snd_near_silent(node);
        ch->state = SND_STATE_IDLE;
        return 0;
    }
    if (!ch->dsbuf) return -410;
    uint32_t play = 0;
    if (snddev_buffer_get_position(ch->dsbuf, &play, nullptr) != SND_OK) return -420;
    ch->played_bytes += snd_cursor_distance(play, ch->last_cursor, ch->buf_size);
    ch->last_cursor = play;
    snd_release_buffer(ch);
    const uint32_t now = plat_time_ms();
    ch->pause_time = now ? now : 1;  // 0 means "not suspended"
    return 0;
}

int snd_resume_channel(ObjNode* node) {
    SoundChannel* ch = snd_channel(node);
    if (!snd_is_playing(ch) || ch->pause_time == 0 || ch->bytes_per_sec <= 0) return 0;
    ch->last_half = 1;
    ch->start_ms = static_cast<int32_t>(ch->played_bytes * 1000 / ch->bytes_per_sec);
    ch->played_bytes = 0;
    ch->last_cursor = 0;
    ch->spill_len = 0;
    ch->silence_bytes = 0;
    const int32_t loop_end = ch->loop_end_ms;
    int r;
    if (ch->pcm_form == SND_PCM_CONVERTED) {
        // The file image is gone: rebuild the buffer from the kept PCM and its format.
        const SndFormat f = ch->wfx;
        r = snd_create_buffer(ch, f.channels, f.rate, f.bytes_per_sec, f.block_align, f.bits);
    } else {
        r = snd_open_source(ch);
    }
    ch->loop_end_ms = loop_end;
    if (r == 0 && !ch->dsbuf) r = -430;
    if (r == 0) {
        if (ch->start_ms >= ch->loop_end_ms) ch->start_ms = 0;
        r = snd_seek(ch, ch->start_ms);
    }
    if (r == 0) {
        ch->played_bytes = ch->pos_base;
        ch->last_half = 1;
        ch->write_offset = 0;
        r = snd_fill_half(ch);
    }
    if (r == 0) {
        snd_apply_volume(node, ch->fade_to);
        snd_apply_pan(ch, ch->pan);
        snd_apply_frequency(ch, ch->frequency);
        if (snddev_buffer_play(ch->dsbuf, true) != SND_OK) r = -440;
    }
    if (r != 0) {
        // Still suspended: without its buffer, so the next resume starts cleanly.
        snd_release_buffer(ch);
        return r;
    }
    ch->pause_time = 0;
    return 0;
}

void snd_release_buffer(SoundChannel* ch) {
    if (ch->dsbuf) {
        snddev_buffer_stop(ch->dsbuf);
        snddev_buffer_release(ch->dsbuf);
        ch->dsbuf = nullptr;
    }
    std::free(ch->stage);
    std::free(ch->spill);
    ch->stage = nullptr;
    ch->spill = nullptr;
}

void snd_unload_channel(SoundChannel* ch) {
    if (!ch) return;
    snd_release_buffer(ch);
    std::free(ch->data);
    ch->data = nullptr;
    ch->data_size = 0;
    ch->pcm = nullptr;
    ch->pcm_size = 0;
    ch->start_ms = 0;
    ch->loop_start_ms = 0;
    ch->pause_time = 0;
    ch->spill_len = 0;
    ch->silence_bytes = 0;
}
