#include "platform/movie_player.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/movie_decode.h"
#include "platform/present.h"
#include "platform/present_sdl.h"
#include "platform/sound_device.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "platform/window_msg.h"

namespace {

constexpr uint32_t k_rate = SND_MIX_RATE;
constexpr uint32_t k_ring_frames = 2 * k_rate;     // two seconds of sound
// Read ahead of what is heard: as long as a busy machine may leave the reading thread
// unrun before the output hears a gap.
constexpr uint32_t k_lead_frames = k_rate;
constexpr uint32_t k_guard_frames = k_rate / 10;   // between the cursor and a write after an underrun
constexpr uint64_t k_hole_frames = k_rate / 25;    // a hole in the sound's times worth filling with silence
constexpr uint64_t k_max_hole_frames = 10 * uint64_t(k_rate);
constexpr int32_t k_max_side = 8192;
// Watched this long taking nothing as the movie starts, the output is stalled. Once it has
// taken some, the pictures wait for it however long it stops; a start on a busy machine
// (the device just opened, the game still loading) may be as slow.
constexpr uint32_t k_stall_ms = 2000;
constexpr uint32_t k_look_gap_ms = 50;        // the most of one gap between two looks that counts

// From ring frame `at` on, the ring follows the movie's time from `time` (frames), or
// stands still at it: silence put in after an underrun, which the movie does not have.
struct Span {
    uint64_t at, time;
    bool still;
};

// The sound, read ahead of the pictures by a reader of its own into a ring of the sound
// device. Ring positions count frames from the start: `written` were put in, `played` were
// taken by the mixer. Everything in the ring but [played, written) is silence, so a mixer
// that runs past what was written, or on after the sound's end, hears nothing old.
struct Sound {
    PlatMovieDecoder* dec = nullptr;
    SndBuffer* buf = nullptr;  // null: no sound (none, or no output to play it)
    bool own_output = false;   // opened for the movie: the engine's sound is off
    bool started = false;
    bool at_end = false;       // the reader has nothing more
    bool over = false;         // everything written was heard: the clock is the wall's
    uint64_t written = 0, played = 0;
    uint32_t cursor = 0;  // the ring frame the mixer takes next
    uint64_t time = 0;    // the movie's time at `written`, in frames
    std::deque<Span> spans;
    const int16_t* pending = nullptr;  // decoded samples not yet in the ring
    uint32_t pending_frames = 0;
    uint64_t pending_silence = 0;  // the movie's own silence to put before them
    uint32_t start_tick = 0;
    uint32_t looked_tick = 0;  // the last look at an output that had taken nothing
    uint32_t idle_ms = 0;      // how long it was watched taking nothing
    uint32_t over_tick = 0;
    double over_at = 0;  // the movie's time when the clock went over to the wall
};

struct Player {
    PlatMovieDecoder* dec = nullptr;  // the pictures
    std::thread thread;
    std::thread feeder;              // keeps the sound read ahead (see feed_sound)
    std::mutex sound_m;              // `sound`, between the two threads; taken before `m`
    std::atomic<bool> stop_asked{false};
    std::atomic<bool> ended{false};  // played to its end; poll reports it once
    std::mutex m;                    // rectangle, volume, the shown picture and sound.buf
    std::condition_variable wake;
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> shown;  // w x h BGRA of the picture on screen
    int32_t shown_w = 0, shown_h = 0;
    bool has_picture = false;
    int32_t volume = 0;
    Sound sound;
    uint32_t start_tick = 0;
};

Player* g_player = nullptr;

// Waits up to ms for a stop request; true when one came.
bool wait_stop(Player* p, uint32_t ms) {
    std::unique_lock<std::mutex> lock(p->m);
    return p->wake.wait_for(lock, std::chrono::milliseconds(ms), [p] { return p->stop_asked.load(); });
}

double wall_since(uint32_t tick) { return plat_ticks_diff(plat_time_ms(), tick) / 1000.0; }

// Frames [at, at + count) of the ring, wrapping: a copy of `frames`, or silence.
void ring_put(Sound& s, uint64_t at, const int16_t* frames, uint32_t count) {
    while (count > 0) {
        const uint32_t pos = uint32_t(at % k_ring_frames);
        const uint32_t n = std::min(count, k_ring_frames - pos);
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        if (snddev_buffer_lock(s.buf, pos * 4, n * 4, &p1, &n1, &p2, &n2) != SND_OK) return;
        if (frames) std::memcpy(p1, frames, n1);
        else std::memset(p1, 0, n1);
        snddev_buffer_unlock(s.buf);
        if (frames) frames += size_t(n) * 2;
        at += n;
        count -= n;
    }
}

void release_sound(Player* p) {
    SndBuffer* gone = p->sound.buf;
    {
        std::lock_guard<std::mutex> g(p->m);
        p->sound.buf = nullptr;
    }
    if (gone) {
        snddev_buffer_stop(gone);
        snddev_buffer_release(gone);
    }
}

// Takes in what the mixer played since the last look: silences it behind the cursor, and
// notes the end of the sound.
void follow(Player* p) {
    Sound& s = p->sound;
    if (!s.buf || !s.started || s.over) return;
    uint32_t play = 0;
    if (snddev_buffer_get_position(s.buf, &play, nullptr) != SND_OK) return;
    const uint32_t frame = play / 4;
    const uint32_t took = (frame + k_ring_frames - s.cursor) % k_ring_frames;
    if (took > 0) {
        ring_put(s, s.played, nullptr, took);
        s.played += took;
        s.cursor = frame;
        while (s.spans.size() > 1 && s.spans[1].at <= s.played) s.spans.pop_front();
    }
    if (s.played == 0) {
        // Only time spent watching counts: a program that was not run at all for a while
        // (stopped, or starved on a busy machine) has not seen its output fail.
        const uint32_t now = plat_time_ms();
        s.idle_ms += uint32_t(std::clamp<int32_t>(plat_ticks_diff(now, s.looked_tick), 0, k_look_gap_ms));
        s.looked_tick = now;
    }
    if (s.played == 0 && s.idle_ms > k_stall_ms) {
        // An output that takes nothing (stalled) leaves the pictures to the wall clock.
        std::fputs("kavrin: the sound output took nothing for two seconds; the movie plays on without its sound.\n",
                   stderr);
        release_sound(p);
        s.over = true;
        s.over_at = wall_since(s.start_tick);
        s.over_tick = plat_time_ms();
        return;
    }
    if (s.at_end && !s.pending && s.pending_silence == 0 && s.played >= s.written) {
        // All heard; the time since the end of the sound runs on by the wall clock.
        const double at = double(s.time + (s.played - s.written)) / k_rate;
        snddev_buffer_stop(s.buf);
        s.over = true;
        s.over_at = at;
        s.over_tick = plat_time_ms();
    }
}

// The movie's time of the sound at the cursor, in seconds.
double sound_time(const Sound& s) {
    if (s.spans.empty() || s.played < s.spans.front().at) return 0.0;
    const Span& a = s.spans.front();
    // Past what was written (an underrun not yet mended) the sound's time stands still.
    const uint64_t t = a.still ? a.time : std::min(a.time + (s.played - a.at), s.time);
    return double(t) / k_rate;
}

// Seconds of the movie heard (or, without sound, passed on the clock).
double clock_now(Player* p) {
    std::lock_guard<std::mutex> g(p->sound_m);
    Sound& s = p->sound;
    if (!s.buf && !s.over) return wall_since(p->start_tick);
    follow(p);
    if (s.over) return s.over_at + wall_since(s.over_tick);
    if (!s.started) return 0.0;
    return sound_time(s);
}

// Puts `count` frames of the movie's sound (null: its silence) after what was written.
// Returns how many fitted.
uint32_t put_sound(Sound& s, const int16_t* frames, uint64_t count) {
    if (s.started && s.written < s.played + k_guard_frames) {
        // The reader fell behind the mixer: what follows goes a guard's length after the
        // cursor, clear of the block being mixed, and the clock stands still until then.
        if (s.spans.empty() || !s.spans.back().still) s.spans.push_back({s.written, s.time, true});
        s.written = s.played + k_guard_frames;
    }
    const uint64_t ahead = s.written - s.played;
    const uint64_t room = k_ring_frames - k_guard_frames - ahead;
    const uint32_t n = uint32_t(std::min<uint64_t>(room, count));
    if (n == 0) return 0;
    if (s.spans.empty() || s.spans.back().still) s.spans.push_back({s.written, s.time, false});
    // The ring beyond what was written is silent already.
    if (frames) ring_put(s, s.written, frames, n);
    s.written += n;
    s.time += n;
    return n;
}

void start_sound(Sound& s) {
    if (!s.buf || s.started) return;
    s.started = true;
    s.start_tick = plat_time_ms();
    s.looked_tick = s.start_tick;
    snddev_buffer_play(s.buf, true);
}

// Reads the sound on until it lies a lead ahead of the cursor (or has ended). True while
// the sound goes on.
bool keep_sound(Player* p) {
    std::lock_guard<std::mutex> g(p->sound_m);
    Sound& s = p->sound;
    if (!s.buf || s.over) return false;
    follow(p);
    while (s.buf && !s.over && s.written < s.played + k_lead_frames) {
        if (s.pending_silence > 0) {
            s.pending_silence -= put_sound(s, nullptr, s.pending_silence);
            if (s.pending_silence > 0) break;
        }
        if (s.pending) {
            const uint32_t n = put_sound(s, s.pending, s.pending_frames);
            s.pending_frames -= n;
            s.pending = s.pending_frames > 0 ? s.pending + size_t(n) * 2 : nullptr;
            if (s.pending) break;
            continue;
        }
        if (s.at_end) break;
        double at = 0;
        const PlatMovieUnit u = plat_movie_decoder_next(s.dec, &at);
        if (u == PLAT_MOVIE_END || u == PLAT_MOVIE_ERROR) {
            s.at_end = true;
            break;
        }
        if (u != PLAT_MOVIE_AUDIO) continue;
        uint32_t n = 0;
        const int16_t* frames = plat_movie_decoder_audio(s.dec, &n);
        if (!frames || n == 0) continue;
        // A block later than the sound so far (the first one, or after a hole in the
        // stream) follows the movie's silence up to its time.
        const double want = std::isfinite(at) ? at * k_rate : 0.0;
        if (want > double(s.time + k_hole_frames) || (s.time == 0 && want >= 1.0)) {
            const uint64_t hole = uint64_t(want) - s.time;
            if (hole <= k_max_hole_frames) s.pending_silence = hole;
        }
        s.pending = frames;
        s.pending_frames = n;
    }
    start_sound(s);  // once a lead is queued
    return s.buf && !s.over;
}

// The sound is read ahead on a thread of its own: a picture slow to decode or convert
// (a large one, or a machine busy with other work) would otherwise hold up the reading
// until the output had played the whole lead, and the player would hear a gap.
void feed_sound(Player* p) {
    while (keep_sound(p))
        if (wait_stop(p, 10)) break;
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

// The sound's output: the engine's, or one of the movie's own while the engine's sound
// is off (its settings, or a device that did not open), as the movie's player plays its
// sound itself. Without either the movie is silent.
void open_output(Player* p) {
    Sound& s = p->sound;
    if (!s.buf || snddev_is_open()) return;
    s.own_output = snddev_open_unless_open();
    if (!s.own_output && !snddev_is_open()) release_sound(p);
}

// A movie that the game starts before window 0 has reached the screen (its first frame
// does: the window is shown once that frame has run, and reaches the screen later still,
// once the X server has mapped it and its first picture has made its surface) would run
// its clock while nobody sees it, and its first pictures would be lost: the clock starts
// once the window has shown a picture, however long a busy machine takes to map the
// window and draw it. The wait ends as soon as no picture can come: the window hidden,
// minimised, gone or out of sight (wholly under other windows, or off the screen), its
// picture failed, or no screen at all. False when a stop was asked for.
bool await_window(Player* p) {
    if (!p->dec) return true;  // sound alone: nothing to see
    const uint32_t since = plat_time_ms();
    for (;;) {
        const int state = plat_present_sdl_on_screen(0);
        const uint32_t waited = uint32_t(plat_ticks_diff(plat_time_ms(), since));
        if (!plat_picture_coming(state)) {
            plat_trace("movie clock starts after %u ms, window 0 %s", waited,
                       state == PLAT_PICTURE_ON_SCREEN ? "on the screen" : "not seen on the screen");
            return true;
        }
        if (wait_stop(p, 2)) return false;
    }
}

// False when a stop was asked for.
bool play(Player* p) {
    std::vector<uint8_t> spare;
    if (!await_window(p)) return false;
    p->start_tick = plat_time_ms();
    if (keep_sound(p)) {
        // Without the thread the pictures' loop alone reads the sound, as it does besides.
        try {
            p->feeder = std::thread(feed_sound, p);
        } catch (...) {
        }
    }
    while (p->dec) {
        if (p->stop_asked.load()) return false;
        double at = 0;
        const PlatMovieUnit u = plat_movie_decoder_next(p->dec, &at);
        if (u == PLAT_MOVIE_END || u == PLAT_MOVIE_ERROR) break;
        if (u != PLAT_MOVIE_VIDEO) continue;
        // A picture waits for its time; the sound is read on meanwhile.
        for (;;) {
            keep_sound(p);
            const double now = clock_now(p);
            if (now >= at) break;
            const uint32_t ms = uint32_t(std::clamp((at - now) * 1000.0, 1.0, 10.0));
            if (wait_stop(p, ms)) return false;
        }
        show_picture(p, &spare);
    }
    // The end: the rest of the sound is heard first.
    while (keep_sound(p))
        if (wait_stop(p, 10)) return false;
    return true;
}

void thread_main(Player* p) {
    open_output(p);
    const bool played = play(p);
    // The feeder ends with the sound or on the stop that ended the pictures.
    if (p->feeder.joinable()) p->feeder.join();
    if (played) {
        p->ended.store(true);
        plat_window_post_user(0, WM_MOVIE_EVENT, 0, 0);
    }
    snddev_thread_exit();
}

// Ends the thread; the picture stays.
void halt(Player* p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> g(p->m);
        p->stop_asked.store(true);
    }
    p->wake.notify_all();
    if (p->thread.joinable()) p->thread.join();
    Sound& s = p->sound;
    if (s.buf) {
        snddev_buffer_stop(s.buf);
        snddev_buffer_release(s.buf);
        s.buf = nullptr;
    }
    // The movie's own output lasts as long as the player.
    if (s.own_output) snddev_close();
    s.own_output = false;
    plat_movie_decoder_close(s.dec);
    s.dec = nullptr;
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
    PlatMovieDecoder* pictures = plat_movie_decoder_open(path);
    if (!pictures) return PLAT_MOVIE_NOTHING_DECODABLE;
    PlatMovieDecoder* sound = nullptr;
    if (!plat_movie_decoder_has_video(pictures)) {
        std::swap(pictures, sound);
    } else if (plat_movie_decoder_has_audio(pictures)) {
        // Pictures and sound each through a reader of their own.
        sound = plat_movie_decoder_open(path, PLAT_MOVIE_SOUND);
        plat_movie_decoder_keep(pictures, PLAT_MOVIE_PICTURES);
    }
    auto* p = new Player;
    p->dec = pictures;
    p->sound.dec = sound;
    p->x = x;
    p->y = y;
    p->w = w;
    p->h = h;
    p->volume = volume;
    if (sound) {
        const SndFormat fmt{1, 2, SND_MIX_RATE, SND_MIX_RATE * 4, 4, 16};
        if (snddev_buffer_create(&fmt, k_ring_frames * 4, &p->sound.buf) != SND_OK) {
            halt(p);
            delete p;
            return PLAT_MOVIE_CANNOT_START;
        }
        snddev_buffer_set_volume(p->sound.buf, volume);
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
    if (p->sound.buf) snddev_buffer_set_volume(p->sound.buf, volume);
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
