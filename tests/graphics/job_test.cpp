// The worker pool: worker count, the hand-shake, overlapping posters, idle counting,
// quit handling and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/cfg.h"
#include "core/quit.h"
#include "graphics/job.h"
#include "platform/clock.h"
#include "tests/support/wait.h"

namespace {

struct PoolScope {
    explicit PoolScope(int32_t cap) {
        saved_cap = g_worker_cap;
        g_worker_cap = cap;
        g_quit.store(0);
        EXPECT_EQ(app_start_workers(), 0);
    }
    ~PoolScope() {
        app_stop_workers();
        g_quit.store(0);
        g_worker_cap = saved_cap;
        job_register(JOB_SCALE_BAND, nullptr);
    }
    int32_t saved_cap;
};

// A test job names its part through its context: a pointer into this table.
constexpr int32_t k_part[JOB_MAX_WORKERS] = {0, 1, 2, 3};
static_assert(JOB_MAX_WORKERS == 4);
void* part_tag(int i) { return const_cast<int32_t*>(&k_part[i]); }
int32_t part_of(const JobRec* job) { return *static_cast<const int32_t*>(job->ctx); }

std::atomic<int32_t> g_ran[JOB_MAX_WORKERS];
std::atomic<int32_t> g_seen_index[JOB_MAX_WORKERS];

void record_job(JobRec* job) {
    g_ran[part_of(job)].fetch_add(1);
    g_seen_index[part_of(job)].store(job->index);
}

// Workers count themselves waiting once they are back from a post; a busy machine may run
// them late, so the tests wait for it to happen.
::testing::AssertionResult wait_all_idle() {
    if (wait_until(job_workers_all_idle)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited for every worker to be back waiting; " << g_workers_waiting.load()
                                         << " of " << int(g_worker_count) << " were";
}

}  // namespace

TEST(JobPool, WorkerCountFollowsCapAndProcessors) {
    struct Case {
        int32_t cap;
        uint32_t cpus;
        uint8_t want;
    } cases[] = {{4, 1, 1}, {4, 8, 4}, {1, 8, 1}, {4, 0, 1}, {4, 3, 3}, {4, 255, 4}};
    for (const Case& c : cases) EXPECT_EQ(sys_choose_worker_count(c.cap, c.cpus), c.want) << c.cap << " " << c.cpus;
}

TEST(JobPool, BandsSplitRowsByIntegerDivision) {
    int32_t f, e;
    job_band(0, 5, 0, 2, &f, &e);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(e, 2);
    job_band(0, 5, 1, 2, &f, &e);
    EXPECT_EQ(f, 2);
    EXPECT_EQ(e, 5);
    // Fewer rows than workers: some bands are empty, together they cover every row once.
    int covered = 0;
    for (int i = 0; i < 4; ++i) {
        job_band(3, 5, i, 4, &f, &e);
        covered += e - f;
    }
    EXPECT_EQ(covered, 2);
}

TEST(JobPool, EachWorkerRunsItsOwnRecordAndUnknownCodesOnlySignalDone) {
    PoolScope pool(4);
    ASSERT_TRUE(job_pool_running());
    const int n = g_worker_count;
    job_register(JOB_SCALE_BAND, record_job);
    for (auto& r : g_ran) r.store(0);
    std::vector<JobRec> jobs(n);
    for (int i = 0; i < n; ++i) {
        jobs[i].code = JOB_SCALE_BAND;
        jobs[i].ctx = part_tag(i);
        jobs[i].index = 99;  // never copied over the worker's own index
    }
    job_post(jobs.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(g_ran[i].load(), 1);
        EXPECT_EQ(g_seen_index[i].load(), i);
        EXPECT_EQ(g_jobs[i].index, i);
    }
    // A code without a routine, and a post to fewer workers, both return.
    jobs[0].code = 777;
    job_post(jobs.data(), n);
    jobs[0].code = JOB_SCALE_BAND;
    job_post(jobs.data(), 1);
    EXPECT_EQ(g_ran[0].load(), 2);
    ASSERT_TRUE(wait_all_idle());
    EXPECT_EQ(g_workers_waiting.load(), n);
}

namespace {
std::atomic<int32_t> g_in_flight[2];
std::atomic<int32_t> g_overlaps;

void poster_job(JobRec* job) {
    const int me = part_of(job);
    g_in_flight[me].fetch_add(1);
    // Stays in flight a little while, looking for the other poster's jobs: pure work, so
    // the run's length does not grow with the machine's load (a preemption only widens
    // the window).
    for (int k = 0; k < 4000; ++k)
        if (g_in_flight[1 - me].load() != 0) g_overlaps.fetch_add(1);
    g_in_flight[me].fetch_sub(1);
}
}  // namespace

TEST(JobPool, TwoPostersNeverOverlap) {
    PoolScope pool(4);
    job_register(JOB_SCALE_BAND, poster_job);
    g_overlaps.store(0);
    auto poster = [](int id) {
        JobRec jobs[JOB_MAX_WORKERS] = {};
        for (JobRec& j : jobs) {
            j.code = JOB_SCALE_BAND;
            j.ctx = part_tag(id);
        }
        for (int round = 0; round < 200; ++round) job_post(jobs, g_worker_count);
    };
    std::thread a(poster, 0), b(poster, 1);
    a.join();
    b.join();
    EXPECT_EQ(g_overlaps.load(), 0);
}

TEST(JobPool, AFatalQuitThatIsClearedLeavesThePoolWorking) {
    PoolScope pool(2);
    job_register(JOB_SCALE_BAND, record_job);
    for (auto& r : g_ran) r.store(0);
    JobRec jobs[JOB_MAX_WORKERS] = {};
    for (int i = 0; i < JOB_MAX_WORKERS; ++i) {
        jobs[i].code = JOB_SCALE_BAND;
        jobs[i].ctx = part_tag(i);
    }
    g_quit.store(1);  // a fatal report during a frame
    job_post(jobs, g_worker_count);
    g_quit.store(0);  // a later report that is not fatal
    job_post(jobs, g_worker_count);
    for (int i = 0; i < g_worker_count; ++i) EXPECT_EQ(g_ran[i].load(), 2);
}

TEST(JobPool, ShutdownJoinsIdleWorkersAndLaterPostsRunInline) {
    {
        PoolScope pool(4);
        ASSERT_TRUE(wait_all_idle());
    }
    EXPECT_FALSE(job_pool_running());
    EXPECT_EQ(g_quit.load(), 0);  // the scope put it back
    job_register(JOB_SCALE_BAND, record_job);
    for (auto& r : g_ran) r.store(0);
    JobRec jobs[2] = {};
    jobs[0].code = jobs[1].code = JOB_SCALE_BAND;
    jobs[0].ctx = part_tag(0);
    jobs[1].ctx = part_tag(1);
    job_post(jobs, 2);
    EXPECT_EQ(g_ran[0].load(), 1);
    EXPECT_EQ(g_ran[1].load(), 1);
    EXPECT_EQ(g_seen_index[1].load(), 1);
    job_register(JOB_SCALE_BAND, nullptr);
}

TEST(JobPool, OneWorkerWhenMultiThreadedDrawingIsOff) {
    PoolScope pool(1);
    EXPECT_EQ(g_worker_count, 1);
}

namespace {
// Plain memory, written by whichever thread runs a record and read by the poster after
// the post: the post must order the two (the thread sanitizer build checks it too).
int32_t g_stamp[JOB_MAX_JOBS];
std::atomic<int32_t> g_runs[JOB_MAX_JOBS];
int32_t g_round;
void stamp_job(JobRec* job) {
    g_stamp[job->index] = *static_cast<const int32_t*>(job->ctx);
    g_runs[job->index].fetch_add(1);
}
}  // namespace

// Back-to-back posts of every size, some while the workers still spin after the last one
// and some after they fell asleep: each record runs exactly once per post, and what it
// wrote is there when the post returns. A worker late for one post must not run a
// record of the next one twice or run a stale one.
TEST(JobPool, EveryRecordRunsOnceInBackToBackPostsOfAnySize) {
    for (int32_t cap : {1, 2, 4}) {
        PoolScope pool(cap);
        job_register(JOB_SCALE_BAND, stamp_job);
        JobRec jobs[JOB_MAX_JOBS] = {};
        for (JobRec& j : jobs) {
            j.code = JOB_SCALE_BAND;
            j.ctx = &g_round;
        }
        for (int32_t round = 1; round <= 3000; ++round) {
            const int count = 1 + round % JOB_MAX_JOBS;
            g_round = round;
            for (auto& r : g_runs) r.store(0);
            if (round % 500 == 0) {
                ASSERT_TRUE(wait_all_idle());
            }
            if (round % 1000 == 0) plat_sleep(2);
            job_post(jobs, count);
            for (int i = 0; i < JOB_MAX_JOBS; ++i) {
                ASSERT_EQ(g_runs[i].load(), i < count ? 1 : 0) << "cap " << cap << " round " << round << " job " << i;
                if (i < count) {
                    ASSERT_EQ(g_stamp[i], round) << "cap " << cap << " job " << i;
                }
            }
        }
    }
}

TEST(JobPool, BandCountGrowsWithRowsUpToFourPerWorker) {
    const uint8_t saved = g_worker_count;
    struct Case {
        uint8_t workers;
        int64_t rows;
        int want;
    } cases[] = {{1, 1080, 1}, {2, 5, 2}, {4, 3, 4}, {4, 255, 4}, {4, 256, 8}, {4, 1080, 16}, {3, 100000, 12}};
    for (const Case& c : cases) {
        g_worker_count = c.workers;
        EXPECT_EQ(job_band_count(c.rows), c.want) << int(c.workers) << " workers, " << c.rows << " rows";
    }
    g_worker_count = saved;
}
