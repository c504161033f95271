// The image writers on a 1280 x 720 layer, each beside its library writing the same pixels
// at the same settings into the same kind of file: PNG at level 5, JPEG at quality 90,
// WebP at quality 90 through the simple encoder the codec entry uses, and BMP beside one
// fwrite of the finished file's bytes. Both sides write into one scratch folder.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "core/codecs.h"
#include "imaging/img_save.h"
#include "platform/path.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t k_w = 1280, k_h = 720;

// attr points into px, so px must not be resized once the scene is built.
struct Scene {
    Bytes px;
    ObjAttr attr{};
    std::string folder;  // native
    std::string root;    // its engine name
};

// A picture with smooth areas, edges and some transparency, as game art has.
Scene& scene() {
    // Runs once, on the first call. The benchmarks reach it before their timed loops, so the
    // drawing and the codec set-up are not measured.
    static Scene s = [] {
        Scene sc;
        sc.px.resize(size_t(k_w) * k_h * 4);
        for (int32_t y = 0; y < k_h; ++y)
            for (int32_t x = 0; x < k_w; ++x) {
                uint8_t* p = &sc.px[(size_t(y) * k_w + size_t(x)) * 4];
                // The divisors keep the ramps within a byte: 1279 / 5 = 255 here and 719 / 3 = 239
                // below, so neither wraps.
                p[0] = uint8_t(x / 5);
                p[1] = uint8_t((x ^ y) & 0xF0);
                p[2] = uint8_t(y / 3);
                // Alpha changes by 64-pixel squares: where column plus row divides by 5 the square
                // is half transparent. Pixel (0, 0) gets 0x80; pixel (100, 100) lies in square (1,
                // 1), sum 2, and gets 0xFF.
                p[3] = (x / 64 + y / 64) % 5 ? 0xFF : 0x80;
            }
        sc.attr.width = k_w;
        sc.attr.height = k_h;
        sc.attr.has_alpha = 1;
        sc.attr.pixels = sc.attr.base_pixels = sc.px.data();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kavrin-bench-save-XXXXXX";
        sc.folder = mkdtemp(tmpl) ? tmpl : "/tmp";
        sc.root = plat_root_set('t', sc.folder);
        codec_bind_png();
        app_load_webp_dll();
        // Moving the vector keeps its buffer, so the pixel pointers in attr stay valid in the
        // returned scene.
        return sc;
    }();
    return s;
}

// The engine's name for a file in the scratch folder; theirs() gives the native path of the same
// folder. A file written through one can be opened through the other, as BM_Fwrite does.
std::string ours(const char* name) { return scene().root + "\\" + name; }
std::string theirs(const char* name) { return scene().folder + "/" + name; }

void BM_OurPng(benchmark::State& state) {
    const std::string path = ours("ours.png");
    // A failed write marks the run as an error. The reporter passes over such runs, so no ratio is
    // printed from them.
    for (auto _ : state)
        if (SavePNG(&scene().attr, path.c_str(), 5) != 0) state.SkipWithError("write failed");
}
BENCHMARK(BM_OurPng)->Unit(benchmark::kMillisecond);

void BM_LibPng(benchmark::State& state) {
    const Scene& s = scene();
    const std::string path = theirs("libpng.png");
    for (auto _ : state) {
        // Opening and closing the file are inside the loop, because our writer's call covers them
        // too.
        FILE* f = std::fopen(path.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_compression_level(png, 5);
        png_set_IHDR(png, info, k_w, k_h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The scene's pixels are in B, G, R, A order and PNG stores R, G, B, A. The swap must be
        // set before the first row is written.
        png_set_bgr(png);
        for (int32_t y = 0; y < k_h; ++y) png_write_row(png, s.px.data() + size_t(y) * k_w * 4);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
}
BENCHMARK(BM_LibPng)->Unit(benchmark::kMillisecond);

void BM_OurJpeg(benchmark::State& state) {
    const std::string path = ours("ours.jpg");
    for (auto _ : state)
        if (imgsave_jpeg(&scene().attr, path.c_str(), 90) != 0) state.SkipWithError("write failed");
}
BENCHMARK(BM_OurJpeg)->Unit(benchmark::kMillisecond);

void BM_LibJpeg(benchmark::State& state) {
    const Scene& s = scene();
    const std::string path = theirs("libjpeg.jpg");
    // One row buffer for all iterations, so its allocation is not timed.
    Bytes row(size_t(k_w) * 3);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct c{};
        jpeg_error_mgr err;
        // The error handler has to be in place before jpeg_create_compress, which may already
        // report through it.
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = k_w;
        c.image_height = k_h;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        // Needs in_color_space set beforehand, and must come before jpeg_set_quality, whose tables
        // it would otherwise replace with the default ones.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        for (int32_t y = 0; y < k_h; ++y) {
            const uint8_t* src = s.px.data() + size_t(y) * k_w * 4;
            // libjpeg is given three bytes a pixel in R, G, B order, so each row is repacked from
            // B, G, R, A and alpha is dropped.
            for (int32_t x = 0; x < k_w; ++x) {
                row[size_t(x) * 3] = src[x * 4 + 2];
                row[size_t(x) * 3 + 1] = src[x * 4 + 1];
                row[size_t(x) * 3 + 2] = src[x * 4];
            }
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(f);
    }
}
BENCHMARK(BM_LibJpeg)->Unit(benchmark::kMillisecond);

void BM_OurWebp(benchmark::State& state) {
    const std::string path = ours("ours.webp");
    for (auto _ : state)
        if (SaveWEBP(&scene().attr, path.c_str(), 90) != 0) state.SkipWithError("write failed");
}
BENCHMARK(BM_OurWebp)->Unit(benchmark::kMillisecond);

void BM_LibWebp(benchmark::State& state) {
    const Scene& s = scene();
    const std::string path = theirs("libwebp.webp");
    for (auto _ : state) {
        uint8_t* out = nullptr;
        // Encodes the whole picture in memory. The library allocates out, which is why WebPFree
        // releases it after the write.
        const size_t n = WebPEncodeBGRA(s.px.data(), k_w, k_h, k_w * 4, 90.0f, &out);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(out, 1, n, f);
        std::fclose(f);
        WebPFree(out);
    }
}
BENCHMARK(BM_LibWebp)->Unit(benchmark::kMillisecond);

void BM_OurBmp(benchmark::State& state) {
    const std::string path = ours("ours.bmp");
    for (auto _ : state)
        if (imgsave_bmp(&scene().attr, path.c_str()) != 0) state.SkipWithError("write failed");
}
BENCHMARK(BM_OurBmp)->Unit(benchmark::kMillisecond);

void BM_Fwrite(benchmark::State& state) {
    // The finished file, as our writer made it.
    const std::string made = ours("ref.bmp");
    // Writes the reference through the engine's name; the lines below read it back through the
    // native one, all before timing starts.
    imgsave_bmp(&scene().attr, made.c_str());
    const std::string path = theirs("ref.bmp");
    FILE* in = std::fopen(path.c_str(), "rb");
    // The BMP headers take 54 bytes, followed by k_h rows of the writer's own stride. A file
    // shorter than that fails the read and the benchmark.
    Bytes file(54 + size_t(imgsave_bmp_stride(k_w)) * k_h);
    const bool got = in && std::fread(file.data(), 1, file.size(), in) == file.size();
    if (in) std::fclose(in);
    if (!got) state.SkipWithError("no reference file");
    const std::string out = theirs("fwrite.bmp");
    for (auto _ : state) {
        FILE* f = std::fopen(out.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
}
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);

// Single-thread work on a machine that may be busy: processor time, which counts the
// kernel's part of the writes too.
// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    // Here ours and theirs are benchmark names and hide the path functions above. Pairs lacking a
    // time on either side are skipped.
    auto ratio = [&](const char* ours, const char* theirs, const char* what, double goal) {
        if (!times.count(ours) || !times.count(theirs) || times[theirs] <= 0) return;
        std::printf("%-40s %.2f  (goal <= %.2f)\n", what, times[ours] / times[theirs], goal);
    };
    ratio("BM_OurPng", "BM_LibPng", "SavePNG / libpng level 5", 1.05);
    ratio("BM_OurJpeg", "BM_LibJpeg", "imgsave_jpeg / libjpeg quality 90", 1.05);
    ratio("BM_OurWebp", "BM_LibWebp", "SaveWEBP / libwebp quality 90", 1.05);
    // The goal is looser than the 1.05 of the encoders, since the other side only writes bytes
    // that are already finished.
    ratio("BM_OurBmp", "BM_Fwrite", "imgsave_bmp / fwrite of its bytes", 1.5);
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc;
    benchmark::Initialize(&n, argv);
    RatioReporter reporter(bench_cpu_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Builds the scene now if a filter kept every benchmark from doing so.
    const Scene& s = scene();
    // rmdir removes only an empty folder, so any new file a benchmark writes there must join this
    // list. Names that were never written simply fail to be removed.
    for (const char* f : {"ours.png", "libpng.png", "ours.jpg", "libjpeg.jpg", "ours.webp", "libwebp.webp", "ours.bmp",
                          "ref.bmp", "fwrite.bmp"})
        std::remove(theirs(f).c_str());
    ::rmdir(s.folder.c_str());
    return 0;
}
