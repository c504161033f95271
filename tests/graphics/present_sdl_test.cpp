// The SDL presentation on a real (headless) window surface: sizes, clipped copies in
// the surface's own format, black fills, and unbound windows.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/present.h"
#include "platform/present_sdl.h"

namespace {

uint32_t read_rgb(SDL_Surface* s, int x, int y) {
    uint32_t v = 0;
    SDL_LockSurface(s);
    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    std::memcpy(&v, p, s->format->BytesPerPixel);
    SDL_UnlockSurface(s);
    uint8_t r, g, b;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // namespace

TEST(PresentSdl, CopiesClipToTheWindowSurface) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* win = SDL_CreateWindow("t", 0, 0, 16, 8, SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr);
    const PlatPresentApi* api = plat_present_sdl();
    int32_t w = 0, h = 0;
    EXPECT_EQ(api->client_size(2, &w, &h), -1);  // nothing bound yet
    plat_present_sdl_bind(2, win);
    ASSERT_EQ(api->client_size(2, &w, &h), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);

    // A 4x3 block of BGRA pixels placed half outside the top-left corner.
    std::vector<uint32_t> block(12);
    for (int i = 0; i < 12; ++i) block[size_t(i)] = 0xFF000000u | uint32_t(0x10 * i) << 16 | uint32_t(i);
    api->fill_black(2, -5, -5, 100, 100);
    api->blit(2, -2, -1, reinterpret_cast<const uint8_t*>(block.data()), 4, 3, 16);
    api->blit(2, 15, 7, reinterpret_cast<const uint8_t*>(block.data()), 4, 3, 16);
    api->show(2);
    SDL_Surface* s = SDL_GetWindowSurface(win);
    EXPECT_EQ(read_rgb(s, 0, 0), block[1 * 4 + 2] & 0xFFFFFF);
    EXPECT_EQ(read_rgb(s, 1, 1), block[2 * 4 + 3] & 0xFFFFFF);
    EXPECT_EQ(read_rgb(s, 2, 0), 0u);
    EXPECT_EQ(read_rgb(s, 15, 7), block[0] & 0xFFFFFF);

    plat_present_sdl_bind(2, nullptr);
    api->blit(2, 0, 0, reinterpret_cast<const uint8_t*>(block.data()), 4, 3, 16);  // unbound: nothing
    SDL_DestroyWindow(win);
}

// Without a screen (the dummy driver) no picture ever reaches one, exposed or not: the
// answer is "never to be known", so nothing that waits for a window's first picture
// (a movie's clock) waits in a headless run.
TEST(PresentSdl, AHeadlessWindowIsNeverWaitedFor) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* win = SDL_CreateWindow("t", 0, 0, 16, 8, 0);
    ASSERT_NE(win, nullptr);
    plat_present_sdl_bind(2, win);
    plat_present_sdl_exposed(2);
    plat_present_sdl()->fill_black(2, 0, 0, 16, 8);
    plat_present_sdl()->show(2);
    EXPECT_EQ(plat_present_sdl_on_screen(2), -1);
    plat_present_sdl_bind(2, nullptr);
    SDL_DestroyWindow(win);
}
