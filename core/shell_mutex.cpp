// Named mutexes (lock files) that keep one copy of a game running, and the notice a
// second copy shows.
#include "core/err.h"
#include "core/shell.h"
#include "platform/lockfile.h"
#include "platform/text.h"

int g_mutex_slots[MUTEX_SLOT_COUNT] = {-1, -1, -1};

int app_create_named_mutex(int slot, const char* name) {
    if (slot < 0 || slot >= MUTEX_SLOT_COUNT || !name) return -1;
    app_release_mutex(slot);
    int handle = -1;
    int rc = plat_lock_take(name, &handle);
    if (rc != 0) return rc;  // 1: it already existed, the slot stays empty; -1: failed
    g_mutex_slots[slot] = handle;
    return 0;
}

int app_take_startup_mutex() {
    app_release_mutex(0);
    int handle = -1;
    const int rc = plat_lock_take_waiting(APP_STARTUP_MUTEX, plat_lock_startup_wait_ms(), &handle);
    if (rc == 0) g_mutex_slots[0] = handle;
    return rc;
}

void app_release_mutex(int slot) {
    if (slot < 0 || slot >= MUTEX_SLOT_COUNT) return;
    plat_lock_drop(g_mutex_slots[slot]);
    g_mutex_slots[slot] = -1;
}

void app_release_mutexes() {
    for (int i = 0; i < MUTEX_SLOT_COUNT; ++i) app_release_mutex(i);
}

void app_report_mutex_failure() {
    err_msgbox("", "ロックファイルを作成できませんでした。\n\n%s", plat_utf8_to_cp932(plat_lock_error()).c_str());
}

void app_report_startup_busy() {
    err_msgbox("", "ほかのゲームの起動が終わらないため、起動できませんでした。");
}

// Another process's windows cannot be looked up by class here. The callers reach this
// only after a game mutex turned out to be held, which already proves that a copy of
// the game runs, so the notice is always shown.
int app_notify_running_instance(const char*) {
    err_msgbox("", "ソフトウェアが起動中です。");
    return 1;
}
