// The default sources of the system variables owned outside the script system: the
// documented start values until their owners install the real ones. Kept apart from
// the readers because the settings-file header defines its own settings record.
#include <cstring>

#include "core/cfg.h"
#include "script/expr.h"
#include "script/sysvar.h"
#include "script/sysvar_internal.h"

namespace {
int64_t g_key_hold[SYSVAR_KEY_SLOTS];
int64_t g_key_press[SYSVAR_KEY_SLOTS];
uint8_t g_key_down[SYSVAR_KEY_SLOTS];
int64_t g_events[8];  // 117-120, 132, 145, 146
int32_t g_drop_shown;

int event_index(int id) {
    switch (id) {
        case 117: return 0;
        case 118: return 1;
        case 119: return 2;
        case 120: return 3;
        case 132: return 4;
        case 145: return 5;
        case 146: return 6;
        default: return 7;
    }
}

PlatLocalTime g_start;
void start_time(PlatLocalTime* out) { *out = g_start; }
int64_t zero() { return 0; }
int64_t desktop(int) { return 0; }
int64_t event(int id) { return g_events[event_index(id)]; }
void set_event(int id, int64_t v) {
    if (int k = event_index(id); k < 7) g_events[k] = v;
}
int32_t drop_count() { return g_drop_shown; }
// No list exists here: a written count is shown, but no name is ever read past it.
void set_drop_count(int32_t v) { g_drop_shown = v; }
bool drop_name(int32_t, char*, int32_t) { return false; }
char g_texts[2][EXPR_STR_CAP];
void text(int which, char* out, int32_t out_size) { sysvar_copy_text(out, out_size, g_texts[which & 1]); }
void set_text(int which, const char* t) { sysvar_copy_text(g_texts[which & 1], EXPR_STR_CAP, t); }

const SysvarHost k_default_host = {g_key_hold, g_key_press,    g_key_down, plat_local_time, start_time,
                                   plat_memory_status, zero, zero, desktop, event,
                                   set_event,  drop_count,  set_drop_count, drop_name,  text,
                                   set_text};
const SysvarHost* g_host = &k_default_host;
}  // namespace

const SysvarHost* sysvar_host() { return g_host; }
void sysvar_set_host(const SysvarHost* host) { g_host = host ? host : &k_default_host; }

int64_t sysvar_cfg_value(int id) {
    switch (id) {
        case 112: return g_save_mode;
        case 113: return g_gpu_draw;
        case 121: return g_cfg.sysvar_121;
        default: return 0;
    }
}

void sysvar_note_start_time() { plat_local_time(&g_start); }

void sysvar_reset_defaults() {
    std::memset(g_key_hold, 0, sizeof g_key_hold);
    std::memset(g_key_press, 0, sizeof g_key_press);
    std::memset(g_key_down, 0, sizeof g_key_down);
    std::memset(g_events, 0, sizeof g_events);
    std::memset(g_texts, 0, sizeof g_texts);
    g_drop_shown = 0;
    g_start = PlatLocalTime{};
    std::memset(g_timer_stop_time, 0, sizeof g_timer_stop_time);
    g_host = &k_default_host;
}
