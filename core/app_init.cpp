// Start-up and shutdown in their fixed order. Subsystems that are not part of the
// core come in through the hook table; their entries default to doing nothing.
#include <cstring>

#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/locks.h"
#include "core/pack.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/window.h"
#include "platform/frame_gate.h"
#include "platform/main_queue.h"
#include "platform/window.h"

namespace {

// Until the project settings are read, window 0 has this size.
constexpr int32_t k_fallback_width = 640;
constexpr int32_t k_fallback_height = 480;

bool ascii_equal_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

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

}  // namespace

int app_init() {
    app_copy_args();
    if (cfg_load() != 0) return -1;
    cfg_load_save_path();
    g_app_hooks.kern_select();
    if (g_app_hooks.sys_check() != 0) return -1;
    if (app_make_scramble_tables() != 0) return -1;

    const char* arg = first_argument();
    if (arg && ascii_equal_nocase(arg, "/kscfg")) {
        app_shell_run("エンジン設定.exe", "/kscfg", 0);
        return -1;
    }
    if (arg && std::strcmp(arg, "/info") == 0) {
        err_report(ERR_LICENSE_INFO, 1);
        return -1;
    }

    // A missing required codec library stops start-up only after the pack registry.
    const int codecs = g_app_hooks.bind_codec_libraries();
    if (pack_registry_build() != 0) return -1;
    if (codecs != 0) return -1;

    if (!g_embedded_data) {
        // From here on the game folder, not the program file, makes a game unique.
        if (app_create_named_mutex(2, g_folder_mutex_name) != 0) {
            app_notify_running_instance(g_instance_name);
            app_release_mutexes();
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
    const int bin = app_check_bin_resource();
    if (bin < 0 || bin > 4) {
        err_msgbox("", "IDR miss.");
        return -1;
    }

    g_app_hooks.start_readers();
    if (wnd_make_records() != 0) return -1;
    if (g_app_hooks.load_project_settings() != 0) return -1;

    WindowRec* w0 = g_windows[0];
    if (w0->width < 1 || w0->height < 1) {
        w0->width = k_fallback_width;
        w0->height = k_fallback_height;
    }
    const char* caption = g_app_hooks.caption();
    wnd_record_init(w0, caption);
    g_window_alive[0] = 1;
    if (!wnd_create(w0, caption)) {
        err_msgbox("エラー", "ウィンドウが生成できませんでした。");
        return -1;
    }
    g_request_close_window = wnd_close_request;
    frame_fps_reset();
    g_app_hooks.make_trees();
    g_app_hooks.start_devices();
    g_frame_time = 0;

    if (g_app_hooks.vm_start_system() != 0) {
        app_request_close();
        return 1;
    }
    if (g_app_hooks.start_workers() == -1) return -1;
    if (g_app_hooks.snd_start() != 0) return -1;
    app_start_frame_thread();
    g_app_hooks.after_threads();

    const int d3d = g_app_hooks.d3d_start();
    if (d3d == 1) err_msgbox("", "GPU描画が出来ませんでした。CPU描画に移行します。");
    if (d3d == -1) {
        g_quit.store(1);
        return -1;
    }
    return 0;
}

void app_shutdown() {
    g_shutting_down.store(1);
    g_quit.store(1);
    // The loop has ended: the frame thread must not keep deferring to it.
    plat_gate_main_withdraw();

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
    g_app_hooks.stop_readers();
    g_app_hooks.release_all();

    wnd_destroy_all();
    plat_window()->video_quit();
}
