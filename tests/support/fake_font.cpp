/*
 * Stands in for the engine's font backend with four functions that share one static state. Opens,
 * closes and draws are counted there, and a draw goes to the test's painter when one is set, else
 * to a plain block. Installing clears the state, so faces and painter are set after it.
 */
#include "tests/support/fake_font.h"

#include "imaging/font.h"

namespace {

struct FakeHandle {
    int32_t height;
};

FakeFontState g_state;

void fake_list(PlatFontFaceFn each, void* ctx) {
    for (const FakeFace& f : g_state.faces) each(PlatFontFace{f.name.c_str(), f.non_japanese, f.pitch}, ctx);
}

void* fake_open(const char* name, int32_t height, uint8_t bold) {
    ++g_state.opens;
    g_state.last_name = name ? name : "";
    g_state.last_height = height;
    g_state.last_bold = bold;
    // Counted and recorded above even when the open is made to fail, so opens can exceed closes.
    if (g_state.fail_open) return nullptr;
    return new FakeHandle{height};
}

void fake_close(void* font) {
    ++g_state.closes;
    delete static_cast<FakeHandle*>(font);
}

void fake_draw(void* font, const char* text, int32_t len, uint8_t* cell, int32_t n) {
    ++g_state.draws;
    const int32_t h = static_cast<FakeHandle*>(font)->height;
    if (g_state.paint) {
        g_state.paint(cell, n, text, len, h);
        return;
    }
    fake_font_ink_rect(cell, n, 0, 0, len == 2 ? h : h / 2, h);
}

const FontBackend kFake = {fake_list, fake_open, fake_close, fake_draw};

}  // namespace

FakeFontState& fake_font() { return g_state; }

// Slots hold fonts of whichever backend made them: close them before switching.
void fake_font_install() {
    app_free_text_surfaces();
    // Cleared after the slots are freed, so closes made by that step do not show in the new
    // counters.
    g_state = FakeFontState{};
    g_font_backend = &kFake;
}

void fake_font_remove() {
    app_free_text_surfaces();
    g_font_backend = &plat_font_backend_real();
}

void fake_font_ink(uint8_t* cell, int32_t n, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= n || y >= n) return;
    // Rows are n / 8 bytes, leftmost pixel in the top bit: with n = 16, (10, 2) is byte 2 * 2 + 1
    // = 5, mask 0x20.
    cell[size_t(y) * size_t(n / 8) + size_t(x >> 3)] &= uint8_t(~(0x80u >> (x & 7)));
}

void fake_font_ink_rect(uint8_t* cell, int32_t n, int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int32_t yy = y; yy < y + h; ++yy)
        for (int32_t xx = x; xx < x + w; ++xx) fake_font_ink(cell, n, xx, yy);
}
