#include "platform/movie_player.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/movie_decode.h"
#include "platform/present.h"
#include "platform/sound_device.h"
#include "platform/window.h"
#include "platform/window_msg.h"

namespace {

constexpr uint32_t k_ring_frames = SND_MIX_RATE;     // one second of sound
constexpr uint32_t k_guard_frames = SND_MIX_RATE / 10;  // silence kept ahead of the sound
constexpr uint32_t k_prefill_frames = SND_MIX_RATE / 5;
constexpr int32_t k_max_side = 8192;

struct Player {
    PlatMovieDecoder* dec = nullptr;
    std::thread thread;
    std::atomic<bool> stop_asked{false};
    std::atomic<bool> ended{false};  // played to its end; poll reports it once
    std::mutex m;                    // rectangle, volume and the shown picture
    std::condition_variable wake;
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> shown;  // w x h BGRA of the picture on screen
    int32_t shown_w = 0, shown_h = 0;
    bool has_picture = false;
    SndBuffer* sound = nullptr;
    int32_t volume = 0;
    // The sound clock: frames written into the ring and frames the device played, both
    // counted from the start; the cursor is sampled often enough never to lap it twice.
    uint64_t written = 0, played = 0;
    uint32_t last_cursor = 0;
    bool sound_started = false;
    uint32_t start_tick = 0;
};

Player* g_player = nullptr;

// Waits up to ms for a stop request; true when one came.
bool wait_stop(Player* p, uint32_t ms) {
    std::unique_lock<std::mutex> lock(p->m);
    return p->wake.wait_for(lock, std::chrono::milliseconds(ms), [p] { return p->stop_asked.load(); });
}

void sample_cursor(Player* p) {
    if (!p->sound || !p->sound_started) return;
    uint32_t play = 0, write = 0;
    if (snddev_buffer_get_position(p->sound, &play, &write) != SND_OK) return;
    const uint32_t frame = play / 4;
    p->played += (frame + k_ring_frames - p->last_cursor) % k_ring_frames;
    p->last_cursor = frame;
}

void start_sound(Player* p) {
    if (!p->sound || p->sound_started) return;
    p->sound_started = true;
    p->start_tick = plat_time_ms();
    snddev_buffer_play(p->sound, true);
}

// Seconds of the movie heard (or, without sound, passed on the clock).
double clock_now(Player* p) {
    const double wall = plat_ticks_diff(plat_time_ms(), p->start_tick) / 1000.0;
    if (p->sound && p->sound_started) {
        sample_cursor(p);
        // A device that takes nothing (its output stalled) leaves the pictures to the clock.
        if (p->played == 0 && wall > 0.5) {
            SndBuffer* gone = p->sound;
            {
                std::lock_guard<std::mutex> g(p->m);
                p->sound = nullptr;
            }
            snddev_buffer_stop(gone);
            snddev_buffer_release(gone);
            return wall;
        }
        return double(p->played) / SND_MIX_RATE;
    }
    return p->sound ? 0.0 : wall;
}

void write_ring(Player* p, const int16_t* frames, uint32_t count, uint32_t at_frame) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    const uint32_t bytes = count * 4;
    if (snddev_buffer_lock(p->sound, (at_frame % k_ring_frames) * 4, bytes, &p1, &n1, &p2, &n2) != SND_OK) return;
    if (frames) {
        std::memcpy(p1, frames, n1);
        if (p2) std::memcpy(p2, reinterpret_cast<const uint8_t*>(frames) + n1, n2);
    } else {
        std::memset(p1, 0, n1);
        if (p2) std::memset(p2, 0, n2);
    }
    snddev_buffer_unlock(p->sound);
}

// Queues samples behind what was written, waiting for room; false when stopped.
bool queue_sound(Player* p, const int16_t* frames, uint32_t count) {
    while (count > 0) {
        sample_cursor(p);
        // The device ran past what was written: the gap was the guard's silence. Writing
        // goes on a guard's length ahead of the cursor, away from the bytes it reads now.
        if (p->played > p->written) p->written = p->played + k_guard_frames;
        const uint64_t ahead = p->written - p->played;
        const uint64_t room = k_ring_frames - k_guard_frames > ahead ? k_ring_frames - k_guard_frames - ahead : 0;
        if (room == 0) {
            start_sound(p);  // a full ring plays, whatever the pictures do
            if (wait_stop(p, 5)) return false;
            continue;
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(room, count));
        write_ring(p, frames, n, uint32_t(p->written % k_ring_frames));
        p->written += n;
        frames += size_t(n) * 2;
        count -= n;
        // Silence after the sound, so a late refill never replays old samples.
        write_ring(p, nullptr, k_guard_frames, uint32_t(p->written % k_ring_frames));
        if (p->written >= k_prefill_frames) start_sound(p);
    }
    return true;
}

// Converts the decoder's picture at the current rectangle and puts it on screen.
void show_picture(Player* p, std::vector<uint8_t>* spare) {
    int32_t w, h;
    {
        std::lock_guard<std::mutex> g(p->m);
        w = p->w;
        h = p->h;
    }
    if (w < 1 || h < 1 || w > k_max_side || h > k_max_side) return;
    spare->resize(size_t(w) * size_t(h) * 4);
    if (plat_movie_decoder_bgra(p->dec, spare->data(), w, h) != 0) return;
    {
        std::lock_guard<std::mutex> g(p->m);
        p->shown.swap(*spare);
        p->shown_w = w;
        p->shown_h = h;
        p->has_picture = true;
    }
    plat_post_message(0, WM_PAINT, 0, 0);
}

void run(Player* p) {
    std::vector<uint8_t> spare;
    p->start_tick = plat_time_ms();
    if (!p->sound) p->sound_started = true;
    for (;;) {
        if (p->stop_asked.load()) return;
        double at = 0;
        const PlatMovieUnit u = plat_movie_decoder_next(p->dec, &at);
        if (u == PLAT_MOVIE_END || u == PLAT_MOVIE_ERROR) break;
        if (u == PLAT_MOVIE_AUDIO) {
            uint32_t n = 0;
            const int16_t* s = plat_movie_decoder_audio(p->dec, &n);
            if (p->sound && s && !queue_sound(p, s, n)) return;
            continue;
        }
        // A picture waits for its time; the sound buffered so far plays meanwhile.
        for (;;) {
            const double now = clock_now(p);
            if (now >= at) break;
            if (!p->sound_started) start_sound(p);
            const uint32_t ms = uint32_t(std::clamp((at - now) * 1000.0, 1.0, 20.0));
            if (wait_stop(p, ms)) return;
        }
        show_picture(p, &spare);
    }
    // The end: what was queued is heard first.
    start_sound(p);
    while (p->sound && clock_now(p) * SND_MIX_RATE < double(p->written)) {
        if (wait_stop(p, 10)) return;
    }
    p->ended.store(true);
    plat_window_post_user(0, WM_MOVIE_EVENT, 0, 0);
}

void thread_main(Player* p) { run(p); }

// Ends the thread; the picture stays.
void halt(Player* p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> g(p->m);
        p->stop_asked.store(true);
    }
    p->wake.notify_all();
    if (p->thread.joinable()) p->thread.join();
    if (p->sound) {
        snddev_buffer_stop(p->sound);
        snddev_buffer_release(p->sound);
        p->sound = nullptr;
    }
    plat_movie_decoder_close(p->dec);
    p->dec = nullptr;
}

void ff_close() {
    Player* p = g_player;
    if (!p) return;
    g_player = nullptr;
    halt(p);
    delete p;
    plat_post_message(0, WM_PAINT, 0, 0);
}

int ff_open(const std::string& path, int32_t x, int32_t y, int32_t w, int32_t h, int32_t volume) {
    ff_close();
    PlatMovieDecoder* dec = plat_movie_decoder_open(path);
    if (!dec) return PLAT_MOVIE_NOTHING_DECODABLE;
    auto* p = new Player;
    p->dec = dec;
    p->x = x;
    p->y = y;
    p->w = w;
    p->h = h;
    p->volume = volume;
    if (plat_movie_decoder_has_audio(dec) && snddev_is_open()) {
        const SndFormat fmt{1, 2, SND_MIX_RATE, SND_MIX_RATE * 4, 4, 16};
        if (snddev_buffer_create(&fmt, k_ring_frames * 4, &p->sound) != SND_OK) {
            plat_movie_decoder_close(dec);
            delete p;
            return PLAT_MOVIE_CANNOT_START;
        }
        snddev_buffer_set_volume(p->sound, volume);
    }
    try {
        p->thread = std::thread(thread_main, p);
    } catch (...) {
        halt(p);
        delete p;
        return PLAT_MOVIE_CANNOT_START;
    }
    g_player = p;
    return PLAT_MOVIE_OK;
}

void ff_stop() {
    if (g_player) halt(g_player);
}

int ff_set_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    Player* p = g_player;
    if (!p) return -1;
    std::lock_guard<std::mutex> g(p->m);
    p->x = x;
    p->y = y;
    p->w = w;
    p->h = h;
    return 0;
}

void ff_set_volume(int32_t volume) {
    Player* p = g_player;
    if (!p) return;
    std::lock_guard<std::mutex> g(p->m);
    p->volume = volume;
    if (p->sound) snddev_buffer_set_volume(p->sound, volume);
}

int ff_poll() {
    Player* p = g_player;
    if (!p || !p->ended.exchange(false)) return 0;
    return 1;
}

void ff_draw(int32_t number) {
    Player* p = g_player;
    if (!p || number != 0) return;
    std::lock_guard<std::mutex> g(p->m);
    if (!p->has_picture) return;
    // The picture keeps the size it was made at until the next one follows a new rectangle.
    plat_present()->blit(0, p->x, p->y, p->shown.data(), p->shown_w, p->shown_h, int64_t(p->shown_w) * 4);
}

const PlatMovieApi k_ffmpeg = {ff_open, ff_stop, ff_close, ff_set_rect, ff_set_volume, ff_poll, ff_draw};
const PlatMovieApi* g_movie_api = &k_ffmpeg;

}  // namespace

const PlatMovieApi* plat_movie() { return g_movie_api; }
void plat_movie_use(const PlatMovieApi* api) { g_movie_api = api ? api : &k_ffmpeg; }
const PlatMovieApi* plat_movie_ffmpeg() { return &k_ffmpeg; }
