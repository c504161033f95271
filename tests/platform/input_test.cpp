/*
 * Feeds keys, mouse buttons and joystick pads to the SDL input layer and checks what the engine
 * reads back. Key and button events go into one state shared by the whole process, and the tests
 * read it through the 256-byte table of read_keys. Pads are virtual SDL devices: after one is
 * plugged in or out, the window pump has to run before the slots show it. The last test carries a
 * pad's state on through input_poll and input_update to the values scripts see.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <vector>

#include "core/input.h"
#include "core/window.h"
#include "platform/input.h"
#include "platform/window.h"
#include "platform/window_sdl.h"

namespace {

// The key state outlives a single test, so it is emptied on both sides: nothing held earlier leaks
// in, and nothing leaks out even when an assertion returns early.
struct KeysScope {
    KeysScope() { plat_keys_clear(); }
    ~KeysScope() { plat_keys_clear(); }
};

// Takes a fresh copy of the whole table each time, so it shows the state after the latest event.
// Only the exact value 0x80 counts as down; vk must lie in 0 to 255.
bool down(int vk) {
    uint8_t keys[256];
    plat_input_sdl()->read_keys(keys);
    return keys[vk] == 0x80;
}

TEST(KeyTable, ScancodesMapToVirtualKeys) {
    const struct {
        SDL_Scancode sc;
        // 0 means the scancode has no virtual key, as for mute. A shift, control or alt key gives
        // the code shared by both sides here, 0x10 for left shift; its own code, 0xA0, appears
        // only in the key table.
        uint8_t vk;
    } cases[] = {
        {SDL_SCANCODE_A, 'A'},        {SDL_SCANCODE_Z, 'Z'},         {SDL_SCANCODE_1, '1'},
        {SDL_SCANCODE_0, '0'},        {SDL_SCANCODE_F1, 0x70},       {SDL_SCANCODE_F12, 0x7B},
        {SDL_SCANCODE_F24, 0x87},     {SDL_SCANCODE_KP_1, 0x61},     {SDL_SCANCODE_KP_0, 0x60},
        {SDL_SCANCODE_RETURN, 0x0D},  {SDL_SCANCODE_KP_ENTER, 0x0D}, {SDL_SCANCODE_ESCAPE, 0x1B},
        {SDL_SCANCODE_SPACE, 0x20},   {SDL_SCANCODE_LEFT, 0x25},     {SDL_SCANCODE_DOWN, 0x28},
        {SDL_SCANCODE_LSHIFT, 0x10},  {SDL_SCANCODE_RCTRL, 0x11},    {SDL_SCANCODE_RALT, 0x12},
        {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_INTERNATIONAL1, 0xE2},
        {SDL_SCANCODE_MUTE, 0},       {SDL_SCANCODE_UNKNOWN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(plat_keys_vk_of(c.sc), c.vk) << SDL_GetScancodeName(c.sc);
}

TEST(KeyTable, PairsSetTheirOwnAndTheSharedCode) {
    KeysScope keys;
    plat_keys_on_scancode(SDL_SCANCODE_LSHIFT, 1);
    EXPECT_TRUE(down(0xA0));
    EXPECT_TRUE(down(0x10));
    EXPECT_FALSE(down(0xA1));
    plat_keys_on_scancode(SDL_SCANCODE_RSHIFT, 1);
    // Both shifts are down at this point. Releasing the left one clears 0xA0, but 0x10 has a
    // second holder and may go up only with the last of them.
    plat_keys_on_scancode(SDL_SCANCODE_LSHIFT, 0);
    EXPECT_FALSE(down(0xA0));
    EXPECT_TRUE(down(0x10)) << "the right one still holds shift";
    plat_keys_on_scancode(SDL_SCANCODE_RSHIFT, 0);
    EXPECT_FALSE(down(0x10));

    // Two keys with one code: both Enter keys.
    plat_keys_on_scancode(SDL_SCANCODE_RETURN, 1);
    plat_keys_on_scancode(SDL_SCANCODE_KP_ENTER, 1);
    plat_keys_on_scancode(SDL_SCANCODE_RETURN, 0);
    EXPECT_TRUE(down(0x0D));
    plat_keys_on_scancode(SDL_SCANCODE_KP_ENTER, 0);
    EXPECT_FALSE(down(0x0D));
}

TEST(KeyTable, RepeatsAndStrayReleasesDoNotUnbalanceTheKeys) {
    KeysScope keys;
    plat_keys_on_scancode(SDL_SCANCODE_LCTRL, 0);  // released, never seen pressed
    plat_keys_on_scancode(SDL_SCANCODE_LCTRL, 1);
    plat_keys_on_scancode(SDL_SCANCODE_LCTRL, 1);  // repeat
    plat_keys_on_scancode(SDL_SCANCODE_LCTRL, 0);
    // One release ends the press and its repeat together, for the shared code 0x11 as well as the
    // left key's own 0xA2.
    EXPECT_FALSE(down(0x11));
    EXPECT_FALSE(down(0xA2));
    plat_keys_on_scancode(-5, 1);
    plat_keys_on_scancode(SDL_NUM_SCANCODES + 3, 1);  // out of range: ignored
}

TEST(KeyTable, MouseButtonsButNotTheSideButtons) {
    KeysScope keys;
    const struct {
        int button;
        int vk;  // 0: sets nothing
    } cases[] = {{SDL_BUTTON_LEFT, 1}, {SDL_BUTTON_RIGHT, 2}, {SDL_BUTTON_MIDDLE, 4}, {SDL_BUTTON_X1, 0}, {SDL_BUTTON_X2, 0}};
    for (const auto& c : cases) {
        plat_keys_on_mouse_button(c.button, 1);
        uint8_t state[256];
        plat_input_sdl()->read_keys(state);
        // Looks at codes 0 to 7, not just the expected one, so a side button that set a
        // neighbouring code would show. For a button with vk 0 the first condition makes every
        // entry expect up, entry 0 included.
        for (int vk = 0; vk < 8; ++vk) EXPECT_EQ(state[vk] != 0, c.vk != 0 && vk == c.vk) << "button " << c.button << " vk " << vk;
        // Released before the next row, or this button would still be down when that row expects a
        // single code.
        plat_keys_on_mouse_button(c.button, 0);
    }
}

TEST(KeyTable, ClearingReleasesEverything) {
    KeysScope keys;
    plat_keys_on_scancode(SDL_SCANCODE_B, 1);
    plat_keys_on_mouse_button(SDL_BUTTON_LEFT, 1);
    plat_input_sdl()->clear_keys();
    EXPECT_FALSE(down('B'));
    EXPECT_FALSE(down(1));
    // No release came between the two presses. Had the clear kept a record of B as held, this one
    // would pass for a repeat and be dropped.
    plat_keys_on_scancode(SDL_SCANCODE_B, 1);
    EXPECT_TRUE(down('B')) << "a press after the clear counts again";
}

TEST(SdlJoysticks, AnAxisAtRestReadsExactlyCentre) {
    // The engine's value is the SDL value plus 32767, held at 0 from below: 0 gives 32767, 32767
    // gives 65534, and -32768 would give -1 and so becomes 0.
    const struct {
        int16_t sdl;
        int32_t engine;
    } cases[] = {{0, 32767}, {1, 32768}, {-1, 32766}, {32767, 65534}, {-32767, 0}, {-32768, 0}};
    for (const auto& c : cases) EXPECT_EQ(plat_joy_axis(c.sdl), c.engine) << c.sdl;
}

TEST(SdlJoysticks, NoneHeadless) {
    // Headless there are no pads: every slot is empty; reads are refused, never out of
    // range.
    const PlatInputApi* in = plat_input_sdl();
    const int32_t slots = in->joy_open();
    EXPECT_TRUE(slots == 0 || slots == PLAT_JOY_MAX) << slots;
    PlatJoyState st{};
    // These two indices lie just outside the valid range on either side. They give the same -1 as
    // an empty slot.
    EXPECT_EQ(in->joy_read(-1, &st), -1);
    EXPECT_EQ(in->joy_read(PLAT_JOY_MAX, &st), -1);
    for (int32_t j = 0; j < slots; ++j) EXPECT_EQ(in->joy_read(j, &st), -1) << j;
    plat_input_sdl_close();
}

// A pad made by SDL itself, plugged in and out as a real one would be.
struct VirtualPad {
    SDL_JoystickID id = -1;
    SDL_Joystick* handle = nullptr;
    VirtualPad() {
        // Two axes, four buttons and no hats.
        const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
        EXPECT_GE(device, 0) << SDL_GetError();
        // Device indices shift as pads come and go, while the instance id stays with the pad;
        // unplug() uses it to find the right device again.
        id = SDL_JoystickGetDeviceInstanceID(device);
        handle = SDL_JoystickOpen(device);
        EXPECT_NE(handle, nullptr);
    }
    void button(int b, bool down) { SDL_JoystickSetVirtualButton(handle, b, down ? 1 : 0); }
    void axis(int a, int16_t v) { SDL_JoystickSetVirtualAxis(handle, a, v); }
    // The null handle marks a pad already unplugged, so the destructor can follow an explicit call
    // without detaching anything twice.
    void unplug() {
        if (!handle) return;
        SDL_JoystickClose(handle);
        handle = nullptr;
        for (int d = 0; d < SDL_NumJoysticks(); ++d)
            if (SDL_JoystickGetDeviceInstanceID(d) == id) SDL_JoystickDetachVirtual(d);
    }
    ~VirtualPad() { unplug(); }
};

// The joystick slots on SDL, with the window pump delivering the plug events.
struct JoystickScope {
    JoystickScope() {
        EXPECT_EQ(plat_window_sdl()->video_init(), 0);
        slots = plat_input_sdl()->joy_open();
    }
    ~JoystickScope() { plat_window_sdl()->video_quit(); }
    void pump() { plat_window_sdl()->pump(); }
    int32_t slots = 0;
};

TEST(SdlJoysticks, PadsComeAndGoInFixedSlots) {
    JoystickScope joy;
    ASSERT_EQ(joy.slots, PLAT_JOY_MAX) << "every slot exists before any pad is plugged in";
    const PlatInputApi* in = plat_input_sdl();
    PlatJoyState st{};
    auto a = std::make_unique<VirtualPad>();
    VirtualPad b;
    joy.pump();
    a->button(1, true);
    a->axis(0, -32768);
    b.axis(1, 32767);
    ASSERT_EQ(in->joy_read(0, &st), 0) << "a pad plugged in after the start";
    // The buttons are a bit mask: button 1 is bit 1, hence 2. The axis pushed to -32768 reads 0,
    // and the untouched one reads centre.
    EXPECT_EQ(st.buttons, 2u);
    EXPECT_EQ(st.x, 0);
    EXPECT_EQ(st.y, PLAT_JOY_CENTRE);
    ASSERT_EQ(in->joy_read(1, &st), 0);
    EXPECT_EQ(st.y, 65534);
    EXPECT_EQ(in->joy_read(2, &st), -1);

    a->unplug();
    joy.pump();
    EXPECT_EQ(in->joy_read(0, &st), -1) << "its slot reads as gone";
    EXPECT_EQ(in->joy_read(1, &st), 0) << "the other pad keeps its slot";

    // The new pad is built before the old object is destroyed; that one is already unplugged, so
    // its destructor does nothing. Button 1 was still held when the old pad went, and none of that
    // may show in the reused slot.
    a = std::make_unique<VirtualPad>();  // plugged back: the free slot, as it is now
    joy.pump();
    ASSERT_EQ(in->joy_read(0, &st), 0);
    EXPECT_EQ(st.buttons, 0u);
    EXPECT_EQ(st.x, PLAT_JOY_CENTRE);
}

// The scripts' view through the engine's input update, on the SDL table.
TEST(SdlJoysticks, ScriptsSeeAPadPluggedInLaterAndAnUnpluggedOneKeepsItsKeys) {
    JoystickScope joy;
    input_reset();
    ASSERT_EQ(wnd_make_records(), 0);
    g_joystick_on = 1;
    g_joy_found = static_cast<uint8_t>(input_joy_init());
    ASSERT_EQ(g_joy_found, 1) << "joystick support without any pad plugged in";
    // One call is one step of the engine's input, polling first and then working out the key
    // values. The numbers checked below depend on how many of these steps have run.
    auto update = [] {
        input_poll();
        input_update();
    };
    auto button1 = [] { return g_sysvalue_table[INPUT_JOY_BASE + 4]; };  // slot 0, button 1
    update();
    EXPECT_EQ(g_joy_connected[0], 0);

    auto pad = std::make_unique<VirtualPad>();
    joy.pump();
    pad->button(0, true);
    update();
    EXPECT_EQ(g_joy_connected[0], 1);
    EXPECT_EQ(button1(), 1) << "pressed";

    pad->unplug();
    joy.pump();
    update();
    EXPECT_EQ(g_joy_connected[0], 0) << "the scripts see it gone";
    // The value was 1 at the press and moves on to 2 with this step, because the button's last
    // read state, down, stays in force though the pad is gone.
    EXPECT_EQ(button1(), 2) << "and its keys as last read";

    pad = std::make_unique<VirtualPad>();
    joy.pump();
    update();
    EXPECT_EQ(g_joy_connected[0], 1);
    // The new pad reports the button up, which ends the hold carried over from the old one; the
    // step that finds the release gives -1.
    EXPECT_EQ(button1(), -1) << "plugged back: the button is up again";
    pad.reset();
    input_reset();
    wnd_free_records();
}

}  // namespace
