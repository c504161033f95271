// Pack files: registry build over 200,000 entries, a lookup among them, and a 1 MiB stored
// entry read (hash-checked) next to a plain pread of the same bytes, with their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "core/hash.h"
#include "core/pack.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/codecs.h"
#include "tools/packer/kvpack.h"

namespace {

namespace fs = std::filesystem;

// A pack written to disk for the benchmarks. `layout` holds the packer's record of where each
// entry landed, which lets the plain pread benchmarks go straight to the bytes without the
// registry. The directory stays until main removes it.
struct Game {
    std::string dir;
    std::vector<KvPackEntryLayout> layout;
};

// Packs `files` in memory and writes the result as data.kpf in a temporary directory. The process
// id in the directory name keeps two runs at the same time from overwriting each other's pack. If
// packing fails there is nothing to measure, so the program exits.
Game make_game(const std::string& tag, const std::vector<KvPackFile>& files, const KvPackOptions& opt) {
    Game g;
    g.dir = (fs::temp_directory_path() / ("kavrin-bench-pack-" + tag + "-" + std::to_string(::getpid()))).string();
    fs::create_directories(g.dir);
    std::vector<uint8_t> bytes;
    std::string err;
    if (kvpack_build(files, opt, &bytes, &g.layout, &err) != 0) {
        std::fprintf(stderr, "bench_pack: %s\n", err.c_str());
        std::exit(1);
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone reads it.
    std::ofstream(g.dir + "/data.kpf", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
    return g;
}

// Used both to fill the pack and to look entries up, so the two sides always agree on the
// spelling. Index 42 gives cg\e000042.png.
std::string entry_name(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "cg\\e%06zu.png", i);
    return name;
}

// Built on the first call and kept for the whole run, so callers may hold the reference.
const Game& many_game() {
    static Game g = [] {
        std::vector<KvPackFile> files(PACK_MAX_ENTRIES);
        for (size_t i = 0; i < files.size(); ++i) {
            files[i].name = entry_name(i);
            // Two bytes of the index, low byte first: entry 258 holds 2, 1.
            files[i].data = {uint8_t(i), uint8_t(i >> 8)};
        }
        KvPackOptions opt;
        opt.repair = false;
        return make_game("many", files, opt);
    }();
    return g;
}

const Game& big_game() {
    static Game g = [] {
        std::vector<uint8_t> data(1 << 20);
        uint32_t s = 1;
        // A linear congruential generator with a fixed seed, so every run packs the same bytes.
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat quickly. The
        // first state is 0x41C67EA6, giving the byte 0xC6.
        for (auto& b : data) b = uint8_t((s = s * 1103515245u + 12345u) >> 16);
        return make_game("big", {{"bg\\big.bmp", data}}, KvPackOptions{});
    }();
    return g;
}

// Must come before pack_registry_build, which takes no path of its own.
void use_game(const Game& g) {
    std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", g.dir.c_str());
}

void BM_RegistryBuild200k(benchmark::State& state) {
    use_game(many_game());
    for (auto _ : state) {
        if (pack_registry_build() != 0) state.SkipWithError("registry build failed");
        benchmark::DoNotOptimize(g_pack_hashes.data());
    }
    state.counters["entries"] = double(g_pack_entry_count);
}
BENCHMARK(BM_RegistryBuild200k)->Unit(benchmark::kMillisecond);

void BM_Lookup200k(benchmark::State& state) {
    use_game(many_game());
    if (pack_registry_build() != 0) state.SkipWithError("registry build failed");
    std::vector<std::string> names;
    // Names are formatted ahead so that only the lookup is timed. The step 7919 shares no factor
    // with 200,000, so the 1024 names are all different and spread over the pack: i = 26 gives
    // 205894 % 200000 = 5894.
    for (size_t i = 0; i < 1024; ++i) names.push_back(entry_name((i * 7919) % PACK_MAX_ENTRIES));
    size_t i = 0;
    for (auto _ : state) {
        ResFile rec{};
        // 1024 is a power of two, so the mask wraps the index back to 0 after 1023.
        if (res_find_in_pack(names[i++ & 1023].c_str(), &rec) != RES_SRC_PACK) state.SkipWithError("not found");
        benchmark::DoNotOptimize(rec.entry_pos);
    }
}
BENCHMARK(BM_Lookup200k)->Unit(benchmark::kMicrosecond);

void BM_EntryRead1MiB(benchmark::State& state) {
    use_game(big_game());
    if (pack_registry_build() != 0) state.SkipWithError("registry build failed");
    ResFile loc{};
    if (res_find_in_pack("bg\\big.bmp", &loc) != RES_SRC_PACK) state.SkipWithError("not found");
    for (auto _ : state) {
        // Each round starts from the located entry, found once outside the loop, and frees the
        // buffer its own read produced.
        ResFile rec = loc;
        if (fio_read_pack_entry("bg\\big.bmp", &rec) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rec.data);
        std::free(rec.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_EntryRead1MiB)->Unit(benchmark::kMicrosecond);

// The floor: open, one pread of the same bytes into a fresh buffer, close.
void BM_Pread1MiB(benchmark::State& state) {
    const Game& g = big_game();
    std::string path = g.dir + "/data.kpf";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        auto* buf = static_cast<uint8_t*>(std::malloc(1 << 20));
        // The big pack has a single entry, hence layout[0]. A failed open also ends up here, since
        // pread on -1 returns -1.
        if (::pread(fd, buf, 1 << 20, off_t(g.layout[0].data_pos)) != (1 << 20)) state.SkipWithError("pread failed");
        benchmark::DoNotOptimize(buf);
        std::free(buf);
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Pread1MiB)->Unit(benchmark::kMicrosecond);

// The same pread plus the murmur2 check every stored entry must pass.
void BM_PreadHash1MiB(benchmark::State& state) {
    const Game& g = big_game();
    std::string path = g.dir + "/data.kpf";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        auto* buf = static_cast<uint8_t*>(std::malloc(1 << 20));
        if (::pread(fd, buf, 1 << 20, off_t(g.layout[0].data_pos)) != (1 << 20)) state.SkipWithError("pread failed");
        // The hash is not compared with anything; handing it to DoNotOptimize keeps the
        // computation from being dropped.
        benchmark::DoNotOptimize(hash_murmur2(buf, 1 << 20));
        std::free(buf);
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_PreadHash1MiB)->Unit(benchmark::kMicrosecond);

// Console output plus the two ratios once every benchmark has run.
// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    // A benchmark left out by a filter reads as 0, and its ratios are then not printed.
    auto t = [&](const char* n) { return times.count(n) ? times[n] : 0.0; };
    double entry = t("BM_EntryRead1MiB"), plain = t("BM_Pread1MiB"), hashed = t("BM_PreadHash1MiB");
    if (entry > 0 && plain > 0)
        std::printf("entry read / plain pread = %.2fx (goal 1.2x)\n", entry / plain);
    if (entry > 0 && hashed > 0)
        std::printf("entry read / (pread + murmur2) = %.2fx\n", entry / hashed);
}

}  // namespace

int main(int argc, char** argv) {
    app_make_scramble_tables();
    codec_bind_zlib();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(bench_wall_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The registry describes packs in the directories removed below, so it is reset first.
    pack_registry_reset();
    std::error_code ec;
    for (const Game* g : {&many_game(), &big_game()}) fs::remove_all(g->dir, ec);
    return 0;
}
