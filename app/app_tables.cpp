// The run's tables, built once before any engine thread starts.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/app_tables.h"
#include "core/frame_hooks.h"
#include "core/sys.h"
#include "graphics/blend.h"
#include "imaging/effects.h"
#include "imaging/font.h"
#include "platform/clock.h"
#include "script/sched.h"

namespace {
bool s_tables_built = false;
}  // namespace

void app_build_tables() {
    if (s_tables_built) return;
    s_tables_built = true;
    sys_work_text_init();
    // The system's uptime, not the engine's clock: that one starts at the same tick in
    // every run, and every launch would draw the same numbers.
    g_app_hooks.rand_seed(plat_uptime_ms());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    cg_scatter_seed(static_cast<uint32_t>(std::time(nullptr)));  // this thread's; others start at 1
    // The path-character table (".", ":" and "/") is a constant of the tree module.
    blend_build_products();
    blend_tables_init();
    vm_cmd_options_init();
    g_app_hooks.text_buf_create();
    font_list_build();
    sys_dx_version_find();
}

void app_tables_forget() { s_tables_built = false; }
