#include "imaging/menu_track.h"

#include <algorithm>

#include "core/frame.h"
#include "core/menu.h"
#include "core/quit.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/present.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/present.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "platform/window_msg.h"

namespace {

constexpr int64_t k_vk_return = 0x0D, k_vk_escape = 0x1B, k_vk_left = 0x25, k_vk_up = 0x26, k_vk_right = 0x27,
                  k_vk_down = 0x28;
constexpr uint32_t k_pass_ms = 16;  // about one frame between presentations

// The menus being tracked now, which the presentation draws.
MenuTrack* s_active;

int32_t bar_height() { return g_menubar_h > 0 ? g_menubar_h : WND_MENUBAR_HEIGHT; }

bool choosable(const MenuEntry& e) { return !e.separator && !e.grey && !e.submenu; }
bool opens(const MenuEntry& e) { return !e.separator && !e.grey && e.submenu && e.submenu->count > 0; }

// A panel for `menu` at (x, y), kept inside the client area: when it does not fit to
// the right it ends at flip_x instead, and it moves up when it does not fit below.
MenuPanel place(const Menu* menu, int32_t x, int32_t y, int32_t flip_x, int32_t cw, int32_t ch) {
    MenuPanel p{menu, x, y, 0, 0, -1};
    menu_panel_size(menu, &p.w, &p.h);
    if (cw > 0 && int64_t(p.x) + p.w > cw) p.x = flip_x - p.w;
    if (ch > 0 && int64_t(p.y) + p.h > ch) p.y = ch - p.h;
    p.x = std::max(p.x, 0);
    p.y = std::max(p.y, 0);
    return p;
}

// The next entry from `from` in direction dir (+1, -1) that keys can stop on, wrapping;
// -1 when there is none. Keys stop on greyed entries too; only separators are passed.
int32_t step(const Menu* m, int32_t from, int32_t dir) {
    if (!m || m->count < 1) return -1;
    int32_t i = from;
    for (int32_t n = 0; n < m->count; ++n) {
        i = i < 0 ? (dir > 0 ? 0 : m->count - 1) : (i + dir + m->count) % m->count;
        if (!m->entries[i].separator) return i;
    }
    return -1;
}

// Opens the submenu of panel `level`'s highlighted entry, closing anything deeper.
void open_sub(MenuTrack* t, size_t level, bool highlight_first) {
    t->open.resize(level + 1);
    const MenuPanel& p = t->open[level];
    const MenuEntry& e = p.menu->entries[p.hot];
    int32_t top = 0, h = 0;
    menu_panel_row(p.menu, p.hot, &top, &h);
    MenuPanel sub = place(e.submenu, p.x + p.w - 2, p.y + top - 1, p.x + 2, t->client_w, t->client_h);
    if (highlight_first) sub.hot = step(sub.menu, -1, 1);
    t->open.push_back(sub);
}

// Makes bar entry j the open one, with its menu below it.
void switch_bar(MenuTrack* t, int32_t j, bool highlight_first) {
    t->bar_hot = j;
    t->open.clear();
    if (!t->bar || j < 0 || j >= t->bar->count) return;
    const MenuEntry& e = t->bar->entries[j];
    if (!opens(e)) return;
    int32_t x = 0, w = 0;
    menu_bar_span(t->bar, j, &x, &w);
    MenuPanel p = place(e.submenu, x, bar_height(), t->client_w, t->client_w, t->client_h);
    if (highlight_first) p.hot = step(p.menu, -1, 1);
    t->open.push_back(p);
}

// A letter or digit key, which chooses by access key.
bool is_access_key(int64_t vk) { return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'); }

// The next entry after `from` whose access key is vk, wrapping; -1 when none has it.
// *only: it is the one entry with that key, which the key then chooses; with several the
// key only moves among them.
int32_t key_match(const Menu* m, int32_t from, int64_t vk, bool* only) {
    int32_t first = -1, found = 0;
    for (int32_t n = 1; m && n <= m->count; ++n) {
        const int32_t i = ((from < 0 ? -1 : from) + n + m->count) % m->count;
        const MenuEntry& e = m->entries[i];
        if (e.separator || plat_caption_key(e.text) != vk) continue;
        if (first < 0) first = i;
        ++found;
    }
    *only = found == 1;
    return first;
}

// The next bar entry that is not a separator, wrapping.
int32_t bar_step(const Menu* bar, int32_t from, int32_t dir) { return step(bar, from, dir); }

// The innermost panel holding the point, -1 when none does.
int32_t panel_at(const MenuTrack* t, int32_t x, int32_t y) {
    for (int32_t i = int32_t(t->open.size()) - 1; i >= 0; --i)
        if (menu_panel_contains(t->open[size_t(i)], x, y)) return i;
    return -1;
}

bool in_bar(const MenuTrack* t, int32_t y) { return t->bar && y >= 0 && y < bar_height(); }

void hover(MenuTrack* t, int32_t x, int32_t y) {
    const int32_t level = panel_at(t, x, y);
    if (level < 0) {
        if (in_bar(t, y)) {
            const int32_t j = menu_bar_hit(t->bar, x);
            if (j >= 0 && j != t->bar_hot) switch_bar(t, j, false);
        }
        return;
    }
    MenuPanel& p = t->open[size_t(level)];
    p.hot = menu_panel_hit(p, x, y);
    const bool sub_open = t->open.size() > size_t(level) + 1;
    if (p.hot >= 0 && opens(p.menu->entries[p.hot])) {
        // Moving within the entry whose submenu is open keeps it open.
        if (!(sub_open && t->open[size_t(level) + 1].menu == p.menu->entries[p.hot].submenu)) open_sub(t, size_t(level), false);
    } else {
        t->open.resize(size_t(level) + 1);
    }
}

int32_t on_key(MenuTrack* t, int64_t vk) {
    if (vk == k_vk_escape) return 0;
    if (t->open.empty()) {
        // The bar alone: its entry without a menu of its own is highlighted.
        if (!t->bar) return 0;
        if (is_access_key(vk)) {
            bool only = false;
            const int32_t j = key_match(t->bar, t->bar_hot, vk, &only);
            if (j < 0) return MENU_TRACK_OPEN;
            if (only && choosable(t->bar->entries[j])) return t->bar->entries[j].id;
            switch_bar(t, j, only);
            return MENU_TRACK_OPEN;
        }
        if (vk == k_vk_left || vk == k_vk_right) switch_bar(t, bar_step(t->bar, t->bar_hot, vk == k_vk_left ? -1 : 1), true);
        else if ((vk == k_vk_return || vk == k_vk_down) && t->bar_hot >= 0) {
            const MenuEntry& e = t->bar->entries[t->bar_hot];
            if (vk == k_vk_return && choosable(e)) return e.id;
            switch_bar(t, t->bar_hot, true);
        }
        return MENU_TRACK_OPEN;
    }
    const size_t level = t->open.size() - 1;
    MenuPanel& p = t->open[level];
    if (is_access_key(vk)) {
        bool only = false;
        const int32_t i = key_match(p.menu, p.hot, vk, &only);
        if (i < 0) return MENU_TRACK_OPEN;
        p.hot = i;
        if (!only) return MENU_TRACK_OPEN;
        if (opens(p.menu->entries[i])) open_sub(t, level, true);
        else if (choosable(p.menu->entries[i])) return p.menu->entries[i].id;
        return MENU_TRACK_OPEN;
    }
    switch (vk) {
    case k_vk_up:
    case k_vk_down: p.hot = step(p.menu, p.hot, vk == k_vk_up ? -1 : 1); break;
    case k_vk_right:
        if (p.hot >= 0 && opens(p.menu->entries[p.hot])) open_sub(t, level, true);
        else if (t->bar) switch_bar(t, bar_step(t->bar, t->bar_hot, 1), true);
        break;
    case k_vk_left:
        if (level > 0) t->open.pop_back();
        else if (t->bar) switch_bar(t, bar_step(t->bar, t->bar_hot, -1), true);
        break;
    case k_vk_return:
        if (p.hot < 0) break;
        if (opens(p.menu->entries[p.hot])) open_sub(t, level, true);
        else if (choosable(p.menu->entries[p.hot])) return p.menu->entries[p.hot].id;
        break;
    default: break;
    }
    return MENU_TRACK_OPEN;
}

int32_t on_button_down(MenuTrack* t, int32_t x, int32_t y) {
    t->pressed = 1;
    if (panel_at(t, x, y) >= 0) {
        hover(t, x, y);
        return MENU_TRACK_OPEN;
    }
    if (in_bar(t, y)) {
        const int32_t j = menu_bar_hit(t->bar, x);
        // The open entry clicked again closes the menus, as does a click on no entry.
        if (j < 0 || j == t->bar_hot) return 0;
        const MenuEntry& e = t->bar->entries[j];
        if (!e.submenu) return choosable(e) ? e.id : MENU_TRACK_OPEN;
        switch_bar(t, j, false);
        return MENU_TRACK_OPEN;
    }
    return 0;  // a click elsewhere dismisses
}

int32_t on_button_up(MenuTrack* t, int32_t x, int32_t y) {
    // The release of the click that opened the menus chooses nothing.
    if (!t->pressed) return MENU_TRACK_OPEN;
    const int32_t level = panel_at(t, x, y);
    if (level < 0) return MENU_TRACK_OPEN;
    const MenuPanel& p = t->open[size_t(level)];
    const int32_t i = menu_panel_hit(p, x, y);
    return i >= 0 && choosable(p.menu->entries[i]) ? p.menu->entries[i].id : MENU_TRACK_OPEN;
}

// Nobody can answer menus on the system's own windows when there is no display; a
// test's window table delivers its input.
bool can_answer() { return plat_ui_can_show() || plat_window() != plat_window_sdl(); }

void client_size(int32_t number, int32_t* cw, int32_t* ch) {
    *cw = *ch = 0;
    if (plat_present()->client_size(number, cw, ch) == 0 && *cw > 0 && *ch > 0) return;
    const WindowRec* w = g_windows[number];
    *cw = w ? w->width : 0;
    *ch = w ? w->height : 0;
}

void present_window(int32_t number) {
    if (g_windows[number] && g_window_alive[number] == 1) present_paint(g_windows[number]);
}

// Whether the menus end when this message comes: their window loses the focus or a
// window is to close, or the system asks the program to end (a logout, a signal), which
// must not wait for a player who may never answer the menus.
bool ends_menus(const PlatMsg& m, int32_t window) {
    if (m.code == WM_ENDSESSION) return m.window < 0;
    if (m.code == WM_ACTIVATE) return m.window == window && (m.wparam & 0xFFFF) == WA_INACTIVE;
    return m.code == WM_CLOSE || (m.code == WM_SYSCOMMAND && (m.wparam & 0xFFF0) == SC_CLOSE);
}

bool is_mouse(uint32_t code) {
    return code == WM_MOUSEMOVE || code == WM_LBUTTONDOWN || code == WM_LBUTTONUP || code == WM_LBUTTONDBLCLK ||
           code == WM_RBUTTONDOWN || code == WM_RBUTTONUP || code == WM_MBUTTONDOWN || code == WM_MOUSEWHEEL;
}

// The loop: presents the window with the menus over it and feeds them its messages
// until they answer. Main thread.
int32_t run_loop(MenuTrack* t) {
    if (!can_answer()) return 0;
    s_active = t;
    std::vector<PlatMsg> later;
    int32_t answer = MENU_TRACK_OPEN;
    bool quit = false;
    int64_t exit_code = 0;
    const int32_t window = t->window;
    plat_trace("menus open on window %d, the first panel at %d %d", window, t->open.empty() ? -1 : t->open[0].x,
               t->open.empty() ? -1 : t->open[0].y);
    while (answer == MENU_TRACK_OPEN) {
        present_window(window);
        while (answer == MENU_TRACK_OPEN && plat_peek_message()) {
            PlatMsg m{};
            if (!plat_get_message(&m)) {
                if (m.code == WM_QUIT) quit = true, exit_code = m.wparam, answer = 0;
                break;
            }
            if (m.code == WM_CHAR) {
                continue;  // typing goes to no edit field while the menus are open
            } else if (m.code == WM_KEYDOWN) {
                answer = menu_track_message(t, m);
            } else if (is_mouse(m.code)) {
                // A click on another game window dismisses; its other mouse messages are dropped.
                if (m.window == window) answer = menu_track_message(t, m);
                else if (m.code == WM_LBUTTONDOWN || m.code == WM_RBUTTONDOWN) answer = 0;
            } else if (!(m.code == WM_PAINT && m.window == window)) {
                // Everything else waits for the menus to close, and a request that closes
                // them takes its course after; the window's own paint is what this loop does.
                later.push_back(m);
                if (ends_menus(m, window)) answer = 0;
            }
        }
        if (answer != MENU_TRACK_OPEN) break;
        if (g_window_alive[window] != 1 || g_quit.load()) {
            answer = 0;
            break;
        }
        plat_main_sleep(k_pass_ms);
    }
    s_active = nullptr;
    plat_trace("menus closed, answer %d", answer);
    for (const PlatMsg& m : later) plat_post_message(m.window, m.code, m.wparam, m.lparam);
    if (quit) plat_post_quit(int32_t(exit_code));
    // Keys pressed into the menus are not the game's: none stays down when they close.
    plat_input()->clear_keys();
    // The picture again without the menus.
    present_window(window);
    return answer;
}

struct PopupCall {
    const Menu* menu;
    int32_t x, y;
};

int64_t popup_on_main(void* arg) {
    auto* c = static_cast<PopupCall*>(arg);
    MenuTrack t{};
    int32_t cw = 0, ch = 0;
    client_size(0, &cw, &ch);
    menu_track_popup(&t, c->menu, c->x, c->y, cw, ch);
    return run_loop(&t);
}

void blit(int32_t number, const UiPicture& p, int32_t x, int32_t y) {
    plat_present()->blit(number, x, y, p.pixels, p.w, p.h, int64_t(p.w) * 4);
}

}  // namespace

void menu_track_popup(MenuTrack* t, const Menu* menu, int32_t x, int32_t y, int32_t client_w, int32_t client_h) {
    *t = MenuTrack{};
    t->bar_hot = -1;
    t->client_w = client_w;
    t->client_h = client_h;
    if (menu) t->open.push_back(place(menu, x, y, x, client_w, client_h));
}

void menu_track_bar(MenuTrack* t, const Menu* bar, int32_t entry, int32_t client_w, int32_t client_h, uint8_t pressed) {
    *t = MenuTrack{};
    t->bar = bar;
    t->client_w = client_w;
    t->client_h = client_h;
    t->pressed = pressed;
    switch_bar(t, entry, false);
}

int32_t menu_track_message(MenuTrack* t, const PlatMsg& msg) {
    const int32_t x = plat_lparam_x(msg.lparam), y = plat_lparam_y(msg.lparam);
    switch (msg.code) {
    case WM_KEYDOWN: return on_key(t, msg.wparam);
    case WM_MOUSEMOVE: hover(t, x, y); return MENU_TRACK_OPEN;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: return on_button_down(t, x, y);
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: return on_button_up(t, x, y);
    default: return MENU_TRACK_OPEN;
    }
}

int32_t menu_popup_track(int32_t set, int32_t x, int32_t y) {
    if (set < 1 || set >= MENU_SETS) return 0;
    const Menu* top = g_menu_sets[set][0];
    if (!top || top->count < 1 || !top->entries[0].submenu || top->entries[0].submenu->count < 1) return 0;
    PopupCall call{top->entries[0].submenu, x, y};
    int64_t chosen = 0;
    if (plat_run_on_main(popup_on_main, &call, &chosen) != 0) return 0;
    return static_cast<int32_t>(chosen);
}

const Menu* menu_bar_shown(int32_t number) {
    if (number < 0 || number >= WINDOW_COUNT) return nullptr;
    // A sub-window's bar shows in its strip, there once the window has grown by it.
    if (number != 0) return wnd_menu_strip(number) > 0 ? wnd_menu_of(number) : nullptr;
    if (!g_menubar_visible) return nullptr;
    return g_view.fullscreen ? g_menubar_menu : wnd_menu_of(0);
}

int menu_bar_click(int32_t number, int32_t x, int32_t y) {
    const Menu* bar = menu_bar_shown(number);
    if (!bar || y < 0 || y >= bar_height()) return 0;
    const int32_t j = menu_bar_hit(bar, x);
    if (j < 0) return 1;  // the bar covers the picture there: the click is its own
    const MenuEntry& e = bar->entries[j];
    int32_t chosen = 0;
    if (!e.submenu) {
        if (choosable(e)) chosen = e.id;
    } else if (opens(e)) {
        MenuTrack t{};
        int32_t cw = 0, ch = 0;
        client_size(number, &cw, &ch);
        menu_track_bar(&t, bar, j, cw, ch, 1);
        t.window = number;
        chosen = run_loop(&t);
    }
    // As the window menu's choice: a dismissed menu sends nothing.
    if (chosen != 0) plat_post_message(number, WM_COMMAND, chosen, 0);
    return 1;
}

void menu_overlay_present(int32_t number) {
    if (number < 0 || number >= WINDOW_COUNT) return;
    // The menus being chosen from belong to one window; the others show their bars alone.
    const MenuTrack* active = s_active && s_active->window == number ? s_active : nullptr;
    const Menu* bar = active && active->bar ? active->bar : menu_bar_shown(number);
    if (!bar && !active) return;
    int32_t cw = 0, ch = 0;
    if (plat_present()->client_size(number, &cw, &ch) != 0 || cw < 1 || ch < 1) return;
    static std::vector<uint8_t> buf;
    if (bar) {
        buf.assign(size_t(cw) * size_t(bar_height()) * 4, 0);
        const UiPicture p{buf.data(), cw, bar_height()};
        menu_bar_draw(p, bar, active ? active->bar_hot : -1);
        blit(number, p, 0, 0);
    }
    if (!active) return;
    for (const MenuPanel& panel : active->open) {
        if (panel.w < 1 || panel.h < 1) continue;
        buf.assign(size_t(panel.w) * size_t(panel.h) * 4, 0);
        const UiPicture p{buf.data(), panel.w, panel.h};
        menu_panel_draw(p, panel.menu, panel.hot);
        blit(number, p, panel.x, panel.y);
    }
}
