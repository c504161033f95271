// A 1920x1080 scene (opaque background, four alpha sprites of 600x900, a half-opaque
// text box of 1600x300 with a 32x32 cursor) composed fully dirty on 1 and on 4 workers, each
// round beside a plain memcpy of the same number of layer bytes on one thread; each compose
// prints its time as a multiple of that copy ("x_memcpy"). The common frame of a visual novel
// follows: only the 1600x300 text box and its cursor change, so the compose should cost
// what that region costs; it prints its time against the fully dirty frame and against
// a memcpy of the bytes the region's layers hold, timed in the same loop. Three figures
// say what bounds the workers: the layer bytes copied on four threads against one, the
// same copy in bands on the worker pool against one thread, and a frame where only the
// cursor changes (four posts of a few rows: the hand-off alone). Also a
// 1280x720 frame presented smooth-scaled to 1920x1080.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/app_wiring.h"
#include "core/cfg.h"
#include "core/quit.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/blend.h"
#include "graphics/comp.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/present.h"
#include "platform/present_mem.h"

namespace {

using Clock = std::chrono::steady_clock;

double g_memcpy_ns = 0;  // one copy of the scene's layer bytes
double g_ratio[2];       // compose time over memcpy time: 1 worker, 4 workers
double g_copy4 = 0;      // four threads' copy of the layer bytes over one thread's
double g_cursor_ms[2];   // a frame where only the cursor changes: 1 worker, 4 workers
double g_box_full[2];    // text-box frame over the fully dirty frame
double g_box_copy[2];    // text-box frame over a memcpy of its dirty layer bytes
uint64_t g_layer_bytes = 0;
ObjNode* g_box = nullptr;     // the text box, 1600x300, half opaque
ObjNode* g_cursor = nullptr;  // the click-wait cursor inside it, with alpha

int slot(int64_t workers) { return workers == 1 ? 0 : 1; }

ObjAttr* attr(ObjNode* n) { return static_cast<ObjAttr*>(n->payload); }

ObjNode* layer(const char* path, int64_t prio, int64_t x, int64_t y, int32_t w, int32_t h, uint8_t alpha) {
    ObjNode* n = tree_create(g_layer_root, path, prio, 0);
    ObjAttr* a = tree_attach_attr(n);
    a->x = x;
    a->y = y;
    a->width = a->alloc_width = w;
    a->height = a->alloc_height = h;
    a->base_pixels = a->pixels = img_alloc_pixels(nullptr, w, h, nullptr);
    a->has_alpha = alpha;
    uint32_t s = uint32_t(prio) * 2654435761u + 7;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        s = s * 1103515245u + 12345u;
        uint32_t v = s ^ (s >> 13);
        if (!alpha) v |= 0xFF000000u;
        std::memcpy(a->base_pixels + i * 4, &v, 4);
    }
    g_layer_bytes += uint64_t(w) * h * 4;
    return n;
}

// The scene, made once; window 0 shows "W0".
ObjNode* scene_root(int32_t w, int32_t h) {
    static bool made = false;
    static ObjNode* bg = nullptr;
    if (made) return bg;
    made = true;
    kern_select();
    blend_tables_init();
    app_wire_graphics();
    g_tree_canvas_w = w;
    g_tree_canvas_h = h;
    tree_make_roots();
    wnd_make_records();
    WindowRec* w0 = g_windows[0];
    w0->shown = 1;
    w0->root_node = tree_find(g_layer_root, "W0", 1);
    comp_canvas_alloc(w0, w, h);
    bg = layer("W0/bg", 0, 0, 0, w, h, 0);
    for (int i = 0; i < 4; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "W0/sp%d", i);
        layer(name, 1 + i, 60 + i * 440, 120, 600, 900, 1);
    }
    g_box = layer("W0/msg", 10, 160, 760, 1600, 300, 0);
    attr(g_box)->opacity = 128;
    g_cursor = layer("W0/cursor", 11, 1700, 1010, 32, 32, 1);
    return bg;
}

void use_workers(int32_t n) {
    app_stop_workers();
    g_quit.store(0);
    g_worker_cap = n;
    app_start_workers();
}

void BM_MemcpyLayerBytes(benchmark::State& state) {
    scene_root(1920, 1080);
    std::vector<uint8_t> from(g_layer_bytes, 1), to(g_layer_bytes);
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        ++n;
    }
    g_memcpy_ns = total / double(n);
    state.SetBytesProcessed(int64_t(g_layer_bytes) * state.iterations());
}

// The same bytes copied in four bands on four threads: how far the memory lets four
// workers go past one thread's copy on this machine (the threads are started each round,
// a few tens of microseconds against milliseconds).
void BM_MemcpyLayerBytesFourThreads(benchmark::State& state) {
    scene_root(1920, 1080);
    std::vector<uint8_t> from(g_layer_bytes, 1), to(g_layer_bytes);
    const size_t quarter = from.size() / 4;
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::thread t[4];
        for (size_t i = 0; i < 4; ++i) {
            const size_t off = i * quarter, len = i == 3 ? from.size() - off : quarter;
            t[i] = std::thread([&, off, len] { std::memcpy(to.data() + off, from.data() + off, len); });
        }
        for (std::thread& th : t) th.join();
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        ++n;
    }
    if (g_memcpy_ns > 0) g_copy4 = (total / double(n)) / g_memcpy_ns;
    state.counters["x_memcpy"] = g_copy4;
    state.SetBytesProcessed(int64_t(g_layer_bytes) * state.iterations());
}

// Each round copies the layer bytes on one thread and then composes the fully dirty
// frame, and the ratio comes from the two medians, so a machine busy with other work
// weighs on both alike.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The same bytes copied in bands on the worker pool (the poster taking part), as the
// compose posts its layers: what the pool and this machine let four workers reach at
// best, measured beside one thread's copy in the same rounds.
struct CopyBand {
    uint8_t* to;
    const uint8_t* from;
    size_t len;
};
void copy_band(JobRec* job) {
    const CopyBand* b = static_cast<const CopyBand*>(job->ctx);
    std::memcpy(b->to, b->from, b->len);
}
double g_pool_copy = 0;  // pool copy over one thread's copy

void BM_MemcpyLayerBytesOnThePool(benchmark::State& state) {
    scene_root(1920, 1080);
    use_workers(4);
    std::vector<uint8_t> from(g_layer_bytes, 1), to(g_layer_bytes), to1(g_layer_bytes);
    const int n = job_band_count(1080);
    CopyBand bands[JOB_MAX_JOBS];
    JobRec jobs[JOB_MAX_JOBS] = {};
    for (int i = 0; i < n; ++i) {
        const size_t a = from.size() * size_t(i) / size_t(n), b = from.size() * size_t(i + 1) / size_t(n);
        bands[i] = CopyBand{to.data() + a, from.data() + a, b - a};
        jobs[i].code = JOB_SCALE_BAND;
        jobs[i].ctx = &bands[i];
    }
    job_register(JOB_SCALE_BAND, copy_band);
    std::vector<double> one, pool;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::memcpy(to1.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        job_post(jobs, n);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        one.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        pool.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    job_register(JOB_SCALE_BAND, nullptr);
    const double o = median(one), p = median(pool);
    state.counters["workers"] = double(g_worker_count);
    if (o > 0) state.counters["x_memcpy"] = g_pool_copy = p / o;
}

void BM_ComposeFullyDirty(benchmark::State& state) {
    ObjNode* bg = scene_root(1920, 1080);
    use_workers(int32_t(state.range(0)));
    WindowRec* w0 = g_windows[0];
    std::vector<uint8_t> from(g_layer_bytes, 1), to(g_layer_bytes);
    std::vector<double> copy, compose;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        comp_mark_dirty(bg);
        comp_window(w0);
        comp_dirty_reset_all();
        auto t2 = Clock::now();
        copy.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        compose.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    const double c = median(copy), f = median(compose);
    state.counters["workers"] = double(g_worker_count);
    state.counters["compose_ms"] = f / 1e6;
    state.counters["memcpy_ms"] = c / 1e6;
    if (c > 0) state.counters["x_memcpy"] = g_ratio[slot(state.range(0))] = f / c;
}

// The bytes of every visible layer inside the region the text box and cursor dirty: what
// the compose has to read for that frame.
uint64_t dirty_layer_bytes() {
    const ObjAttr* b = attr(g_box);
    const int64_t l = b->x, t = b->y, r = b->x + b->width, btm = b->y + b->height;
    uint64_t bytes = 0;
    for (ObjNode* c = tree_find(g_layer_root, "W0", 1)->first_child; c; c = c->next) {
        const ObjAttr* a = attr(c);
        const int64_t x0 = std::max(l, a->x), y0 = std::max(t, a->y);
        const int64_t x1 = std::min(r, a->x + a->width), y1 = std::min(btm, a->y + a->height);
        if (a->visible && x1 > x0 && y1 > y0) bytes += uint64_t(x1 - x0) * uint64_t(y1 - y0) * 4;
    }
    return bytes;
}

// Each round times a fully dirty frame, a text-box frame and the copy of the dirty bytes
// back to back, and the ratios come from the medians, so a machine busy with other work
// moves all three alike.
void BM_ComposeTextBox(benchmark::State& state) {
    ObjNode* bg = scene_root(1920, 1080);
    use_workers(int32_t(state.range(0)));
    WindowRec* w0 = g_windows[0];
    const uint64_t bytes = dirty_layer_bytes();
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    std::vector<double> full, box, copy, cursor;
    for (auto _ : state) {
        auto t0 = Clock::now();
        comp_mark_dirty(bg);
        comp_window(w0);
        comp_dirty_reset_all();
        auto t1 = Clock::now();
        comp_mark_dirty(g_box);
        comp_mark_dirty(g_cursor);
        comp_window(w0);
        comp_dirty_reset_all();
        auto t2 = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        auto t3 = Clock::now();
        comp_mark_dirty(g_cursor);
        comp_window(w0);
        comp_dirty_reset_all();
        auto t4 = Clock::now();
        cursor.push_back(std::chrono::duration<double, std::nano>(t4 - t3).count());
        full.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        box.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        copy.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count());
    }
    const int i = slot(state.range(0));
    const double f = median(full), b = median(box), c = median(copy);
    if (f > 0) g_box_full[i] = b / f;
    if (c > 0) g_box_copy[i] = b / c;
    g_cursor_ms[i] = median(cursor) / 1e6;
    state.counters["workers"] = double(g_worker_count);
    state.counters["dirty_bytes"] = double(bytes);
    state.counters["box_ms"] = b / 1e6;
    state.counters["x_full"] = g_box_full[i];
    state.counters["x_memcpy"] = g_box_copy[i];
}

void BM_PresentSmooth720pTo1080p(benchmark::State& state) {
    scene_root(1920, 1080);
    use_workers(4);
    // A 1280x720 picture on the main window's full-screen road (record number 0).
    static WindowRec rec{};
    static ObjAttr root{};
    static std::vector<uint8_t> px(size_t(1280) * 4 * 721 + 4, 0x5A);
    root.width = 1280;
    root.height = 720;
    root.pixels = px.data();
    root.visible = 1;
    rec.number = 0;
    plat_present_use(plat_present_mem());
    plat_present_mem_setup(0, 1920, 1080, 0);
    g_view.fullscreen = 1;
    g_view.fullscreen_w = 1920;
    g_view.fullscreen_h = 1080;
    g_view.w = 1920;
    g_view.h = 1080;
    g_scale_mode = 1;
    g_smooth_scale = 1;
    for (auto _ : state) {
        root.acc_rect[0] = root.acc_rect[1] = 0;
        root.acc_rect[2] = 1279;
        root.acc_rect[3] = 719;
        present_frame(&rec, &root);
        benchmark::ClobberMemory();
    }
    g_view.fullscreen = 0;
    plat_present_use(nullptr);
    app_stop_workers();
}

}  // namespace

BENCHMARK(BM_MemcpyLayerBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyLayerBytesFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyLayerBytesOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeFullyDirty)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeTextBox)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresentSmooth720pTo1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("compose fully dirty / memcpy of %llu layer bytes: 1 worker %.2f, 4 workers %.2f\n",
                static_cast<unsigned long long>(g_layer_bytes), g_ratio[0], g_ratio[1]);
    std::printf("compose text box + cursor / fully dirty: 1 worker %.3f, 4 workers %.3f\n", g_box_full[0],
                g_box_full[1]);
    std::printf("compose text box + cursor / memcpy of its dirty layer bytes: 1 worker %.2f, 4 workers %.2f\n",
                g_box_copy[0], g_box_copy[1]);
    std::printf("memcpy of the layer bytes on four threads / on one: %.2f\n", g_copy4);
    std::printf("memcpy of the layer bytes in bands on the pool of 4 workers / on one thread: %.2f\n", g_pool_copy);
    if (g_cursor_ms[0] > 0)
        std::printf("compose of the cursor alone (four small posts), 4 workers / 1 worker: %.2f (%.3f ms / %.3f ms)\n",
                    g_cursor_ms[1] / g_cursor_ms[0], g_cursor_ms[1], g_cursor_ms[0]);
    benchmark::Shutdown();
    app_stop_workers();
    return 0;
}
