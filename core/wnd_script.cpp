// Where the window code meets the script system: the pause of scripts and the
// project switches of the windows. Kept apart because the script headers and the
// settings-file header each define their own settings record.
#include "core/window.h"
#include "core/wnd_internal.h"
#include "script/sched.h"
#include "script/vm.h"

void wnd_scripts_pause() { vm_pause(); }

void wnd_scripts_resume() {
    if (g_script_paused.load() == 1) vm_resume();
}

void wnd_scripts_update_pause() { vm_update_pause(); }

bool wnd_scripts_paused() { return g_script_paused.load() == 1; }

void wnd_apply_project_settings() {
    g_sizing_border = g_engine_cfg.sizing_border;
    g_window_style_mode = g_engine_cfg.window_style_mode;
}
