#include "core/locks.h"

PlatLock g_locks[ENGINE_LOCK_COUNT];
std::atomic<uint8_t> g_locks_made{0};

// The mutexes live for the whole process; "making" them only opens them for use,
// so a second call does nothing and deleting never races a late user.
void app_init_locks() { g_locks_made.store(1); }
void app_delete_locks() { g_locks_made.store(0); }
