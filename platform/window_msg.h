// The engine's window messages: codes (numbered as the engine has always known them),
// the posted-message queue that any thread may post to, and the main thread's peek
// and get. OS events reach the queue through the window table's pump.
#pragma once
#include <cstdint>

constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ENDSESSION = 0x0016;  // the system asks the program to end
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;

constexpr int64_t WA_INACTIVE = 0;
constexpr int64_t WA_ACTIVE = 1;
constexpr int64_t SC_CLOSE = 0xF060;

// window: game window number 0..3, or -1 for a message to the program itself.
struct PlatMsg {
    int32_t window;
    uint32_t code;
    int64_t wparam;
    int64_t lparam;
};

// Any thread.
void plat_post_message(int32_t window, uint32_t code, int64_t wparam, int64_t lparam);
// Posts the quit message carrying the exit code.
void plat_post_quit(int32_t exit_code);

// Main thread: brings waiting OS events into the queue, then tells whether a message waits.
bool plat_peek_message();
// Takes the oldest message into *out; false when it is the quit message (its exit
// code in out->wparam) or when none waits (out->code is then 0).
bool plat_get_message(PlatMsg* out);
// Forgets every waiting message.
void plat_clear_messages();
