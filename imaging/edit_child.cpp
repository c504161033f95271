/*
 * Keeps the one text field placed on window 0 and applies service calls, clicks and keys to it.
 * All of them work on the global g_edit_child, and changes to show post a WM_PAINT to window 0.
 * Focus changes go through set_focus, which also switches text input on the main thread, so
 * creating, closing or resetting the box drops the focus first.
 */
#include "imaging/edit_child.h"

#include "platform/main_queue.h"
#include "platform/window.h"
#include "platform/window_msg.h"

EditChild g_edit_child;

namespace {

constexpr int64_t k_vk_back = 0x08, k_vk_end = 0x23, k_vk_home = 0x24, k_vk_left = 0x25, k_vk_right = 0x27,
                  k_vk_delete = 0x2E;

// The field shows what changed at the next paint.
void redraw() { plat_post_message(0, WM_PAINT, 0, 0); }

// The pointer serves only as a flag: null turns text input off.
int64_t text_input_on_main(void* on) {
    plat_text_input(on != nullptr);
    return 0;
}

void set_focus(bool on) {
    // Repeated calls with the same state neither switch text input nor repaint.
    if (g_edit_child.focused == on) return;
    g_edit_child.focused = on;
    // The input method and typed text belong to the window only while the field has the focus.
    plat_run_on_main(text_input_on_main, on ? &g_edit_child : nullptr, nullptr);
    redraw();
}

bool inside(int32_t x, int32_t y) {
    const int32_t* r = g_edit_child.at;
    // The right and bottom edges are outside; the sums are taken in 64 bits so that a far position
    // cannot overflow.
    return x >= r[0] && y >= r[1] && int64_t(x) < int64_t(r[0]) + r[2] && int64_t(y) < int64_t(r[1]) + r[3];
}

bool edit_key(int64_t vk) {
    PlatEditKey key;
    switch (vk) {
    case k_vk_left: key = PLAT_EDIT_LEFT; break;
    case k_vk_right: key = PLAT_EDIT_RIGHT; break;
    case k_vk_home: key = PLAT_EDIT_HOME; break;
    case k_vk_end: key = PLAT_EDIT_END; break;
    case k_vk_back: key = PLAT_EDIT_BACKSPACE; break;
    case k_vk_delete: key = PLAT_EDIT_DELETE; break;
    default: return false;
    }
    plat_edit_key(&g_edit_child.field, key);
    return true;
}

}  // namespace

void svc_edit_create(const std::string& text, const int32_t at[4]) {
    // Done before the new text goes in, so a replaced box does not leave text input on.
    set_focus(false);
    g_edit_child.open = true;
    for (int k = 0; k < 4; ++k) g_edit_child.at[k] = at[k];
    plat_edit_init(&g_edit_child.field, text, EDIT_CHILD_LIMIT, false);
    redraw();
}

void svc_edit_close() {
    if (!g_edit_child.open) return;
    set_focus(false);
    g_edit_child.open = false;
    // The picture under it shows again.
    redraw();
}

void svc_edit_set_text(const std::string& text) {
    if (!g_edit_child.open) return;
    plat_edit_init(&g_edit_child.field, text, EDIT_CHILD_LIMIT, false);
    redraw();
}

std::string svc_edit_get_text() { return g_edit_child.open ? plat_edit_text(&g_edit_child.field) : std::string(); }

void edit_child_focus(bool on) {
    if (g_edit_child.open) set_focus(on);
}

int edit_child_input(const PlatMsg* msg) {
    if (!g_edit_child.open || msg->window != 0) return 0;
    switch (msg->code) {
    case WM_LBUTTONDOWN: {
        const bool on = inside(plat_lparam_x(msg->lparam), plat_lparam_y(msg->lparam));
        set_focus(on);
        // A click outside takes the focus away but still reaches the game.
        return on ? 1 : 0;
    }
    case WM_CHAR: {
        if (!g_edit_child.focused) return 0;
        // While focused, a character that is refused counts as taken too; only a positive result
        // from plat_edit_type repaints.
        const std::string ch = plat_unpack_char(msg->wparam);
        // Control characters are the editing keys' business.
        if (!ch.empty() && uint8_t(ch[0]) >= 0x20 && ch[0] != 0x7F && plat_edit_type(&g_edit_child.field, ch) > 0) redraw();
        return 1;
    }
    case WM_KEYDOWN:
        if (!g_edit_child.focused) return 0;
        if (edit_key(msg->wparam)) redraw();
        return 1;  // keys go to the focused field, not to the game
    default: return 0;
    }
}

void edit_child_reset() {
    set_focus(false);
    g_edit_child.open = false;
    g_edit_child.at[0] = g_edit_child.at[1] = g_edit_child.at[2] = g_edit_child.at[3] = 0;
    plat_edit_init(&g_edit_child.field, "", EDIT_CHILD_LIMIT, false);
}
