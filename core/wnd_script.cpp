// Where the window code meets the script system: the pause of scripts. Kept apart
// because the script headers and the settings-file header each define a record
// of the same name.
#include "core/window.h"
#include "core/wnd_internal.h"
#include "script/sched.h"

void wnd_scripts_pause() { vm_pause(); }

void wnd_scripts_resume() {
    if (g_script_paused.load() == 1) vm_resume();
}

void wnd_scripts_update_pause() { vm_update_pause(); }

bool wnd_scripts_paused() { return g_script_paused.load() == 1; }
