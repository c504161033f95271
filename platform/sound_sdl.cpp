// SDL audio output for the mixer: 48 kHz stereo 16-bit, pulled by SDL's callback.
#include <SDL.h>

#include <atomic>
#include <mutex>

#include "platform/sound_device.h"

namespace {
// The engine's sound thread opens the output, and a movie's player opens one of its own
// while the engine's sound is off: opening and closing take turns.
std::mutex g_open_mutex;
SDL_AudioDeviceID g_audio_dev = 0;
std::atomic<bool> g_audio_open{false};
std::atomic<uint32_t> g_block_frames{1024};

void audio_callback(void*, Uint8* stream, int len) {
    snddev_render(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / 4);
}

int32_t open_locked() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return SND_ERR_NODRIVER;
    SDL_AudioSpec want{}, have{};
    want.freq = SND_MIX_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = static_cast<Uint16>(g_block_frames.load());
    want.callback = audio_callback;
    g_audio_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (g_audio_dev == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return SND_ERR_NODRIVER;
    }
    SDL_PauseAudioDevice(g_audio_dev, 0);
    g_audio_open.store(true);
    return SND_OK;
}
}  // namespace

int32_t snddev_open() {
    std::lock_guard<std::mutex> g(g_open_mutex);
    if (g_audio_open.load()) return SND_OK;
    return open_locked();
}

bool snddev_open_unless_open() {
    std::lock_guard<std::mutex> g(g_open_mutex);
    return !g_audio_open.load() && open_locked() == SND_OK;
}

void snddev_close() {
    std::lock_guard<std::mutex> g(g_open_mutex);
    if (!g_audio_open.exchange(false)) return;
    SDL_CloseAudioDevice(g_audio_dev);
    g_audio_dev = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool snddev_is_open() { return g_audio_open.load(); }

void snddev_thread_exit() { SDL_TLSCleanup(); }

void snddev_set_block_frames(uint32_t frames) { g_block_frames.store(frames >= 64 && frames <= 8192 ? frames : 1024); }
