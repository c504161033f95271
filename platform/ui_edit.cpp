// The modal edit box's loop: SDL events into the field, the engine's painter over
// window 0 on every pass, until OK or cancel. Runs on the main thread, which owns the
// windows and the event queue; other threads hand it over through the run-on-main queue.
#include <SDL.h>

#include <string>

#include "platform/edit_field.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window_msg.h"
#include "platform/window_sdl.h"

namespace {

constexpr int k_running = -2;
constexpr uint32_t k_pass_ms = 16;  // about one frame between paints
constexpr uint32_t k_blink_ms = 500;

struct Box {
    const PlatEditBox* box;
    PlatEditField field;
    PlatEditView view;
};

bool inside(const int32_t r[4], int32_t x, int32_t y) {
    return r[2] > 0 && r[3] > 0 && x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3];
}

bool bare(const Box& b) { return b.box->at[2] > 0 && b.box->at[3] > 0; }

uint8_t next_focus(const Box& b, bool back) {
    if (bare(b)) return 0;
    const uint8_t n = b.box->cancel_button ? 3 : 2;
    return uint8_t(back ? (b.view.focus + n - 1) % n : (b.view.focus + 1) % n);
}

int on_key(Box& b, const SDL_KeyboardEvent& k) {
    const bool in_field = b.view.focus == 0;
    switch (k.keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        if (b.view.focus == 2) return PLAT_EDIT_CANCELLED;
        if (in_field && b.box->multi_line && !(k.keysym.mod & KMOD_CTRL)) {
            plat_edit_key(&b.field, PLAT_EDIT_NEWLINE);
            return k_running;
        }
        return PLAT_EDIT_OK;
    case SDLK_ESCAPE:
        // A bare field keeps what was typed; a box without a cancel button is answered
        // only by OK.
        if (bare(b)) return PLAT_EDIT_OK;
        return b.box->cancel_button ? PLAT_EDIT_CANCELLED : k_running;
    case SDLK_SPACE:
        if (b.view.focus == 1) return PLAT_EDIT_OK;
        if (b.view.focus == 2) return PLAT_EDIT_CANCELLED;
        return k_running;  // typed into the field as text
    case SDLK_TAB: b.view.focus = next_focus(b, (k.keysym.mod & KMOD_SHIFT) != 0); return k_running;
    default: break;
    }
    // While the input method composes, the editing keys are its own.
    if (!in_field || !b.view.preedit.empty()) return k_running;
    switch (k.keysym.sym) {
    case SDLK_LEFT: plat_edit_key(&b.field, PLAT_EDIT_LEFT); break;
    case SDLK_RIGHT: plat_edit_key(&b.field, PLAT_EDIT_RIGHT); break;
    case SDLK_HOME: plat_edit_key(&b.field, PLAT_EDIT_HOME); break;
    case SDLK_END: plat_edit_key(&b.field, PLAT_EDIT_END); break;
    case SDLK_BACKSPACE: plat_edit_key(&b.field, PLAT_EDIT_BACKSPACE); break;
    case SDLK_DELETE: plat_edit_key(&b.field, PLAT_EDIT_DELETE); break;
    default: break;
    }
    return k_running;
}

int on_event(Box& b, const SDL_Event& e) {
    switch (e.type) {
    case SDL_TEXTINPUT:
        b.view.preedit.clear();
        if (b.view.focus == 0) plat_edit_type(&b.field, e.text.text);
        return k_running;
    case SDL_TEXTEDITING:
        b.view.preedit = plat_utf8_to_cp932(e.edit.text);
        return k_running;
    case SDL_KEYDOWN: return on_key(b, e.key);
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button != SDL_BUTTON_LEFT || plat_window_sdl_number(e.button.windowID) != 0) return k_running;
        if (inside(b.view.ok_rect, e.button.x, e.button.y)) return PLAT_EDIT_OK;
        if (inside(b.view.cancel_rect, e.button.x, e.button.y)) return PLAT_EDIT_CANCELLED;
        if (inside(b.view.field_rect, e.button.x, e.button.y)) b.view.focus = 0;
        else if (bare(b)) return PLAT_EDIT_OK;  // a click elsewhere leaves the field
        return k_running;
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
        return k_running;  // the game under the box does not see the mouse
    case SDL_QUIT:
        // The engine still gets the request and ends once the box is gone.
        plat_window_sdl_translate(e);
        return PLAT_EDIT_CANCELLED;
    default:
        // Window changes, key releases, drops: the engine handles them after the box.
        plat_window_sdl_translate(e);
        return k_running;
    }
}

int run_box(const PlatEditBox* box, std::string* text) {
    if (!box || !box->paint || !plat_ui_can_show() || !SDL_WasInit(SDL_INIT_VIDEO)) return PLAT_EDIT_CANNOT_SHOW;
    if (!plat_window_sdl_of(0)) return PLAT_EDIT_CANNOT_SHOW;
    Box b{box, {}, {}};
    plat_edit_init(&b.field, box->text ? box->text : "", box->limit, box->multi_line != 0);
    b.view.box = box;
    SDL_StartTextInput();
    const uint32_t start = SDL_GetTicks();
    int answer = k_running;
    while (answer == k_running) {
        SDL_Event e;
        while (answer == k_running && SDL_PollEvent(&e)) answer = on_event(b, e);
        if (answer != k_running) break;
        b.view.text = plat_edit_text(&b.field);
        b.view.caret = plat_edit_caret_bytes(&b.field);
        b.view.caret_on = ((SDL_GetTicks() - start) / k_blink_ms) % 2 == 0;
        if (box->paint(box->paint_ctx, &b.view) != 0) {
            answer = PLAT_EDIT_CANNOT_SHOW;
            break;
        }
        // The input method puts its candidates beside the field.
        SDL_Rect r{b.view.field_rect[0], b.view.field_rect[1], b.view.field_rect[2], b.view.field_rect[3]};
        SDL_SetTextInputRect(&r);
        SDL_Delay(k_pass_ms);
    }
    SDL_StopTextInput();
    // Keys pressed into the box are not the game's: none stays down when it closes.
    plat_input()->clear_keys();
    // The game's own picture comes back without the box.
    plat_post_message(0, WM_PAINT, 0, 0);
    if (answer == PLAT_EDIT_OK && text) *text = plat_edit_text(&b.field);
    return answer;
}

struct Call {
    const PlatEditBox* box;
    std::string* text;
};

int64_t run_on_main(void* arg) {
    auto* c = static_cast<Call*>(arg);
    return run_box(c->box, c->text);
}

}  // namespace

int plat_ui_edit_box(const PlatEditBox* box, std::string* text) {
    if (!box || !box->paint || !plat_ui_can_show()) return PLAT_EDIT_CANNOT_SHOW;
    Call call{box, text};
    int64_t result = PLAT_EDIT_CANNOT_SHOW;
    if (plat_run_on_main(run_on_main, &call, &result) != 0) return PLAT_EDIT_CANNOT_SHOW;
    return static_cast<int>(result);
}
