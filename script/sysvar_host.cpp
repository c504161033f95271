// The default sources of the system variables owned outside the script system: the
// input and window modules' state, start-up's system facts and start time, the
// machine's time and memory, and the message text buffer's start values.
// Kept apart from the readers because the settings-file header defines its own
// settings record.
#include <cstring>
#include <vector>

#include "core/cfg.h"
#include "core/input.h"
#include "core/locks.h"
#include "core/sys.h"
#include "core/window.h"
#include "script/expr.h"
#include "script/sysvar.h"
#include "script/sysvar_internal.h"

namespace {
// Start-up's own facts: the start time, the system query and the desktop the window
// geometry keeps up to date.
void start_time(PlatLocalTime* out) {
    const SysTime& t = g_start_time;
    *out = PlatLocalTime{t.year, t.month, t.day, t.day_of_week, t.hour, t.minute, t.second, t.milliseconds};
}
int64_t os_code() { return g_os_code; }
int64_t dx_version() { return g_dx_version; }
int64_t desktop(int which) {
    switch (which) {
        case 0: return g_desktop_bpp;
        case 1: return g_desktop_w;
        case 2: return g_desktop_h;
        default: return 0;
    }
}

int64_t event(int id) {
    switch (id) {
        case 117: return g_evt_maximize;
        case 118: return g_evt_minimize;
        case 119: return g_evt_close;
        case 120: return g_evt_caption_dblclk;
        case 132: return g_menu_event;
        case 145: return g_evt_key;
        case 146: return g_evt_mouse_button;
        default: return 0;
    }
}
void set_event(int id, int64_t v) {
    switch (id) {
        case 117: wnd_event_store(WndEvent::MAXIMIZE, v); break;
        case 118: wnd_event_store(WndEvent::MINIMIZE, v); break;
        case 119: wnd_event_store(WndEvent::CLOSE, v); break;
        case 120: wnd_event_store(WndEvent::CAPTION_DBLCLK, v); break;
        case 132: wnd_event_store(WndEvent::MENU, v); break;
        case 145: wnd_event_store(WndEvent::KEY, v); break;
        case 146: wnd_event_store(WndEvent::MOUSE_BUTTON, v); break;
        default: break;
    }
}

int32_t drop_count() {
    EngineLock lock(0);
    return g_drop_count;
}
// The window module frees its list by its count, so a script's count never reaches
// g_drop_count itself: a smaller count keeps that many names (0 empties the list), a
// larger one changes nothing.
void set_drop_count(int32_t v) {
    EngineLock lock(0);
    if (v >= g_drop_count) return;
    if (v <= 0) {
        wnd_drop_list_set(nullptr, 0);
        return;
    }
    std::vector<std::vector<char>> names(static_cast<size_t>(v), std::vector<char>(WND_DROP_NAME_BYTES));
    std::vector<const char*> keep(static_cast<size_t>(v));
    for (int32_t i = 0; i < v; ++i) {
        if (!wnd_drop_name(i, names[i].data(), WND_DROP_NAME_BYTES)) names[i][0] = '\0';
        keep[i] = names[i].data();
    }
    wnd_drop_list_set(keep.data(), v);
}
bool drop_name(int32_t e, char* out, int32_t out_size) { return wnd_drop_name(e, out, out_size); }

char g_texts[2][EXPR_STR_CAP];
void text(int which, char* out, int32_t out_size) { sysvar_copy_text(out, out_size, g_texts[which & 1]); }
void set_text(int which, const char* t) { sysvar_copy_text(g_texts[which & 1], EXPR_STR_CAP, t); }

const SysvarHost k_default_host = {g_sysvalue_table, g_sysvalue_table2, g_key_prev, plat_local_time, start_time,
                                   plat_memory_status, os_code, dx_version, desktop, event,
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

void sysvar_reset_defaults() {
    std::memset(g_texts, 0, sizeof g_texts);
    std::memset(g_timer_stopped_at, 0, sizeof g_timer_stopped_at);
    g_host = &k_default_host;
}
