// Named mutexes as flock() locks on files in the runtime folder. The kernel drops a
// lock when its holder dies, so a crashed copy never blocks the next start.
#pragma once
#include <string>
#include <string_view>

// The folder holding the lock files: $XDG_RUNTIME_DIR, else /tmp. Tests point it elsewhere.
void plat_lock_set_folder(const std::string& folder);
// Takes the lock called `name` (any bytes): 0 taken (*handle holds it), 1 someone else
// (this process or another) holds it, -1 the lock file could not be made.
int plat_lock_take(std::string_view name, int* handle);
// Drops a lock taken by plat_lock_take; a negative handle does nothing.
void plat_lock_drop(int handle);
