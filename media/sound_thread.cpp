// The sound thread: brings up the sound device, then on every pass applies the pause
// rule, drains the request ring, advances ramps, tracks positions and refills the
// streaming buffers, all under lock 0. Also start-up with its watchdog and the
// keep-alive channel.
#include <cstdlib>

#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/tree.h"
#include "core/window.h"
#include "media/sound_internal.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "script/sched.h"
#include "script/vm.h"

// Starts the sound thread, runs its passes and takes it down again. snd_start launches
// snd_thread_main and polls g_snd_thread_state until the attempt to open the device is over, then
// queues the keep-alive channel's requests. The thread repeats snd_thread_pass until g_quit is
// set, then unloads the channels, closes the device and publishes state 1. snd_shutdown_state
// reads that state and reclaims the ended thread.
uint8_t g_snd_mode = 1;
std::atomic<uint8_t> g_snd_init_done{0};
// 255 until the thread is ready, 0 while it runs, 1 once it has ended or the start watchdog gave
// up on it.
std::atomic<uint8_t> g_snd_thread_state{255};
uint8_t g_snd_all_paused = 0;

namespace {
// Tells a thread that has ended, which can be joined, from one the watchdog gave up on: both show
// state 1.
std::atomic<bool> g_thread_finished{false};
uint8_t host_yes() { return 1; }
uint8_t host_no() { return 0; }
PlatThread g_snd_thread;
bool g_device_open = false;

// Suspending frees a playing channel's buffer but keeps its position, from which resume_all can
// rebuild it.
void suspend_all() {
    if (g_sound_root) snd_walk(g_sound_root->first_child, [](ObjNode* n) { snd_suspend_channel(n); });
}

// A channel comes back only when it and its groups are enabled and none is paused.
void resume_all() {
    if (!g_sound_root) return;
    snd_walk(g_sound_root->first_child, [](ObjNode* n) {
        if (snd_tree_enabled(n) == 1 && snd_tree_paused(n) == 0) snd_resume_channel(n);
    });
}

// Acts on changes only: g_snd_all_paused holds the last outcome, so a lasting pause does not
// suspend again on every pass. When running in the background is allowed, window activity is
// ignored; otherwise resuming needs both an unpaused script and an active window 0.
void apply_pause_rule() {
    const uint8_t paused = g_snd_host.script_paused();
    if (g_snd_host.run_in_background()) {
        if (paused && !g_snd_all_paused) {
            g_snd_all_paused = 1;
            suspend_all();
        } else if (!paused && g_snd_all_paused) {
            g_snd_all_paused = 0;
            resume_all();
        }
        return;
    }
    const uint8_t active = g_snd_host.window0_active();
    if ((paused || !active) && !g_snd_all_paused) {
        g_snd_all_paused = 1;
        suspend_all();
    } else if (!paused && active && g_snd_all_paused) {
        g_snd_all_paused = 0;
        resume_all();
    }
}

// Any other code shows nothing, though snd_thread_main still turns sound off.
void report_device_failure(int32_t r) {
    const char* caption = "サウンド初期化エラー";
    if (r == SND_ERR_NODRIVER) {
        err_msgbox(caption, g_snd_mode == 2
                                ? "利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"
                                : "サウンド機能が無効になっています。アプリケーション終了までサウンドは出力されません。");
    } else if (r == SND_ERR_OUTOFMEMORY) {
        err_msgbox(caption, "メモリ不足です。");
    } else if (r == SND_ERR_INVALIDPARAM) {
        err_msgbox(caption, "無効なパラメータです。");
    } else if (r == -1) {
        err_report(SND_ERR_INIT_LEVEL, 0);
    }
}
}  // namespace

SndHostState g_snd_host = {host_yes, host_no, host_yes};

void snd_reset_state() {
    g_snd_mode = 1;
    g_snd_init_done.store(0);
    g_snd_thread_state.store(255);
    g_snd_all_paused = 0;
    g_thread_finished.store(false);
    g_snd_host = {host_yes, host_no, host_yes};
    g_snd_read_file = snd_engine_reader();
    g_snd_wait_pump = nullptr;
}

int snd_dsound_create() {
    const int32_t r = snddev_open();
    g_device_open = r == SND_OK;
    return r;
}

void snd_dsound_release() {
    if (g_device_open) snddev_close();
    g_device_open = false;
}

int snd_thread_pass() {
    EngineLock lock(0);
    if (!g_sound_root) return 0;
    apply_pause_rule();
    snd_drain_requests();
    ObjNode* first = g_sound_root->first_child;
    snd_update_ramps(first);
    // Tracking comes before refilling, so a channel that has just finished its last loop is
    // already idle and gets no more data.
    const int r = snd_track_positions(first);
    if (r < 0) return r;
    return snd_refill_streams(first);
}

void snd_thread_loop() {
    while (!g_quit.load()) {
        bool pending;
        {
            EngineLock lock(0);
            pending = g_snd_ring_read != g_snd_ring_write;
        }
        // Sleeps with lock 0 released, so other threads can take it meanwhile; waiting requests
        // shorten the delay from 20 to 3 ms.
        plat_sleep(pending ? 3 : 20);
        snd_thread_pass();
    }
    // One last pass lets every channel see the quit byte (near-silent, idle), so no
    // producer is left polling a channel state.
    snd_thread_pass();
}

void snd_thread_main(void*) {
    if (g_snd_mode != 0) {
        const int r = snd_dsound_create();
        // Set whatever the result, as soon as the open call returns: this disarms the watchdog in
        // snd_start, so time spent in a failure message does not count as a freeze.
        g_snd_init_done.store(1);
        if (r == 0) {
            g_snd_mode = 1;
        } else {
            // Reported before the mode is cleared, because the no-driver text depends on mode 2.
            report_device_failure(r);
            g_snd_mode = 0;
        }
    }
    {
        EngineLock lock(0);
        // Published only after g_snd_mode is final, since snd_start then uses the mode to decide
        // on the keep-alive channel.
        g_snd_thread_state.store(0);
    }
    snd_thread_loop();
    // The channels' buffers are released while the device is still open.
    snd_unload_all();
    snd_dsound_release();
    snddev_thread_exit();
    // Held to the end of the function, so whoever reads this state 1 under lock 0 also finds
    // g_thread_finished set.
    EngineLock lock(0);
    g_snd_thread_state.store(1);
    g_thread_finished.store(true);
}

int snd_thread_start() { return plat_thread_start(&g_snd_thread, snd_thread_main, nullptr); }

void snd_thread_join() {
    plat_thread_join(&g_snd_thread);
    g_snd_thread.started.store(false);  // a later start may use the slot again
    g_thread_finished.store(false);
}

uint8_t snd_shutdown_state() {
    uint8_t state;
    {
        EngineLock lock(0);
        state = g_snd_thread_state.load();
    }
    if (state == 0 || !g_snd_thread.started.load()) return state;
    if (g_thread_finished.load()) {
        snd_thread_join();
    } else if (g_snd_thread.thread.joinable()) {
        // Given up by the start watchdog: it may never return, so it is not waited for.
        g_snd_thread.thread.detach();
    }
    return state;
}

void snd_bind_host() {
    g_snd_host.run_in_background = [] { return g_run_in_background.load(); };
    g_snd_host.script_paused = [] { return g_script_paused.load(); };
    // With no window 0, sound counts as active and is not paused on that account.
    g_snd_host.window0_active = [] { return g_windows[0] ? g_windows[0]->active : uint8_t(1); };
}

void snd_set_mode(uint8_t mode) { g_snd_mode = mode; }

int snd_start() {
    // The ring must be ready before the thread starts, as its loop reads the ring indices.
    snd_ring_init();
    const uint32_t t0 = plat_time_ms();
    if (snd_thread_start() != 0) err_msgbox("", "[エラー]\n\nSoundスレッドが作成できませんでした。");
    for (;;) {
        uint8_t state, init;
        {
            EngineLock lock(0);
            state = g_snd_thread_state.load();
            init = g_snd_init_done.load();
        }
        // With sound off this is still a successful start, just without a keep-alive channel.
        if (state == 0) return g_snd_mode != 0 && snd_root_keepalive() != 0 ? -1 : 0;
        // The signed difference holds across the clock's wrap: from 4294967000 to 2704 is 296 +
        // 2704 = 3000 ms, which triggers the watchdog.
        if (!init && plat_ticks_diff(plat_time_ms(), t0) >= 3000) {
            err_msgbox("", "DirectSoundの初期化でフリーズを検出しました。\r\n強制的に終了します。");
            EngineLock lock(0);
            g_snd_thread_state.store(1);
            return -1;
        }
        plat_sleep(1);
    }
}

int snd_root_keepalive() {
    if (!g_sound_root) return -1;
    SoundChannel* ch = snd_channel_make();
    if (!ch) return -1;
    ch->name[0] = ' ';
    ch->name[1] = '\0';
    ch->kind = SND_KIND_WAV;
    // Linked under lock 0, which the running sound thread walks the tree under; a
    // failure is reported with the lock left.
    TreeHeldReport held;
    ObjNode* node;
    {
        EngineLock lock(0);
        tree_hold_reports(&held);
        node = tree_create(g_sound_root, "ROOT", SND_SILENCE_KEY, 0);
        tree_hold_reports(nullptr);
        if (node) node->payload = ch;
    }
    if (!node) {
        // No node took the channel as its payload, so it is still owned here.
        std::free(ch);
        tree_report_held(held);
        return -1;
    }
    snd_post(node, SND_OP_VOLUME, 2);
    snd_post_name(node, SND_OP_LOAD, " ");
    snd_post(node, SND_OP_PLAY, 0);
    return 0;
}

void snd_unload_tree(ObjNode* first) {
    snd_walk(first, [](ObjNode* n) {
        if (SoundChannel* ch = snd_channel(n)) {
            snd_unload_channel(ch);
            // An idle channel is passed over by the tracking and refill steps, which need its
            // buffer.
            ch->state = SND_STATE_IDLE;
        }
    });
}

void snd_unload_all() {
    EngineLock lock(0);
    plat_sleep(20);
    if (g_sound_root) snd_unload_tree(g_sound_root->first_child);
    snd_free_retired(true);
}
