// The desktop's message box, shown by this program started anew as the box process: the
// request it is handed on its standard input, and the game's wait for its answer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The first argument of the box process; the second is the id of the game that started it.
inline constexpr const char* PLAT_BOX_MODE = "--kavrin-message-box";

struct PlatBoxButton {
    int32_t id = 0;      // what pressing it answers
    uint32_t flags = 0;  // SDL's button flags: the button of Enter, of Escape
    int32_t key = 0;     // its access key as plat_caption_key gives it, 0 none
    std::string label;   // UTF-8, as shown
};

struct PlatBoxRequest {
    uint32_t flags = 0;          // SDL's box flags: the icon, the buttons' order
    std::string title, text;     // UTF-8
    std::vector<PlatBoxButton> buttons;  // 1 to 3
};

// The request as the box process reads it, and back; false for bytes that are not a whole
// request (cut short, a field out of range, anything after its end).
std::string plat_box_encode(const PlatBoxRequest& request);
bool plat_box_decode(std::string_view bytes, PlatBoxRequest* out);

enum : int {
    PLAT_BOX_NOT_SHOWN = -1,  // no desktop box could be shown (or the box process failed)
    PLAT_BOX_CLOSED = -2,     // closed without a button (the window manager's close)
    PLAT_BOX_ENDED = -3,      // the system asked the program to end, before or while it was up
};

// Shows the box in a process of its own and waits for it: the pressed button's id, or one
// of the answers above. The box process and whatever it starts end with the game however
// the game ends. A box asked for on the main thread keeps the window messages that come
// meanwhile for after it, as the engine-drawn box does; the system's request to end comes
// to it either way.
int plat_box_show_apart(const PlatBoxRequest& request);
