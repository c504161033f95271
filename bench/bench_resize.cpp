// Resize, rotation and blurs of frame-sized images beside pixman doing the same work:
// bilinear scaling, Lanczos-2 separable convolution, a bilinear rotation, and the blurs
// beside a plain running-sum reference and pixman's separable convolution with our kernel.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "core/cfg.h"
#include "core/quit.h"
#include "core/sys.h"
#include "graphics/attr.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/scale.h"
#include "imaging/blur.h"
#include "imaging/resize.h"
#include "imaging/rotate.h"

namespace {

// Source and result sizes share one ratio, 1920 / 1280 = 1080 / 720 = 1.5, so both axes shrink
// alike.
constexpr int kSW = 1920, kSH = 1080, kDW = 1280, kDH = 720;

// One set serves all the benchmarks here. They read big or frame and overwrite out, so no run
// changes another's input. A 1280 x 720 result is packed into the start of out, with rows 5120
// bytes apart.
struct Images {
    PixelBuf* big;    // 1920 x 1080
    PixelBuf* frame;  // 1280 x 720
    PixelBuf* out;    // 1920 x 1080, room for every result
    Images() {
        big = img_alloc_pixels(nullptr, kSW, kSH, "");
        frame = img_alloc_pixels(nullptr, kDW, kDH, "");
        out = img_alloc_pixels(nullptr, kSW, kSH, "");
        // The fixed seed gives the same noise on each start, so runs of the program compare like
        // with like.
        std::mt19937 rng(9);
        // The size is in bytes, hence / 4 for 32-bit pixels. The OR fills the top byte, alpha in
        // a8r8g8b8, so big is opaque; frame below keeps random alpha.
        for (size_t i = 0; i < img_pixels_size(kSW, kSH) / 4; ++i) reinterpret_cast<uint32_t*>(big)[i] = rng() | 0xFF000000u;
        for (size_t i = 0; i < img_pixels_size(kDW, kDH) / 4; ++i) reinterpret_cast<uint32_t*>(frame)[i] = rng();
    }
};

// Built on the first call. The benchmarks call it ahead of their timed loops, so allocation and
// filling are not measured.
Images& images() {
    static Images im;
    return im;
}

// Moves between single-threaded work (n == 1) and a pool. A pool that already runs is left as it
// is whatever n says, so going from 4 workers to another number needs set_workers(1) in between.
void set_workers(int n) {
    if (n == 1) {
        if (job_pool_running()) app_stop_workers();
        // Done whether or not a pool was running, so the single-threaded state is the same from
        // either start.
        g_quit.store(0);
        g_worker_count = 1;
    } else if (!job_pool_running()) {
        g_worker_cap = n;
        app_start_workers();
    }
}

// pixman works directly on the caller's memory: the PixelBuf must outlive the image, and the final
// unref frees only pixman's own structure. The stride is in bytes, 1280 * 4 = 5120 for a frame.
pixman_image_t* wrap(PixelBuf* px, int w, int h) {
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(px), w * 4);
}

// ---- mode 21 ----

void BM_OurLinear(benchmark::State& state) {
    set_workers(int(state.range(0)));
    Images& im = images();
    for (auto _ : state) {
        scale_smooth_jobs(im.out, im.big, 0, 0, 100 * (kSW - 1), 100 * (kSH - 1), kSW, kSH, 100 * kDW, 100 * kDH);
        // Makes the compiler treat the written pixels as observed, so it cannot drop the work as
        // unused.
        benchmark::ClobberMemory();
    }
    // Leaves no pool behind for the benchmarks that follow, which do not set the worker count
    // themselves.
    set_workers(1);
}
// The reporter builds names from the function and its argument alone, so these runs are stored as
// BM_OurLinear/1 and BM_OurLinear/4, the keys compare() looks up.
BENCHMARK(BM_OurLinear)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanBilinear(benchmark::State& state) {
    Images& im = images();
    pixman_image_t* s = wrap(im.big, kSW, kSH);
    pixman_image_t* d = wrap(im.out, kDW, kDH);
    pixman_transform_t t;
    // pixman's transform maps destination to source, so shrinking takes factors above 1: 1919 /
    // 1279 is about 1.5004 across and 1079 / 719 about 1.5007 down.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kSW - 1) / (kDW - 1)),
                                pixman_double_to_fixed(double(kSH - 1) / (kDH - 1)));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        // SRC with no mask replaces the destination without blending, so earlier contents of out
        // play no part.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kDW, kDH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}
BENCHMARK(BM_PixmanBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- mode 51 ----

void BM_OurLanczos(benchmark::State& state) {
    Images& im = images();
    for (auto _ : state) {
        cg_resize_lanczos(im.out, im.big, kSW, kSH, kDW, kDH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OurLanczos)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanLanczos(benchmark::State& state) {
    Images& im = images();
    pixman_image_t* s = wrap(im.big, kSW, kSH);
    pixman_image_t* d = wrap(im.out, kDW, kDH);
    // Plain size ratios here, 1.5 on both axes, unlike the (size - 1) ratios of the bilinear run.
    // The same factors set the transform and the kernel's width, and the two must agree.
    const double sx = double(kSW) / kDW, sy = double(kSH) / kDH;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(s, &t);
    int n = 0;
    // pixman allocates the table and puts its length in n, which the filter call needs. Zero
    // subsample bits give a single phase per axis, so every output pixel uses the same weights.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_LANCZOS2, PIXMAN_KERNEL_LANCZOS2, 0, 0);
    pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kDW, kDH);
        benchmark::ClobberMemory();
    }
    // pixman_image_set_filter took its own copy, so this frees only the table the create call
    // returned.
    std::free(params);
    pixman_image_unref(s);
    pixman_image_unref(d);
}
BENCHMARK(BM_PixmanLanczos)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 30 degree bilinear rotation ----

void BM_OurRotate30(benchmark::State& state) {
    Images& im = images();
    for (auto _ : state) {
        cg_rotate_bilinear(im.out, im.frame, kDW, kDH, 30);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OurRotate30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanRotate30(benchmark::State& state) {
    Images& im = images();
    pixman_image_t* s = wrap(im.frame, kDW, kDH);
    pixman_image_t* d = wrap(im.out, kDW, kDH);
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    // The three steps apply in order: move the centre (640, 360) to the origin, turn, move back.
    // Without the moves the picture would turn about its top left corner. The null argument means
    // no inverse matrix is kept.
    pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-kDW / 2), pixman_int_to_fixed(-kDH / 2));
    pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(M_PI / 6)),
                            pixman_double_to_fixed(std::sin(M_PI / 6)));
    pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(kDW / 2), pixman_int_to_fixed(kDH / 2));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        // The destination keeps the source's size, so turned corners are cut off, and places that
        // map outside the source read as transparent.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kDW, kDH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}
BENCHMARK(BM_PixmanRotate30)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- blurs ----

void BM_OurBoxBlur8(benchmark::State& state) {
    Images& im = images();
    for (auto _ : state) {
        cg_fx_box_blur(im.out, im.frame, 0, 0, kDW - 1, kDH - 1, kDW, kDH, kDW, kDH, 8, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OurBoxBlur8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain separable form: per pixel and pass, sum the window afresh on a running
// total kept per line, four channels, clamped windows.
void ref_box_pass(const uint8_t* in, uint8_t* out, int lines, int n, int64_t line_step, int64_t step, int r) {
    // The two steps choose the direction: line_step leads from line to line and step from pixel to
    // pixel within one. in and out must be different buffers, since a pixel is read again when it
    // leaves the window, after its output was written.
    for (int l = 0; l < lines; ++l) {
        const uint8_t* src = in + l * line_step;
        uint8_t* dst = out + l * line_step;
        uint32_t sum[4] = {0, 0, 0, 0};
        // The window of pixel 0 reaches from 0 to r, cut short when the line has fewer pixels.
        for (int i = 0; i <= r && i < n; ++i)
            for (int c = 0; c < 4; ++c) sum[c] += src[i * step + c];
        for (int i = 0; i < n; ++i) {
            // At the ends the window shrinks and the divisor with it. With r = 8, pixel 0 averages
            // pixels 0 to 8 (9 of them) and pixel 8 averages 0 to 16 (17). The division rounds
            // down.
            const int a = i - r < 0 ? 0 : i - r, b = i + r > n - 1 ? n - 1 : i + r;
            for (int c = 0; c < 4; ++c) dst[i * step + c] = uint8_t(sum[c] / uint32_t(b - a + 1));
            // Slides the window on for the next pixel: after i = 8 with r = 8, pixel 17 enters and
            // pixel 0 leaves. The two tests keep reads inside the line.
            if (i + r + 1 < n)
                for (int c = 0; c < 4; ++c) sum[c] += src[(i + r + 1) * step + c];
            if (i - r >= 0)
                for (int c = 0; c < 4; ++c) sum[c] -= src[(i - r) * step + c];
        }
    }
}

void BM_RefBoxBlur8(benchmark::State& state) {
    Images& im = images();
    std::vector<uint8_t> tmp(size_t(kDW) * kDH * 4);
    for (auto _ : state) {
        // Rows first: 720 lines of 1280 pixels. The second pass swaps the steps and runs down 1280
        // columns of 720 pixels, reading the first pass's result from tmp.
        ref_box_pass(im.frame, tmp.data(), kDH, kDW, int64_t(kDW) * 4, 4, 8);
        ref_box_pass(tmp.data(), im.out, kDW, kDH, 4, int64_t(kDW) * 4, 8);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefBoxBlur8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OurBlur(benchmark::State& state) {
    Images& im = images();
    for (auto _ : state) {
        cg_fx_blur(im.out, im.frame, 0, 0, kDW - 1, kDH - 1, kDW, kDH, kDW, kDH, state.range(0), 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OurBlur)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanBlur(benchmark::State& state) {
    Images& im = images();
    const int r = int(state.range(0));
    const std::vector<uint32_t> K = cg_blur_kernel(r);
    double total = 0;
    // Dividing each weight by this total makes them sum to about 1, so the blur keeps the
    // brightness.
    for (uint32_t k : K) total += k;
    const int n = 2 * r + 1;
    // pixman's layout is width, height, two subsample bit counts, then the horizontal and the
    // vertical weights. For r = 8, n is 17 and the table holds 4 + 34 = 38 values.
    std::vector<pixman_fixed_t> params(4 + 2 * size_t(n));
    params[0] = pixman_int_to_fixed(n);
    params[1] = pixman_int_to_fixed(n);
    params[2] = params[3] = 0;
    for (int i = 0; i < n; ++i)
        params[4 + size_t(i)] = params[4 + size_t(n) + size_t(i)] = pixman_double_to_fixed(K[size_t(i)] / total);
    pixman_image_t* s = wrap(im.frame, kDW, kDH);
    pixman_image_t* d = wrap(im.out, kDW, kDH);
    // No transform is set, so the picture is filtered at its own size.
    pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(), int(params.size()));
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kDW, kDH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}
BENCHMARK(BM_PixmanBlur)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The machine may be busy: single-thread work compares processor time; only the pool's
// run (its work spread over threads) compares wall time.
bool by_wall(const std::string& name) { return name == "BM_OurLinear/4"; }

// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    auto ratio = [&](const char* ours, const char* theirs, const char* what) {
        // A benchmark that was filtered out or failed has no time, and its line is left out.
        // count() comes first because times[] would insert a missing name.
        if (!times.count(ours) || !times.count(theirs) || times[theirs] <= 0) return;
        std::printf("%-40s %.2f  (goal <= 1.0)\n", what, times[ours] / times[theirs]);
    };
    ratio("BM_OurLinear/1", "BM_PixmanBilinear", "mode 21, 1 worker / pixman bilinear");
    // Our side is wall time here, as by_wall() picks it, while pixman's is processor time.
    ratio("BM_OurLinear/4", "BM_PixmanBilinear", "mode 21, 4 workers / pixman bilinear");
    ratio("BM_OurLanczos", "BM_PixmanLanczos", "mode 51 / pixman Lanczos-2");
    ratio("BM_OurRotate30", "BM_PixmanRotate30", "rotation 30 / pixman bilinear");
    ratio("BM_OurBoxBlur8", "BM_RefBoxBlur8", "box blur 8 / running-sum reference");
    ratio("BM_OurBlur/8", "BM_PixmanBlur/8", "weighted blur 8 / pixman convolution");
    ratio("BM_OurBlur/64", "BM_PixmanBlur/64", "weighted blur 64 / pixman convolution");
}

}  // namespace

int main(int argc, char** argv) {
    // Set-up that has to precede the benchmarks, which call the resize code directly.
    kern_select();
    resize_register_jobs();
    int n = argc;
    benchmark::Initialize(&n, argv);
    RatioReporter reporter(by_wall, compare);
    // The reporter gathers times as benchmarks finish and calls compare() from its Finalize, so
    // the ratios print before this returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    set_workers(1);
    return 0;
}
