// The access keys of the desktop's message box ("はい(Y)": Y), which the box itself
// does not answer: a watcher beside the box process presses the button whose key the
// player types while the box has the keyboard focus.
#pragma once
#include <cstdint>

struct PlatBoxKeys;

struct PlatBoxKey {
    int32_t key;     // an upper-case ASCII letter or a digit, as plat_caption_key gives it
    int32_t answer;  // the button's id
};

// Starts watching before the box is asked for, so that no key the player types into it
// is missed; null when there is nothing to watch (no key, no display, no way to tell the
// box's window). The watcher is a process of its own: the caller keeps its one thread.
PlatBoxKeys* plat_box_keys_start(const PlatBoxKey* keys, int count);
// Called in every child the box process forks after the start (its fork handler, where
// only system calls may be made): the windows that child makes are the box's.
void plat_box_keys_forked();
// Stops the watcher once the box is gone; the answer of the key that closed it, or -1
// when no key did.
int plat_box_keys_stop(PlatBoxKeys* watch);
