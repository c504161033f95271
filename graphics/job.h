// The job worker pool: a fixed set of threads and one job record per thread. A poster
// fills up to one record per worker, wakes the workers with one signal and takes part
// itself; each record is run once, by whichever thread takes it first, and the post
// returns when all are done; there is no queue. Every post goes through job_post, which
// holds the post lock from publishing to the last job's end, so posters on different
// threads (frame step, presentation, decoder thread) never overlap.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/sys.h"  // the worker count and its limit
#include "graphics/attr.h"

enum JobCode : uint32_t {
    JOB_NONE = 0,
    JOB_SCALE_NEAREST = 11,
    JOB_SCALE_LINEAR = 21,
    JOB_SCALE_BAND = 41,
    JOB_BLEND_PLAIN = 101,
    JOB_BLEND_MASK = 102,
    JOB_BLEND_ALPHA = 103,
    JOB_BLEND_MASK_ALPHA = 104,
    JOB_KCG_RAW = 1000,
    JOB_KCG_ZLIB = 1001,
    JOB_KCG_SNAPPY = 1002,
    JOB_KCG_WEBP = 1003,
};

// One post's records: up to a few bands per worker, so that a worker the system runs
// late holds up only a small part of a layer, or bands small enough to stay in a cache.
constexpr int JOB_MAX_JOBS = 32;

// One layer of a gathered blend job: its visible part and how it is drawn (101 or 103).
struct JobBlendOp {
    uint32_t code;
    ObjAttr* src;
    int32_t src_x, src_y, dst_x, dst_y, width, height;
};

// Blend jobs 101-104: rows first_row..end_row-1 of the visible part.
struct JobBlend {
    int32_t first_row, end_row;
    int32_t width;         // visible part, pixels
    int32_t src_x, src_y;  // inside the source image
    int32_t dst_x, dst_y;  // inside the destination image
    ObjAttr* dst;
    ObjAttr* src;
    ObjAttr* mask;              // jobs 102, 104
    const PixelBuf* mask_pixels;  // the mask's pixels at posting time
    // Destination rows clear_top..clear_end-1, columns clear_left..clear_right-1, set to
    // 0 before this band blends: the part of a recomposed region that no opaque layer
    // hides. The band's blend rows lie inside its clear rows, so each row is cleared
    // and drawn by one thread. Empty when clear_top >= clear_end.
    int32_t clear_top, clear_end, clear_left, clear_right;
    // A gathered job (101 only): draws ops[0..op_count-1] in order over destination rows
    // band_top..band_end-1; the fields above then describe ops[0]'s part of the band.
    const JobBlendOp* ops;
    int32_t op_count;
    int32_t band_top, band_end;
};

// Scaling jobs 11 and 21 (the scalers' tables belong to the poster's call).
struct JobScale {
    int32_t first_row, end_row;
    int32_t first_col, end_col;
    int32_t src_w, src_h;        // pixels
    int64_t dst_w, dst_h;        // job 11: pixels; job 21: 1/100 pixel
    uint8_t* dst;
    const uint8_t* src;
    const int32_t* row_table;     // per destination row: whole source row
    const int32_t* col_table;     // per destination column: whole source column
    const uint16_t* row_weights;  // job 21: vertical weight per destination row
    const uint16_t* col_weights;  // job 21: sharpened horizontal weight per column
};

struct JobRec {
    int32_t index;  // the worker's number, set once at start
    uint32_t code;
    JobBlend blend;
    JobScale scale;
    // Jobs owned by other modules (resize bands, image parts) carry their own record.
    void* ctx;
};

using JobFn = void (*)(JobRec* job);

extern JobRec g_jobs[JOB_MAX_JOBS];
// Workers waiting in their start wait: a count, each worker adds and removes itself.
extern std::atomic<int32_t> g_workers_waiting;

// Start-up: the threads for g_worker_count workers (chosen here from g_worker_cap
// and the processor count). 0, or -1 after a message box.
int app_start_workers();
// Shutdown: raises g_quit and the pool's stop flag, wakes and joins every worker.
// Posts made afterwards run on the calling thread.
void app_stop_workers();
// True while the pool's threads run.
bool job_pool_running();
// Every started worker waits for a job.
bool job_workers_all_idle();

// Runs jobs[0..count-1] (count at most JOB_MAX_JOBS) on the workers and the calling
// thread, and returns when all are done. Each record's code and parameters are copied
// into g_jobs[i], whose index i is kept; the routine sees that record whichever thread
// runs it. Without a running pool the jobs run here, in order.
void job_post(const JobRec* jobs, int count);

// Routine table: the pool runs the routine registered for a code; a code without one
// only signals done. Modules that own a job (image parts, resize bands) register theirs.
void job_register(uint32_t code, JobFn fn);
JobFn job_routine(uint32_t code);

// How many bands a post over `rows` rows makes: one per worker, and up to four per
// worker when each still has 32 rows or more.
inline int job_band_count(int64_t rows) {
    const int n = g_worker_count < 1 ? 1 : g_worker_count;
    if (n == 1) return 1;
    int64_t k = rows / (int64_t(n) * 32);
    if (k < 1) k = 1;
    if (k > 4) k = 4;
    return n * int(k);
}

// The band of rows that worker i of n takes out of rows [first, end): integer division.
inline void job_band(int32_t first, int32_t end, int i, int n, int32_t* out_first, int32_t* out_end) {
    const int64_t rows = int64_t(end) - first;
    *out_first = int32_t(first + rows * i / n);
    *out_end = int32_t(first + rows * (i + 1) / n);
}

// The routines the pool knows from the start: the scalers' and the blend jobs'.
void job_scale_nearest(JobRec* job);
void job_scale_linear(JobRec* job);
void job_blend_plain(JobRec* job);
void job_blend_alpha(JobRec* job);
void job_blend_mask(JobRec* job);
void job_blend_mask_alpha(JobRec* job);
