// The worker pool: start, the post hand-off, the worker loop, shutdown, and the
// routine table.
//
// A post costs the poster a few stores: it fills the records, publishes one ticket
// word (generation, job count, next job) and wakes every sleeping worker at once.
// Workers and the poster take jobs by bumping the ticket's next-job field, so a job is
// run by whichever thread gets to it first and a worker the system has not scheduled
// yet holds nothing up; the poster then waits on the count of unfinished jobs. Both
// sides spin briefly before they sleep, as a compose posts several layers back to back.
#include "graphics/job.h"

#include <cassert>

#include <mutex>
#include <thread>

#include "core/cfg.h"
#include "core/err.h"
#include "core/quit.h"
#include "platform/thread.h"

JobRec g_jobs[JOB_MAX_JOBS];
std::atomic<int32_t> g_workers_waiting{0};

namespace {

PlatThread g_threads[JOB_MAX_WORKERS];
// Posts from the frame step, the presentation and the decoder thread take turns here.
std::mutex g_post_lock;
std::atomic<bool> g_running{false};
// Workers end on this flag, never on g_quit alone: a fatal report raises g_quit in a
// running game and a later report may clear it, and a worker that had left on it
// would leave its share of every later post to the others.
std::atomic<bool> g_stop{false};
int g_started = 0;  // threads started (shutdown joins these)

// The ticket word of the current post: generation in bits 32..63, job count in bits
// 16..23, the next job to take in bits 0..15. A post replaces it whole, and only once
// every job of the one before has finished, so a thread that bumps a stale word gets a
// number past that post's count and takes nothing.
std::atomic<uint64_t> g_ticket{0};
uint32_t g_post_gen = 0;  // the poster's count of posts (under the post lock)
// What sleeping workers wait on: raised by a post that has work for them, and by shutdown.
std::atomic<uint32_t> g_wake{0};
// Jobs of the current post that have not finished.
std::atomic<int32_t> g_left{0};

constexpr uint64_t k_next_mask = 0xFFFF;
// Spin lengths in pause rounds (some tens of nanoseconds each): a worker stays awake a
// few tens of microseconds for the next layer's post, the poster a little less for the
// last job.
constexpr int k_worker_spin = 2048;
constexpr int k_poster_spin = 1024;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until the atomic leaves (differ) or reaches (!differ) `value`, at most `rounds`
// times; true when it did.
template <typename T>
bool spin(const std::atomic<T>& a, T value, bool differ, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        if ((a.load(std::memory_order_acquire) != value) == differ) return true;
        cpu_relax();
    }
    return false;
}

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

// Takes and runs jobs of the current post until none is left to take.
void take_jobs() {
    for (;;) {
        const uint64_t t = g_ticket.fetch_add(1, std::memory_order_acq_rel);
        const uint32_t next = uint32_t(t & k_next_mask), count = uint32_t(t >> 16) & 0xFF;
        if (next >= count) return;
        JobRec* job = &g_jobs[next];
        if (JobFn fn = job_routine(job->code)) fn(job);
        if (g_left.fetch_sub(1, std::memory_order_acq_rel) == 1) g_left.notify_all();
    }
}

void job_worker_thread(void* arg) {
    uint32_t seen = *static_cast<const uint32_t*>(arg);
    for (;;) {
        g_workers_waiting.fetch_add(1);
        if (!spin(g_wake, seen, true, k_worker_spin))
            while (g_wake.load(std::memory_order_acquire) == seen) g_wake.wait(seen, std::memory_order_acquire);
        g_workers_waiting.fetch_sub(1);
        seen = g_wake.load(std::memory_order_acquire);
        if (g_stop.load()) return;
        take_jobs();
    }
}

// Wakes and joins every started worker; the post lock is held by the caller.
void stop_started() {
    g_stop.store(true);
    g_wake.fetch_add(1, std::memory_order_release);
    g_wake.notify_all();
    for (int i = 0; i < g_started; ++i) {
        plat_thread_join(&g_threads[i]);
        g_threads[i].started.store(false);  // a later start may use the slot again
    }
    g_started = 0;
    g_running.store(false);
}

// The record keeps its index; the rest comes from the poster's job.
void copy_job(JobRec* dst, const JobRec& src) {
    JobRec job = src;
    job.index = dst->index;
    *dst = job;
}

uint32_t g_start_wake = 0;  // g_wake when the threads start: their first wait's value

}  // namespace

int app_start_workers() {
    std::lock_guard<std::mutex> g(g_post_lock);
    if (g_running.load()) return 0;
    sys_workers_plan(std::thread::hardware_concurrency());
    g_stop.store(false);
    g_start_wake = g_wake.load();
    for (int i = 0; i < JOB_MAX_JOBS; ++i) g_jobs[i].index = i;
    for (int i = 0; i < g_worker_count; ++i) {
        if (plat_thread_start(&g_threads[i], job_worker_thread, &g_start_wake) != 0) {
            stop_started();
            sys_workers_single();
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
    return !g_running.load() || g_workers_waiting.load() == g_started;
}

void job_post(const JobRec* jobs, int count) {
    if (!jobs || count < 1) return;
    std::lock_guard<std::mutex> g(g_post_lock);
    if (!g_running.load()) {
        for (int i = 0; i < count && i < JOB_MAX_JOBS; ++i) {
            JobRec local = jobs[i];
            local.index = i;
            if (JobFn fn = job_routine(local.code)) fn(&local);
        }
        return;
    }
    if (count > JOB_MAX_JOBS) count = JOB_MAX_JOBS;
    assert(g_worker_count <= JOB_MAX_WORKERS && g_started > 0);
    for (int i = 0; i < count; ++i) copy_job(&g_jobs[i], jobs[i]);
    g_left.store(count, std::memory_order_relaxed);
    ++g_post_gen;
    g_ticket.store(uint64_t(g_post_gen) << 32 | uint64_t(count) << 16, std::memory_order_release);
    // One job is the poster's own, and with one worker the poster is the one drawing
    // thread: the workers sleep on.
    if (count > 1 && g_worker_count > 1) {
        g_wake.fetch_add(1, std::memory_order_release);
        g_wake.notify_all();
    }
    take_jobs();
    if (spin(g_left, 0, false, k_poster_spin)) return;
    for (int32_t left; (left = g_left.load(std::memory_order_acquire)) != 0;) g_left.wait(left, std::memory_order_acquire);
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
