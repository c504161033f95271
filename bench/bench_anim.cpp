// Showing one animation sequence frame: a 1280 x 720 JPEG part and its grey alpha part
// decoded into a layer of the frame's size, beside libjpeg decoding the same two parts
// into plain buffers with one kept decompressor. The ratio printed is ours / libjpeg's.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/bench_report.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/cg_set_pixels.h"
#include "imaging/anim.h"
#include "tools/animwriter/anim_writer.h"

namespace {

constexpr int k_w = 1280, k_h = 720;

// Smooth areas and edges, as game art has; the alpha a soft-edged shape.
struct Parts {
    AnimBytes jpeg, alpha;
    Parts() {
        std::vector<uint8_t> rgb(size_t(k_w) * k_h * 3), a(size_t(k_w) * k_h);
        for (int y = 0; y < k_h; ++y)
            for (int x = 0; x < k_w; ++x) {
                uint8_t* p = &rgb[(size_t(y) * k_w + x) * 3];
                p[0] = uint8_t(y / 3);
                p[1] = uint8_t((x ^ y) & 0xF0);
                p[2] = uint8_t(x / 5);
                const int dx = x - k_w / 2, dy = y - k_h / 2, d = (dx * dx + dy * dy) / 900;
                a[size_t(y) * k_w + x] = uint8_t(d < 255 ? 255 - d : 0);
            }
        jpeg = anim_jpeg_of(rgb.data(), k_w, k_h, 3, 90);
        alpha = anim_jpeg_of(a.data(), k_w, k_h, 1, 90);
    }
};
const Parts& parts() {
    static const Parts p;
    return p;
}

void BM_AnimShowFrame(benchmark::State& state) {
    ObjAttr attr{};
    attr.width = attr.height = 1;
    ObjNode node{};
    node.payload = &attr;
    const AnimBytes file = anim_test_sequence({{parts().jpeg, parts().alpha}}, 1);
    auto* copy = static_cast<uint8_t*>(std::malloc(file.size()));
    std::memcpy(copy, file.data(), file.size());
    if (anim_attach(&attr, copy, file.size(), "bench.anm") != 0) {
        state.SkipWithError("the sequence did not load");
        return;
    }
    anim_show_frame(&node, 0);  // the layer takes the frame's size once
    for (auto _ : state) {
        anim_show_frame(&node, 0);
        benchmark::DoNotOptimize(attr.pixels[0]);
    }
    anim_free_record(&attr);
    cg_set_pixels(&attr, nullptr, 0, 0);
}
BENCHMARK(BM_AnimShowFrame)->Unit(benchmark::kMillisecond);

struct PlainError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void plain_exit(j_common_ptr c) { longjmp(reinterpret_cast<PlainError*>(c->err)->jump, 1); }

// One part into `out`, eight rows a call straight into the buffer.
bool plain_decode(jpeg_decompress_struct* c, const AnimBytes& part, uint8_t* out, int comps) {
    jpeg_mem_src(c, part.data(), static_cast<unsigned long>(part.size()));
    jpeg_read_header(c, TRUE);
    c->out_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(c);
    JSAMPROW rows[8];
    while (c->output_scanline < c->output_height) {
        const JDIMENSION y = c->output_scanline, n = c->output_height - y < 8 ? c->output_height - y : 8;
        for (JDIMENSION k = 0; k < n; ++k) rows[k] = out + size_t(y + k) * c->output_width * size_t(comps);
        if (jpeg_read_scanlines(c, rows, n) == 0) return false;
    }
    jpeg_finish_decompress(c);
    return true;
}

void BM_LibjpegBothParts(benchmark::State& state) {
    jpeg_decompress_struct c;
    PlainError err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = plain_exit;
    jpeg_create_decompress(&c);
    std::vector<uint8_t> rgb(size_t(k_w) * k_h * 3), grey(size_t(k_w) * k_h);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        state.SkipWithError("libjpeg failed");
        return;
    }
    for (auto _ : state) {
        plain_decode(&c, parts().jpeg, rgb.data(), 3);
        plain_decode(&c, parts().alpha, grey.data(), 1);
        benchmark::DoNotOptimize(rgb[0]);
        benchmark::DoNotOptimize(grey[0]);
    }
    jpeg_destroy_decompress(&c);
}
BENCHMARK(BM_LibjpegBothParts)->Unit(benchmark::kMillisecond);

// Single-thread work on a machine that may be busy: processor time is compared.
// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    const char *ours = "BM_AnimShowFrame", *theirs = "BM_LibjpegBothParts";
    if (!times.count(ours) || !times.count(theirs) || times[theirs] <= 0) return;
    std::printf("%-52s %.2f  (goal <= 1.1)\n", "sequence frame with alpha / libjpeg into buffers",
                times[ours] / times[theirs]);
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc;
    benchmark::Initialize(&n, argv);
    RatioReporter reporter(bench_cpu_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
