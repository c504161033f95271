// The texture renderer on the CPU drawing device, beside its peers in one run:
// - a 1280x720 device frame of nine 512x256 texture layers at zoom 0.9, each
//   cross-faded with a second image, read back into the capture layer, beside the
//   software compositor drawing nine such layers unzoomed (4 workers) (goal <= 1.5);
// - one 512x256 layer rotated 30 degrees with linear sampling, beside pixman's
//   bilinear affine OVER of the same pixels (goal <= 2).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/app_wiring.h"
#include "bench/bench_report.h"
#include "core/cfg.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/blend.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/job.h"
#include "graphics/kern.h"

namespace {

constexpr int32_t kW = 1280, kH = 720, kLW = 512, kLH = 256;

ObjAttr* attr(ObjNode* n) { return static_cast<ObjAttr*>(n->payload); }

ObjNode* layer(const std::string& path, int64_t prio, int64_t x, int64_t y, uint32_t seed) {
    ObjNode* n = tree_create(g_layer_root, ("W0/" + path).c_str(), prio, 0);
    ObjAttr* a = tree_attach_attr(n);
    a->x = x, a->y = y, a->x100 = x * 100, a->y100 = y * 100;
    a->width = a->alloc_width = kLW;
    a->height = a->alloc_height = kLH;
    a->base_pixels = a->pixels = img_alloc_pixels(nullptr, kLW, kLH, nullptr);
    a->has_alpha = 1;
    uint32_t s = seed * 2654435761u + 7;
    for (size_t i = 0; i < size_t(kLW) * kLH; ++i) {
        s = s * 1103515245u + 12345u;
        const uint32_t v = (s ^ (s >> 13)) | 0x80000000u;
        std::memcpy(a->base_pixels + i * 4, &v, 4);
    }
    return n;
}

ObjNode* g_rotated;

// The world, made once: window 0 of 1280 x 720 showing "W0", the device started, nine
// texture layers with their second images, nine plain layers, the capture layer.
void world() {
    static bool made = false;
    if (made) return;
    made = true;
    kern_select();
    blend_tables_init();
    app_wire_layer_payloads();
    g_tree_canvas_w = kW;
    g_tree_canvas_h = kH;
    tree_make_roots();
    wnd_make_records();
    WindowRec* w0 = g_windows[0];
    w0->shown = 1;
    w0->width = kW;
    w0->height = kH;
    w0->root_node = tree_find(g_layer_root, "W0", 1);
    comp_canvas_alloc(w0, kW, kH);
    g_comp_hooks.invalidate = [](WindowRec*) {};
    g_worker_cap = 4;
    app_start_workers();
    g_gpu_draw = 1;
    d3d_init();
    for (int i = 0; i < 9; ++i) {
        const int64_t x = (i % 3) * 400, y = (i / 3) * 232;
        ObjAttr* t = attr(layer("t" + std::to_string(i), 10 + i, x, y, uint32_t(i)));
        t->kind = 1;
        t->zoom_x = t->zoom_y = 9000;
        d3d_tex_update(t, 0, 512, 256);
        ObjAttr* s = attr(layer("s" + std::to_string(i), 1, x, y, uint32_t(i + 20)));
        s->kind = 1;
        s->visible = 0;
        d3d_tex_update(s, 0, 512, 256);
        std::snprintf(t->second_path, ATTR_PATH_BUF, "s%d", i);
        t->fade = 96;
        layer("p" + std::to_string(i), 30 + i, x, y, uint32_t(i));  // the compositor's own
    }
    ObjNode* cap = tree_create(g_layer_root, "W0/cap", 100, 0);
    ObjAttr* c = tree_attach_attr(cap);
    c->width = c->alloc_width = kW;
    c->height = c->alloc_height = kH;
    c->base_pixels = c->pixels = img_alloc_pixels(nullptr, kW, kH, nullptr);
    c->visible = 0;  // shown by nothing here: the read-back is what is measured
    g_capture_layer = cap;
    ObjAttr* r = attr(layer("rot", 0, 384, 232, 99));
    r->kind = 1;
    r->visible = 0;
    d3d_tex_update(r, 0, 512, 256);
    r->origin_x = 640 * 100, r->origin_y = 360 * 100;
    r->rot[2] = 3000;
    g_rotated = tree_find(g_layer_root, "W0/rot", 0);
}

void BM_DeviceFrame(benchmark::State& state) {
    world();
    for (auto _ : state) {
        d3d_render_frame();
        benchmark::ClobberMemory();
    }
}

void BM_CompositorFrame(benchmark::State& state) {
    world();
    WindowRec* w0 = g_windows[0];
    ObjAttr* root = attr(w0->root_node);
    const uint8_t draw = g_gpu_draw;
    g_gpu_draw = 0;  // the compositor alone
    for (auto _ : state) {
        attr_mark_whole_frame(root);
        root->dirty = 1;
        comp_window(w0);
        benchmark::ClobberMemory();
    }
    g_gpu_draw = draw;
}

void BM_DeviceRotated(benchmark::State& state) {
    world();
    g_mag_filter = g_min_filter = 1;
    D3dDevice* dev = g_d3d_device.get();
    ObjAttr* a = attr(g_rotated);
    for (auto _ : state) {
        plat_d3d_set_render_target(dev, 0, g_d3d_backbuffer.get());
        plat_d3d_begin_scene(dev);
        for (uint32_t s = 0; s < 2; ++s) {
            plat_d3d_set_sampler_state(dev, s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            plat_d3d_set_sampler_state(dev, s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        }
        d3d_draw_layer(a, nullptr, nullptr, 1, 0);
        plat_d3d_end_scene(dev);
        benchmark::ClobberMemory();
    }
}

void BM_PixmanRotated(benchmark::State& state) {
    world();
    ObjAttr* a = attr(g_rotated);
    std::vector<uint32_t> dst(size_t(kW) * kH, 0xFF204060u);
    // pixman wants premultiplied pixels: the same bytes, read as such.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kLW, kLH, reinterpret_cast<uint32_t*>(a->pixels), kLW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst.data(), kW * 4);
    // Destination to source: about the frame's (640, 360), rotated back by 30 degrees.
    pixman_transform_t t;
    const double c = std::cos(M_PI / 6), sn = std::sin(M_PI / 6);
    pixman_transform_init_identity(&t);
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-640), pixman_double_to_fixed(-360));
    pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(c), pixman_double_to_fixed(-sn));
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(640 - 384), pixman_double_to_fixed(360 - 232));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}

BENCHMARK(BM_DeviceFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositorFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceRotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanRotated)->Unit(benchmark::kMillisecond);

// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    auto ratio = [&](const char* ours, const char* theirs, const char* what, double goal) {
        if (!times.count(ours) || !times.count(theirs) || times[theirs] <= 0) return;
        std::printf("%-44s %.2f  (goal <= %.1f)\n", what, times[ours] / times[theirs], goal);
    };
    ratio("BM_DeviceFrame", "BM_CompositorFrame", "device frame / compositor frame", 1.5);
    ratio("BM_DeviceRotated", "BM_PixmanRotated", "rotated layer / pixman bilinear OVER", 2.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=5";
    static char mix[] = "--benchmark_enable_random_interleaving=true";
    static char agg[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) args.insert(args.end(), {reps, mix, agg});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter(bench_wall_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_quit.store(1);
    app_stop_workers();
    return 0;
}
