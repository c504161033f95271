// Start-up and shutdown in their fixed order. Subsystems that are not part of the
// core come in through the hook table; their entries default to doing nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/locks.h"
#include "core/pack.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/sys.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/frame_gate.h"
#include "platform/main_queue.h"
#include "platform/window.h"

uint8_t g_emote_present;

namespace {

// Until the project settings are read, window 0 has this size.
constexpr int32_t k_fallback_width = 640;
constexpr int32_t k_fallback_height = 480;

// Start-up ended without a failure: "/kscfg", "/info", or another copy runs the game.
bool s_stopped_on_purpose;
// In frame-thread mode the main thread holds the frame gate from the frame thread's
// start until start-up has finished: the first frame must not run script passes or
// compose while the last steps still change what they read.
bool s_first_frame_held;

const char* first_argument() {
    if (!g_argv || g_argc < 1) return nullptr;
    return g_argv[1];
}

uint8_t frame_thread_state() {
    EngineLock lock(0);
    return g_frame_thread_state;
}

// Waits on the main thread, still serving its queue: a thread being waited for may
// need a window call before it can finish.
template <class Done>
void wait_until(Done done) {
    while (!done()) plat_main_sleep(1);
}

void release_first_frame() {
    if (!s_first_frame_held) return;
    s_first_frame_held = false;
    plat_gate_main_leave();
}

void cpu_drawing() {
    g_present_filter = 0;
    g_smooth_scale = 1;
    g_gpu_draw = 0;
    g_gpu_present = 0;
}

bool desktop_known() { return g_desktop_w > 0 && g_desktop_h > 0; }

// The character runtime draws through the device: drawing moves to it, presentation
// stays on the CPU, and full screen keeps the display mode.
void load_character_runtime() {
    g_emote_present = 0;
    if (g_os_code < SYS_OS_COMPOSITION) return;
    g_emote_present = g_app_hooks.emote_load();
    if (!g_emote_present) return;
    g_gpu_draw = 1;
    g_gpu_present = 0;
    if (g_smooth_scale > 1) g_smooth_scale = 1;
    g_cfg.change_resolution = 0;
}

}  // namespace

bool app_init_stopped_on_purpose() { return s_stopped_on_purpose; }

int app_init() {
    s_stopped_on_purpose = false;
    g_emote_present = 0;
    s_first_frame_held = false;
    app_copy_args();
    if (cfg_load() != 0) return -1;
    cfg_load_save_path();
    g_app_hooks.kern_select();
    sys_query();
    if (g_os_code >= 1 && g_os_code <= SYS_OS_REFUSED_LAST) {
        err_msgbox("エラー", "Windows95/NT3.5/NT4 では起動できません。");
        return -1;
    }
    if (app_make_scramble_tables() != 0) return -1;

    const char* arg = first_argument();
    if (arg && plat_ascii_iequal(arg, "/kscfg")) {
        app_shell_run("エンジン設定.exe", "/kscfg", 0);
        s_stopped_on_purpose = true;
        return -1;
    }
    if (arg && std::strcmp(arg, "/info") == 0) {
        g_err_caption = "License Information";
        err_report(ERR_LICENSE_INFO, 1);
        s_stopped_on_purpose = true;
        return -1;
    }

    // A missing required codec library stops start-up only after the pack registry.
    const int codecs = g_app_hooks.bind_codec_libraries();
    if (pack_registry_build() != 0) return -1;
    if (codecs != 0) return -1;

    if (!g_embedded_data) {
        // From here on the game folder, not the program file, makes a game unique.
        const int folder = app_create_named_mutex(2, g_folder_mutex_name);
        if (folder != 0) {
            if (folder < 0)
                app_report_mutex_failure();
            else
                app_notify_running_instance(g_instance_name);
            app_release_mutexes();
            // Another copy on this folder is a reason to stop; a lock that cannot be made is a failure.
            s_stopped_on_purpose = folder > 0;
            return -1;
        }
        app_release_mutex(1);
    }
    if (!g_release_mode) {
        if (g_app_hooks.compiler_link() != 0) return -1;
    } else {
        std::memcpy(g_project_dir, g_game_dir, sizeof g_project_dir);
    }
    g_app_hooks.build_tables();
    app_probe_writable();
    // The common-controls library has no counterpart here.
    const int bin = app_check_bin_resource();
    if (bin < 0 || bin > 4) {
        err_msgbox("", "IDR miss.");
        return -1;
    }

    // No engine thread runs before this point.
    g_app_hooks.start_readers();  // the decoder and the file reader
    g_app_hooks.start_preload();
    if (wnd_make_records() != 0) return -1;
    if (g_app_hooks.load_project_settings() != 0) return -1;
    if (g_disable_dwm && g_os_code >= SYS_OS_COMPOSITION) g_app_hooks.dwm_off();

    WindowRec* w0 = g_windows[0];
    if (w0->width < 1 || w0->height < 1) {
        w0->width = k_fallback_width;
        w0->height = k_fallback_height;
    }
    if (g_saver_build && desktop_known()) {
        w0->width = g_desktop_w;
        w0->height = g_desktop_h;
    }

    const char* caption = g_app_hooks.caption();
    wnd_record_init(w0, caption);
    g_window_alive[0] = 1;
    if (!wnd_create(w0, caption)) {
        err_msgbox("エラー", "ウィンドウが生成できませんでした。");
        return -1;
    }
    wnd_geom_startup(w0);
    g_request_close_window = wnd_close_request;
    g_app_hooks.show_cursor(0);
    g_app_hooks.show_cursor(1);
    // A screen saver's input method has no counterpart here; Linux timers already run at
    // millisecond resolution, so there is no timer period to begin or end.
    frame_fps_reset();
    g_fullscreen_bpp = g_desktop_bpp;
    g_app_hooks.menubar_register();
    g_app_hooks.make_trees();
    g_app_hooks.start_devices();  // joysticks, then the optional libraries
    g_frame_time = 0;
    sys_mark_start_time();
    load_character_runtime();
    if (g_gpu_draw || g_gpu_present) plat_file_remove("info.txt");

    if (g_app_hooks.vm_start_system() != 0) {
        app_request_close();
        return 1;
    }
    if (g_app_hooks.start_workers() == -1) return -1;
    if (g_app_hooks.snd_start() != 0) return -1;
    if (g_frame_thread_mode) s_first_frame_held = plat_gate_main_try_enter();
    app_start_frame_thread();
    g_app_hooks.after_threads();  // the script timers' bases
    g_app_hooks.save_slots_clear();

    if (g_gpu_draw || g_gpu_present) {
        const int d3d = g_app_hooks.d3d_start();
        if (d3d == 1) {
            cpu_drawing();
            err_msgbox("", "GPU描画が出来ませんでした。CPU描画に移行します。");
        } else if (d3d == -1) {
            cpu_drawing();
            g_quit.store(1);
            return -1;  // shutdown lets the held first frame see the quit byte
        }
    }
    release_first_frame();
    return 0;
}

void app_shutdown() {
    g_quit.store(1);
    // The loop has ended: the frame thread must not keep deferring to it.
    plat_gate_main_withdraw();
    // A start-up that failed after the frame thread started still holds its first
    // frame; with the quit byte up, that frame ends the thread at once.
    release_first_frame();

    // A state of 0xFF is a thread that never started: nothing to wait for.
    wait_until([] {
        const uint8_t s = g_app_hooks.preload_state();
        return s == 0xFF || s == 9;
    });
    wait_until([] { return g_app_hooks.sound_state() != 0; });
    wait_until([] {
        const uint8_t s = frame_thread_state();
        return s == 0xFF || s == 9;
    });
    plat_thread_join(&g_frame_thread);
    g_frame_thread.started.store(false);

    g_app_hooks.stop_workers();
    g_app_hooks.stop_readers();  // the file reader, then the decoder

    if (g_emote_present) g_app_hooks.emote_release();
    if (g_gpu_draw || g_gpu_present) g_app_hooks.d3d_release();
    g_app_hooks.movie_close();
    g_app_hooks.menus_destroy();
    if (g_view.fullscreen && g_app_hooks.leave_fullscreen() == 0) {
        wnd_geom_left_fullscreen();
    }
    g_app_hooks.show_cursor(1);
    g_app_hooks.free_text_surfaces();
    g_app_hooks.flash_release();
    g_app_hooks.release_all();  // staged save blocks, the codec libraries
    if (g_emote_present) g_app_hooks.emote_unload();
    g_emote_present = 0;

    wnd_destroy_all();
    plat_window()->video_quit();
}
