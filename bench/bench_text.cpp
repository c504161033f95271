// Text and blits as the drawing command does them, each beside a library doing the same
// job: a 40-character Japanese line drawn by the command's text operation (size 24,
// smooth, edge 0 and 3) beside FreeType rendering the same glyphs at 24 pixels with its
// own anti-aliasing and blending them into the same kind of BGRA buffer; and
// cg_blit_over of a 1280 x 720 image at an offset beside pixman's OVER of the same pixels.
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <pixman.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "bench/bench_game.h"
#include "bench/bench_report.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/blend.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/kern.h"
#include "imaging/draw.h"
#include "imaging/font.h"
#include "imaging/imaging_cmds.h"
#include "script/args.h"

namespace {

// The same 40 characters in the engine's CP932 and as code points for FreeType.
const char k_line[] = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い所";
const char32_t k_line32[] = U"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い所";
static_assert(sizeof k_line32 / sizeof k_line32[0] == 41);

constexpr int kLineW = 1024, kLineH = 48;

// ---- the drawing command's text operation ----

int32_t stop() { return 1; }
void install() {
    imaging_register_commands();
    vm_register_cmd(30, stop);
}

KvResult g_game;
TaskCtx* g_task;

// A game whose SYSTEM task draws the line into W0/line once per pass.
void start_text_game(int edge) {
    app_wire_layer_payloads();
    g_tree_canvas_w = g_tree_canvas_h = 128;
    tree_make_roots();
    ObjNode* n = tree_create(g_layer_root, "W0/line", 1, 0);
    ObjAttr* a = tree_attach_attr(n);
    cg_set_pixels(a, img_alloc_pixels(nullptr, kLineW, kLineH, ""), kLineW, kLineH);
    // The message box's colour, as the FreeType side starts from.
    g_kern_table.kern_fill_pixels(a->base_pixels, size_t(kLineW) * kLineH * 4, 0xFF202850u);
    std::string src =
        "command 2 draw src:str dst:str src2:str src3:str n0:num n1:num n2:num n3:num p8:num value:raw value2:raw "
        "text:str x1:num y1:num";
    for (int id = 14; id <= 70; ++id) src += " p" + std::to_string(id) + ":num";
    src += "\n"
        "command 30 stop\nscript main\n*SYSTEM_START\n";
    src += "  draw \"line\", p64=1, text=\"" + std::string(k_line) + "\", value=" + std::to_string(edge) +
           ", x1=4, y1=12\n  stop\n  end\n";
    g_game = bench_compile(src);
    g_task = bench_start_game(g_game, install);
}

void stop_text_game() {
    vm_unload_all();
    arg_free_buffers();
}

void BM_DrawTextLine(benchmark::State& state) {
    font_list_build();
    g_text_styles[0].size = g_text_styles[0].height = 24;
    g_text_styles[0].compose = 1;
    start_text_game(int(state.range(0)));
    const int32_t first = g_task->pc;
    for (auto _ : state) {
        g_task->pc = first;
        task_run_tree(g_task_root);
    }
    state.SetItemsProcessed(state.iterations() * 40);
    stop_text_game();
    app_free_text_surfaces();
}
BENCHMARK(BM_DrawTextLine)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// ---- FreeType: render each glyph anti-aliased and blend it ----

std::string ipa_gothic_file() {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic"));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r;
    FcPattern* m = FcFontMatch(nullptr, p, &r);
    std::string file;
    FcChar8* f = nullptr;
    if (m && FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<const char*>(f);
    if (m) FcPatternDestroy(m);
    FcPatternDestroy(p);
    return file;
}

// Coverage over a BGRA pixel in white, as a straightforward text renderer blends.
void blend_gray(std::vector<uint32_t>& px, const FT_Bitmap& bm, int left, int top) {
    for (unsigned y = 0; y < bm.rows; ++y) {
        const int dy = top + int(y);
        if (dy < 0 || dy >= kLineH) continue;
        const uint8_t* src = bm.buffer + size_t(y) * size_t(bm.pitch);
        for (unsigned x = 0; x < bm.width; ++x) {
            const int dx = left + int(x);
            if (dx < 0 || dx >= kLineW || !src[x]) continue;
            uint8_t* d = reinterpret_cast<uint8_t*>(&px[size_t(dy) * kLineW + size_t(dx)]);
            const int a = src[x];
            for (int k = 0; k < 3; ++k) d[k] = uint8_t(d[k] + ((255 - d[k]) * a) / 255);
            d[3] = uint8_t(d[3] + ((255 - d[3]) * a) / 255);
        }
    }
}

void BM_FreeTypeLine(benchmark::State& state) {
    FT_Library lib;
    FT_Face face;
    const std::string file = ipa_gothic_file();
    if (FT_Init_FreeType(&lib) != 0 || file.empty() || FT_New_Face(lib, file.c_str(), 0, &face) != 0) {
        state.SkipWithError("no IPA Gothic");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, 24);
    std::vector<uint32_t> px(size_t(kLineW) * kLineH, 0xFF202850u);
    // Edge 3 is five passes of the same glyph: the peer blends its bitmap five times.
    const int passes = state.range(0) ? 5 : 1;
    const int dx[5] = {3, 0, 0, 0, -3}, dy[5] = {0, -3, 0, 3, 0};
    for (auto _ : state) {
        int pen = 4;
        for (int i = 0; i < 40; ++i) {
            if (FT_Load_Char(face, k_line32[i], FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            for (int p = 0; p < passes; ++p)
                blend_gray(px, g->bitmap, pen + g->bitmap_left + (passes > 1 ? dx[p] : 0),
                           12 + 21 - g->bitmap_top + (passes > 1 ? dy[p] : 0));
            pen += int(g->advance.x >> 6);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 40);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeLine)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// ---- cg_blit_over beside pixman OVER ----

constexpr int kW = 1280, kH = 720, kDstW = 1300, kDstH = 740, kOffX = 7, kOffY = 5;

struct BlitPair {
    ObjNode src{}, dst{};
    std::vector<uint32_t> src_px, dst_px;  // the same pixels, for pixman
    BlitPair() : src_px(size_t(kW) * kH), dst_px(size_t(kDstW) * kDstH) {
        std::mt19937 rng(5);
        for (auto& p : src_px) p = rng();  // every alpha value
        for (auto& p : dst_px) p = rng() | 0xFF000000u;
        ObjAttr* s = tree_attach_attr(&src);
        ObjAttr* d = tree_attach_attr(&dst);
        cg_set_pixels(s, img_alloc_pixels(nullptr, kW, kH, ""), kW, kH);
        cg_set_pixels(d, img_alloc_pixels(nullptr, kDstW, kDstH, ""), kDstW, kDstH);
        std::memcpy(s->base_pixels, src_px.data(), src_px.size() * 4);
        std::memcpy(d->base_pixels, dst_px.data(), dst_px.size() * 4);
    }
};

BlitPair& pair() {
    static BlitPair p;
    return p;
}

void BM_OurBlitOver(benchmark::State& state) {
    BlitPair& p = pair();
    for (auto _ : state) {
        cg_blit_over(&p.src, &p.dst, kOffX, kOffY);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_OurBlitOver)->Unit(benchmark::kMicrosecond);

void BM_PixmanOver(benchmark::State& state) {
    BlitPair& p = pair();
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, p.src_px.data(), kW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kDstW, kDstH, p.dst_px.data(), kDstW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, kOffX, kOffY, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMicrosecond);

// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    auto ratio = [&](const char* ours, const char* theirs, const char* what, double goal) {
        if (!times.count(ours) || !times.count(theirs) || times[theirs] <= 0) return;
        std::printf("%-36s ours / peer = %.2f  (goal <= %.1f)\n", what, times[ours] / times[theirs], goal);
    };
    ratio("BM_DrawTextLine/0", "BM_FreeTypeLine/0", "text line, edge 0 vs FreeType", 4.0);
    ratio("BM_DrawTextLine/3", "BM_FreeTypeLine/3", "text line, edge 3 vs FreeType", 4.0);
    ratio("BM_OurBlitOver", "BM_PixmanOver", "cg_blit_over vs pixman OVER", 1.0);
}

}  // namespace

int main(int argc, char** argv) {
    kern_select();
    blend_tables_init();
    std::vector<char*> args(argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=5";
    static char mix[] = "--benchmark_enable_random_interleaving=true";
    static char agg[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) args.insert(args.end(), {reps, mix, agg});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter(bench_cpu_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
