// Named mutexes as flock() locks on files in the user's runtime folder. The kernel drops
// a lock when its holder dies, so a crashed copy never blocks the next start; a lock let
// go of removes its file. A forked child (the desktop's message box runs in one) closes
// every lock descriptor it inherited, so it never keeps a lock past its parent, and it
// never removes its parent's lock files.
#pragma once
#include <string>
#include <string_view>

// The folder holding the lock files: $XDG_RUNTIME_DIR, else the user's own folder
// kavrin-UID in $TMPDIR or /tmp (made with mode 0700; refused when it is not the user's
// alone).
// Tests point it elsewhere; "" restores the default.
void plat_lock_set_folder(const std::string& folder);
// Takes the lock called `name` (any bytes): 0 taken (*handle holds it), 1 someone else
// (this process or another) holds it, -1 the lock file could not be made (plat_lock_error
// says why).
int plat_lock_take(std::string_view name, int* handle);
// The same, waiting up to wait_ms for a holder to let go: 1 only when it is still held
// then. While it waits the process keeps the lock file open.
int plat_lock_take_waiting(std::string_view name, int wait_ms, int* handle);
// How long a start waits for another program's start-up to let go of its lock:
// KAVRIN_STARTUP_WAIT_MS when set (tests shorten it), else 5000 ms.
int plat_lock_startup_wait_ms();
// Drops a lock taken by plat_lock_take; a negative handle does nothing.
void plat_lock_drop(int handle);
// The last failure of plat_lock_take: the file or folder and the system's reason (UTF-8).
std::string plat_lock_error();
// Lock descriptors made elsewhere in the platform (the compiler link's): a forked
// child closes them too. `fd` is registered until forgotten.
void plat_lock_close_in_children(int fd);
void plat_lock_forget_in_children(int fd);
