// Image decoding speed: KCG parts on one worker and on two, JPEG from memory, 24-bit BMP.
// Throughput is counted in decoded pixel bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "core/codecs.h"
#include "graphics/img_decode.h"
#include "graphics/job.h"
#include "graphics/kcg.h"
#include "graphics/kern.h"
#include "platform/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t k_w = 1280, k_h = 720;

// The static's initialiser runs once, on the first call, so each benchmark can call this freely.
// It has to come before kcg_file(), since pack() goes through the codec pointers bound here.
void setup() {
    static bool done = [] {
        kern_select();
        codec_bind_zlib();
        codec_bind_snappy();
        app_load_webp_dll();
        kcg_register_jobs();
        // Workers must be gone before the statics they wait on are destroyed.
        if (app_start_workers() == 0) std::atexit(app_stop_workers);
        return true;
    }();
    (void)done;
}

// A picture with smooth areas and edges, as game art has.
Bytes picture() {
    Bytes v(size_t(k_w) * k_h * 4);
    for (int32_t y = 0; y < k_h; ++y)
        for (int32_t x = 0; x < k_w; ++x) {
            uint8_t* p = &v[(size_t(y) * k_w + x) * 4];
            // At this size the gradients fit a byte without wrapping: 1279 / 5 is 255 and 719 / 3
            // is 239.
            p[0] = uint8_t(x / 5);
            p[1] = uint8_t((x ^ y) & 0xF0);
            p[2] = uint8_t(y / 3);
            // Alpha goes by 64-pixel squares: the one at the top left has sum 0 and gets 0x80, the
            // next four to its right get 0xFF.
            p[3] = (x / 64 + y / 64) % 5 ? 0xFF : 0x80;
        }
    return v;
}

// Packs n bytes of 32-bit pixels, k_w wide and rows high, as one part. For zlib and snappy, len
// goes in as the room in out and comes back as the packed size; the WebP encoder returns its size
// instead. Only WebP needs rows, as it encodes a picture and not a run of bytes.
Bytes pack(uint32_t comp, const uint8_t* src, uint32_t n, int32_t rows) {
    Bytes out;
    int32_t len = 0;
    switch (comp) {
        case KCG_RAW: return Bytes(src, src + n);
        case KCG_ZLIB:
            out.resize(n + n / 10 + 64);
            len = int32_t(out.size());
            g_zlib_compress(out.data(), &len, src, int32_t(n), 9);
            break;
        case KCG_SNAPPY:
            out.resize(size_t(g_snappy_fn.compressed_length(int32_t(n))));
            len = int32_t(out.size());
            g_snappy_fn.compress(src, int32_t(n), out.data(), &len);
            break;
        default:
            out.resize(n + 4096);
            len = g_webp_fn.encode(src, out.data(), int32_t(out.size()), k_w, rows, 6, -1);
            break;
    }
    out.resize(size_t(len));
    return out;
}

Bytes kcg_file(uint32_t comp) {
    const Bytes px = picture();
    // The first part takes k_h / 2 rows, here 360 rows or 1,843,200 bytes, and the second takes
    // the rest, so an odd height would lose no row.
    const uint32_t n1 = uint32_t(k_h / 2) * k_w * 4, n2 = uint32_t(px.size()) - n1;
    Bytes p1 = pack(comp, px.data(), n1, k_h / 2), p2 = pack(comp, px.data() + n1, n2, k_h - k_h / 2);
    Bytes b(KCG_HEADER_SIZE, 0);
    std::memcpy(b.data(), "KCG", 4);
    le_store32(&b[4], k_w);
    le_store32(&b[8], k_h);
    le_store32(&b[16], comp);
    // Each part has a 16-byte entry, at 32 and at 48: raw size first, packed size four bytes on.
    // The packed data follow the header in the same order.
    le_store32(&b[32], n1);
    le_store32(&b[36], uint32_t(p1.size()));
    le_store32(&b[48], n2);
    le_store32(&b[52], uint32_t(p2.size()));
    b.insert(b.end(), p1.begin(), p1.end());
    b.insert(b.end(), p2.begin(), p2.end());
    return b;
}

Bytes jpeg_file() {
    const Bytes px = picture();
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long len = 0;
    // With out null, libjpeg allocates the buffer and grows it as needed. out and len are final
    // only after jpeg_finish_compress, and the caller must free the buffer.
    jpeg_mem_dest(&c, &out, &len);
    c.image_width = k_w;
    c.image_height = k_h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    Bytes row(size_t(k_w) * 3);
    while (c.next_scanline < c.image_height) {
        const uint8_t* s = &px[size_t(c.next_scanline) * k_w * 4];
        for (int32_t x = 0; x < k_w; ++x) std::memcpy(&row[size_t(x) * 3], s + size_t(x) * 4, 3);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + len);
    std::free(out);
    return b;
}

Bytes bmp_file() {
    const Bytes px = picture();
    // Rows are padded to a multiple of four bytes: 1280 pixels give 3840, which needs none, while
    // 1281 would give 3843, rounded up to 3844.
    const uint32_t stride = (3 * k_w + 3) & ~3u;
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    le_store32(&b[2], uint32_t(54 + stride * k_h));
    le_store32(&b[10], 54);
    le_store32(&b[14], 40);
    le_store32(&b[18], k_w);
    le_store32(&b[22], k_h);
    le_store16(&b[26], 1);
    le_store16(&b[28], 24);
    for (int32_t r = 0; r < k_h; ++r) {
        Bytes row(stride, 0);
        // A positive height means the rows are stored bottom up, so file row 0 is picture row 719.
        const uint8_t* s = &px[size_t(k_h - 1 - r) * k_w * 4];
        for (int32_t x = 0; x < k_w; ++x) std::memcpy(&row[size_t(x) * 3], s + size_t(x) * 4, 3);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// One image serves every round, and its last buffer is freed after the loop. The file bytes are
// shared by all rounds, so decoding must leave them unchanged.
void run_decode(benchmark::State& state, const Bytes& file, int type) {
    ObjAttr image{};
    image.width = image.height = 1;
    ResFile f{};
    f.size = uint32_t(file.size());
    f.data = const_cast<uint8_t*>(file.data());
    for (auto _ : state) {
        if (img_decode_dispatch(type, &f, &image, "bench") != 0) state.SkipWithError("decode failed");
        img_fix_zero_alpha(&image);
        benchmark::DoNotOptimize(image.pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k_w * k_h * 4);
    std::free(image.base_pixels);
}

void BM_Kcg(benchmark::State& state) {
    setup();
    const uint32_t comp = uint32_t(state.range(0));
    static Bytes files[4];
    // Built on first use and kept, because the library may call this function several times while
    // it settles the number of rounds.
    if (files[comp].empty()) files[comp] = kcg_file(comp);
    const uint8_t saved = g_worker_count;
    // Two workers are used only if at least two were started; otherwise both settings measure one.
    // The count is put back afterwards for the next benchmark and for stopping the pool.
    g_worker_count = uint8_t(state.range(1) >= 2 && saved >= 2 ? 2 : 1);
    run_decode(state, files[comp], FT_KCG);
    g_worker_count = saved;
}
BENCHMARK(BM_Kcg)
    ->ArgNames({"comp", "workers"})
    ->ArgsProduct({{KCG_RAW, KCG_ZLIB, KCG_SNAPPY, KCG_WEBP}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Jpeg(benchmark::State& state) {
    setup();
    static const Bytes file = jpeg_file();
    run_decode(state, file, FT_JPG);
}
BENCHMARK(BM_Jpeg)->Unit(benchmark::kMillisecond);

void BM_Bmp24(benchmark::State& state) {
    setup();
    static const Bytes file = bmp_file();
    run_decode(state, file, FT_BMP);
}
BENCHMARK(BM_Bmp24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
