// What the window files share among themselves.
#pragma once
#include <cstdint>

struct WindowRec;

// Destroys the record's window and clears its handle, activity and shown state (main thread).
int64_t wnd_destroy_on_main(void* record);
// The dropped-file list from a drop (the window procedure's WM_DROPFILES).
void wnd_drop_take(int64_t drop);

