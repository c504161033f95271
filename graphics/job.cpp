// The worker pool: start, the post hand-shake, the worker loop, shutdown, and the
// routine table.
#include "graphics/job.h"

#include <cassert>

#include <mutex>
#include <thread>

#include "core/cfg.h"
#include "core/err.h"
#include "core/quit.h"
#include "platform/sync.h"
#include "platform/thread.h"

JobRec g_jobs[JOB_MAX_WORKERS];
std::atomic<int32_t> g_workers_idle{0};

namespace {

struct Worker {
    PlatThread thread;
    Event* start = nullptr;
    Event* accepted = nullptr;
    Event* done = nullptr;
};

Worker g_workers[JOB_MAX_WORKERS];
// Each worker's own index, handed to its thread: never written while workers run. A
// thread must not learn its index from its JobRec, which a poster may be filling
// before the thread has reached its first wait.
const int32_t k_worker_ids[JOB_MAX_WORKERS] = {0, 1, 2, 3};
// Posts from the frame step, the presentation and the decoder thread take turns here.
std::mutex g_post_lock;
std::atomic<bool> g_running{false};
// Workers end on this flag, never on g_quit alone: a fatal report raises g_quit in a
// running game and a later report may clear it, and a worker that had left on it
// would make the next post wait forever for its acceptance.
std::atomic<bool> g_stop{false};
int g_started = 0;  // threads started (shutdown joins these)

struct RoutineSlot {
    uint32_t code;
    std::atomic<JobFn> fn;
};
RoutineSlot g_routines[] = {
    {JOB_SCALE_NEAREST, job_scale_nearest}, {JOB_SCALE_LINEAR, job_scale_linear},
    {JOB_SCALE_BAND, nullptr},    {JOB_BLEND_PLAIN, job_blend_plain},
    {JOB_BLEND_MASK, job_blend_mask}, {JOB_BLEND_ALPHA, job_blend_alpha},
    {JOB_BLEND_MASK_ALPHA, job_blend_mask_alpha}, {JOB_KCG_RAW, nullptr},
    {JOB_KCG_ZLIB, nullptr},      {JOB_KCG_SNAPPY, nullptr},
    {JOB_KCG_WEBP, nullptr},
};

void worker_main(void* arg) {
    const int32_t index = *static_cast<const int32_t*>(arg);
    JobRec* job = &g_jobs[index];
    Worker& w = g_workers[index];
    for (;;) {
        g_workers_idle.fetch_add(1);
        event_wait(w.start, PLAT_INFINITE);
        g_workers_idle.fetch_sub(1);
        event_reset(w.done);
        event_set(w.accepted);
        if (g_stop.load()) {
            event_set(w.done);
            return;
        }
        if (JobFn fn = job_routine(job->code)) fn(job);
        event_set(w.done);
    }
}

void release_events() {
    for (Worker& w : g_workers) {
        event_destroy(w.start);
        event_destroy(w.accepted);
        event_destroy(w.done);
        w.start = w.accepted = w.done = nullptr;
    }
}

// Wakes and joins every started worker; the post lock is held by the caller.
void stop_started() {
    g_stop.store(true);
    for (int i = 0; i < g_started; ++i) event_set(g_workers[i].start);
    for (int i = 0; i < g_started; ++i) {
        plat_thread_join(&g_workers[i].thread);
        g_workers[i].thread.started.store(false);  // a later start may use the slot again
    }
    g_started = 0;
    g_running.store(false);
    release_events();
}

// The record keeps its worker's index; the rest comes from the poster's job.
void copy_job(JobRec* dst, const JobRec& src) {
    JobRec job = src;
    job.index = dst->index;
    *dst = job;
}

}  // namespace

int app_start_workers() {
    std::lock_guard<std::mutex> g(g_post_lock);
    if (g_running.load()) return 0;
    const uint32_t cpus = std::thread::hardware_concurrency();
    g_cpu_count = static_cast<uint8_t>(cpus > 255 ? 255 : (cpus < 1 ? 1 : cpus));
    g_worker_count = sys_choose_worker_count(g_worker_cap, g_cpu_count);
    g_stop.store(false);

    bool events_ok = true;
    for (int i = 0; i < g_worker_count; ++i) {
        Worker& w = g_workers[i];
        w.start = event_create(false, false);
        w.accepted = event_create(false, false);
        w.done = event_create(false, true);
        if (!w.start || !w.accepted || !w.done) events_ok = false;
    }
    if (!events_ok) {
        release_events();
        g_worker_count = 1;
        err_msgbox(nullptr, "[エラー]\n\nイベントが作成できませんでした。");
        return -1;
    }
    for (int i = 0; i < g_worker_count; ++i) {
        g_jobs[i].index = i;
        if (plat_thread_start(&g_workers[i].thread, worker_main, const_cast<int32_t*>(&k_worker_ids[i])) != 0) {
            stop_started();
            g_worker_count = 1;
            err_msgbox(nullptr, "[エラー]\n\nスレッドが起動できませんでした。");
            return -1;
        }
        g_started = i + 1;
    }
    g_running.store(true);
    return 0;
}

void app_stop_workers() {
    g_quit.store(1);
    std::lock_guard<std::mutex> g(g_post_lock);
    if (g_started > 0) stop_started();
}

bool job_pool_running() { return g_running.load(); }

bool job_workers_all_idle() {
    return !g_running.load() || g_workers_idle.load() == g_started;
}

void job_post(const JobRec* jobs, int count) {
    if (!jobs || count < 1) return;
    std::lock_guard<std::mutex> g(g_post_lock);
    if (!g_running.load()) {
        for (int i = 0; i < count && i < JOB_MAX_WORKERS; ++i) {
            JobRec local = jobs[i];
            local.index = i;
            if (JobFn fn = job_routine(local.code)) fn(&local);
        }
        return;
    }
    if (count > g_worker_count) count = g_worker_count;
    // Every worker that counts started: a post never waits on one that does not exist.
    assert(g_worker_count <= JOB_MAX_WORKERS && count <= g_started);
    for (int i = 0; i < count; ++i) {
        copy_job(&g_jobs[i], jobs[i]);
        event_set(g_workers[i].start);
        event_wait(g_workers[i].accepted, PLAT_INFINITE);
    }
    for (int i = 0; i < count; ++i) event_wait(g_workers[i].done, PLAT_INFINITE);
}

void job_register(uint32_t code, JobFn fn) {
    for (RoutineSlot& s : g_routines)
        if (s.code == code) s.fn.store(fn);
}

JobFn job_routine(uint32_t code) {
    for (RoutineSlot& s : g_routines)
        if (s.code == code) return s.fn.load();
    return nullptr;
}
