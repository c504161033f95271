// The sample level under a channel's play cursor, which the sound query reads (the
// commands themselves are in sound_script.cpp).
#include <cstdlib>

#include "core/locks.h"
#include "media/sound_internal.h"

namespace {
// The absolute sample of channel `side` (0 left, 1 right) in the frame under the
// play cursor, or -1.
int level(SoundChannel* ch, int side) {
    if (!ch || !ch->dsbuf) return -1;
    const SndFormat& f = ch->wfx;
    if ((f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16)) return -1;
    uint32_t play = 0;
    if (snddev_buffer_get_position(ch->dsbuf, &play, nullptr) != SND_OK) return -1;
    const uint32_t frame = f.bits / 8u * f.channels;
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    if (snddev_buffer_lock(ch->dsbuf, play, frame, &p1, &n1, &p2, &n2) != SND_OK) return -1;
    int result = -1;
    if (n1 >= frame) {
        const auto* b = static_cast<const uint8_t*>(p1);
        const int s = f.channels == 2 ? side : 0;
        const int v = f.bits == 8 ? b[s] - 128 : static_cast<int16_t>(b[2 * s] | (b[2 * s + 1] << 8));
        result = std::abs(v);
    }
    snddev_buffer_unlock(ch->dsbuf);
    return result;
}
}  // namespace

int snd_level_left(SoundChannel* ch) {
    EngineLock lock(0);
    return level(ch, 0);
}

int snd_level_right(SoundChannel* ch) {
    EngineLock lock(0);
    return level(ch, 1);
}
