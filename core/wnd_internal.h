// What the window files share among themselves.
#pragma once
#include <cstdint>

struct WindowRec;

// Destroys the record's window and clears its handle, activity and shown state (main thread).
int64_t wnd_destroy_on_main(void* record);
// The dropped-file list from a drop (the window procedure's WM_DROPFILES).
void wnd_drop_take(int64_t drop);

// The scripts' pause (the script system keeps it).
void wnd_scripts_pause();
void wnd_scripts_resume();  // only when paused
void wnd_scripts_update_pause();
bool wnd_scripts_paused();
