// The edit box's own loop on a real window under Xvfb: typed text and editing keys reach
// the field, Enter answers OK, a click on the cancel button cancels, and the painter is
// called on every pass until then.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui.h"
#include "platform/window.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb.h"
#include "tests/support/xvfb_window.h"

namespace {

struct BoxRun {
    const char* display;
    int script;  // 0 type and press Enter, 1 click cancel
};
struct Result {
    int answer = -9;
    int paints = 0;
    char text[64] = {};
};

Uint32 g_window_id;
int g_paints;
int g_script;

void push_text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = g_window_id;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
    SDL_PushEvent(&e);
}
void push_key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = g_window_id;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
}
void push_click(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = g_window_id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// Lays the box out at fixed places and, on its first pass, acts as the user.
int paint(void*, PlatEditView* v) {
    const int32_t field[4] = {10, 10, 200, 20}, ok[4] = {10, 40, 60, 20}, cancel[4] = {80, 40, 60, 20};
    std::memcpy(v->field_rect, field, sizeof field);
    std::memcpy(v->ok_rect, ok, sizeof ok);
    std::memcpy(v->cancel_rect, cancel, sizeof cancel);
    if (++g_paints == 1) {
        if (g_script == 0) {
            push_text("a\xE3\x81\x82");  // a, then a two-byte character
            push_key(SDLK_LEFT);
            push_text("b");
            push_key(SDLK_END);
            push_key(SDLK_BACKSPACE);
            push_text("c");
            push_key(SDLK_RETURN);
        } else {
            push_text("x");
            push_click(100, 50);
        }
    }
    return 0;
}

void run_box(void* ctx, void* out) {
    const BoxRun& run = *static_cast<BoxRun*>(ctx);
    Result& r = *static_cast<Result*>(out);
    PlatWindowDesc desc{};
    desc.title = "box";
    desc.width = 240;
    desc.height = 80;
    XvfbWindow w;
    if (!w.open(run.display, desc)) return;
    w.api->set_visible(w.window, 1);
    for (uint32_t id = 1; id < 64 && !g_window_id; ++id)
        if (SDL_GetWindowFromID(id)) g_window_id = id;
    g_script = run.script;
    const PlatEditBox box{"c", nullptr, "", 16, 0, 1, "OK", "Cancel", paint, nullptr, {}};
    std::string text = "unchanged";
    r.answer = g_plat_ui_sdl.edit_box(&box, &text);
    r.paints = g_paints;
    std::snprintf(r.text, sizeof r.text, "%s", text.c_str());
}

}  // namespace

TEST(PlatEditBoxLoop, TypesAndAnswersUnderXvfb) {
    Xvfb x;
    if (!x.start(320, 200)) GTEST_SKIP() << "no Xvfb";
    struct Case {
        int script;
        int answer;
        const char* text;
    };
    for (const Case& c : {Case{0, PLAT_EDIT_OK, "abc"}, Case{1, PLAT_EDIT_CANCELLED, "unchanged"}}) {
        SCOPED_TRACE(c.script);
        BoxRun run{x.display.c_str(), c.script};
        Result r;
        ASSERT_TRUE(run_in_child(run_box, &run, &r, sizeof r));
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_STREQ(r.text, c.text);
        EXPECT_GE(r.paints, 1);
    }
}
