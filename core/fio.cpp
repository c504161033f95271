// The file reader thread: one whole loose file or pack entry per request, handed over
// through three events (request, accepted, done).
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/err.h"
#include "core/frame.h"
#include "core/quit.h"
#include "core/res.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

enum { FIO_READ_DISK = 1, FIO_READ_PACK = 2 };

char g_fio_name[RES_NAME_CAP];
ResFile* g_fio_target;
int g_fio_command;
Event* g_fio_request;
Event* g_fio_accepted;
Event* g_fio_done;
// Written by the reader before it signals done.
std::atomic<int> g_fio_result{0};
// True from the start until the reader has ended; a post after that fails at once.
std::atomic<bool> g_fio_running{false};
std::atomic<bool> g_fio_stop{false};
PlatThread* g_fio_thread;
// One poster at a time even before the engine locks exist (callers hold lock 1 as well).
std::mutex g_fio_post_mutex;

void fio_thread(void*) {
    for (;;) {
        g_fio_waiting.store(1);
        event_wait(g_fio_request, PLAT_INFINITE);
        g_fio_waiting.store(0);
        event_reset(g_fio_done);
        event_set(g_fio_accepted);
        if (g_quit.load() || g_fio_stop.load()) break;
        int r = -3;
        if (g_fio_command == FIO_READ_DISK)
            r = fio_read_disk(g_fio_name);
        else if (g_fio_command == FIO_READ_PACK)
            r = g_res_sources.read_pack_entry(g_fio_name, g_fio_target);
        g_fio_result.store(r);
        event_set(g_fio_done);
    }
    // Ending: the poster of this request (if any) gets a failure, not the last result;
    // both events stay signalled, so a poster that checked just before still wakes.
    g_fio_result.store(-3);
    g_fio_running.store(false);
    g_fio_waiting.store(1);
    event_set(g_fio_accepted);
    event_set(g_fio_done);
}

int post(int command, ResFile* rec, const char* name) {
    std::lock_guard<std::mutex> g(g_fio_post_mutex);
    rec->data = nullptr;
    rec->size = 0;
    // After quit, or once the reader has ended, nothing would answer: fail at once.
    if (!g_fio_running.load() || g_quit.load()) return -3;
    const size_t n = std::strlen(name);
    if (n >= RES_NAME_CAP) return -3;
    std::memcpy(g_fio_name, name, n + 1);
    g_fio_target = rec;
    g_fio_command = command;
    event_set(g_fio_request);
    event_wait(g_fio_accepted, PLAT_INFINITE);
    event_wait(g_fio_done, PLAT_INFINITE);
    return g_fio_result.load();
}

void destroy_events() {
    event_destroy(g_fio_request);
    event_destroy(g_fio_accepted);
    event_destroy(g_fio_done);
    g_fio_request = g_fio_accepted = g_fio_done = nullptr;
}

}  // namespace

int app_start_file_thread() {
    if (g_fio_thread) return 0;
    g_fio_request = event_create(false, false);
    g_fio_accepted = event_create(false, false);
    g_fio_done = event_create(false, true);
    if (!g_fio_request || !g_fio_accepted || !g_fio_done) {
        destroy_events();
        return -1;
    }
    g_fio_stop.store(false);
    g_fio_running.store(true);
    g_fio_thread = new PlatThread;
    if (plat_thread_start(g_fio_thread, fio_thread, nullptr) != 0) {
        g_fio_running.store(false);
        delete g_fio_thread;
        g_fio_thread = nullptr;
        destroy_events();
        return -1;
    }
    return 0;
}

void app_stop_file_thread() {
    if (!g_fio_thread) return;
    // Let a caller inside the hand-off finish first: a second request arriving before it
    // has taken its "done" would reset that event and hand it the ending's result.
    std::lock_guard<std::mutex> g(g_fio_post_mutex);
    g_fio_stop.store(true);
    event_set(g_fio_request);
    plat_thread_join(g_fio_thread);
    delete g_fio_thread;
    g_fio_thread = nullptr;
    destroy_events();
}

int res_read_disk(ResFile* rec, const char* name) { return post(FIO_READ_DISK, rec, name); }
int res_read_pack(ResFile* rec, const char* name) { return post(FIO_READ_PACK, rec, name); }

int fio_read_disk(const char* name) {
    ResFile* rec = g_fio_target;
    if (!rec) return -3;
    rec->data = nullptr;
    rec->size = 0;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    switch (plat_file_read_all(plat_map_path(name), UINT32_MAX, &data, &size)) {
        case PLAT_READ_OK:
            rec->data = data;
            rec->size = size;
            return 0;
        case PLAT_READ_MISSING: err_msgbox("", "%s ファイルを読み込めませんでした。", name); break;
        case PLAT_READ_NO_MEMORY: err_msgbox("", "メモリ不足のためファイルを読み込めませんでした。"); break;
        case PLAT_READ_FAILED: err_msgbox("", "%s read Error.", name); break;
    }
    return -3;
}
