// Drawing one character into a layer with the installed Japanese fonts: the whole road
// (render the cell, then blit) and the blit alone, smoothed and 1-bit.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/font.h"
#include "imaging/glyph.h"

namespace {

struct Layer {
    std::vector<uint32_t> px = std::vector<uint32_t>(512 * 300, 0);
    uint8_t has_alpha = 0;
    GlyphTarget target() { return {reinterpret_cast<uint8_t*>(px.data()), 512, 300, 512, &has_alpha, nullptr, nullptr}; }
};

// Range 0: size; range 1: smooth; range 2: edge.
void BM_GlyphDraw(benchmark::State& state) {
    font_list_build();
    Layer layer;
    const int32_t size = int32_t(state.range(0));
    const uint8_t smooth = uint8_t(state.range(1));
    const int32_t edge = int32_t(state.range(2));
    const char* text[] = {"あ", "漢", "A", "字"};
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(glyph_draw_outlined(text[k++ & 3], 0xFFFFFF, 0x808080, TEXT_GRAD_DOWN, 0, size, size,
                                                     0, smooth, edge, 20, 20, 1, layer.target()));
    }
    state.SetItemsProcessed(state.iterations());
    app_free_text_surfaces();
}
BENCHMARK(BM_GlyphDraw)->Args({24, 1, 0})->Args({24, 1, 3})->Args({24, 0, 0})->Args({64, 1, 0})->Args({256, 1, 0});

void BM_GlyphBlitSmooth(benchmark::State& state) {
    font_list_build();
    Layer layer;
    const int32_t size = int32_t(state.range(0));
    int32_t w, h;
    glyph_render("あ", size, size, 0, 1, &w, &h);
    for (auto _ : state) {
        glyph_blit_smooth(0xFFFFFF, 0x808080, TEXT_GRAD_DIAG_TL, 0, size, size, 20, 20, 1, layer.target());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * size * size);  // pixels
    app_free_text_surfaces();
}
BENCHMARK(BM_GlyphBlitSmooth)->Arg(24)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
