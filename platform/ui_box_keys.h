// The access keys of the desktop's message box ("はい(Y)": Y), which the box itself
// does not answer: a watcher in the box's process presses the button whose key the
// player types while the box has the keyboard focus.
#pragma once
#include <cstdint>

struct PlatBoxKeys;

struct PlatBoxKey {
    int32_t key;     // an upper-case ASCII letter or a digit, as plat_caption_key gives it
    int32_t answer;  // the button's id
};

// Starts watching before the box titled `title` (UTF-8) is shown, so that no window it
// makes is missed; null when there is nothing to watch (no key, no display).
PlatBoxKeys* plat_box_keys_start(const char* title, const PlatBoxKey* keys, int count);
// Stops the watcher once the box is gone; the answer of the key that closed it, or -1
// when no key did.
int plat_box_keys_stop(PlatBoxKeys* watch);
