// Draws the demo game's pictures and renders its tone, so the repository carries
// no binary assets: `make_assets OUT_DIR SETTINGS_FILE` writes OUT_DIR/cg/bg.png,
// cg/chara.png, cg/box.png, anim/spark.anm (a short animation sequence), se/tone.ogg and
// se/tone.wav, and the engine settings file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tools/movenc/movenc.h"
#include <string>
#include <vector>

#include "core/codecs.h"
#include "tools/animwriter/anim_writer.h"
#include "tools/oggenc/oggenc.h"

namespace {
constexpr double k_pi = 3.14159265358979323846;

bool save_png(const std::string& path, const std::vector<uint8_t>& bgra, int w, int h, bool alpha) {
    return g_png_fn.save(path.c_str(), bgra.data(), w, h, alpha ? 1 : 0, 9) == 0;
}

// A calm vertical gradient, dark blue to dusk orange, with a lighter horizon band.
std::vector<uint8_t> background(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        double t = double(y) / (h - 1);
        uint8_t r = uint8_t(30 + 190 * t), g = uint8_t(40 + 90 * t), b = uint8_t(110 - 60 * t);
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    }
    return px;
}

// A simple figure: head and body as soft-edged ellipses on a transparent ground.
std::vector<uint8_t> character(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    auto blob = [&](double cx, double cy, double rx, double ry, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double d = std::hypot((x - cx) / rx, (y - cy) / ry);
                if (d > 1.0) continue;
                uint8_t* p = &px[(size_t(y) * w + x) * 4];
                // Soft edge, drawn over what is already there (source-over).
                const double a = std::min(1.0, (1.0 - d) * 12.0);
                const double below = p[3] / 255.0 * (1.0 - a);
                const double out = a + below;
                const uint8_t rgb[3] = {b, g, r};
                for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::lround((rgb[c] * a + p[c] * below) / out));
                p[3] = uint8_t(std::lround(255.0 * out));
            }
    };
    blob(w / 2.0, h * 0.68, w * 0.42, h * 0.32, 200, 60, 90);   // body
    blob(w / 2.0, h * 0.25, w * 0.28, h * 0.19, 250, 220, 190);  // head
    return px;
}

// The message box: one opaque colour, so the text drawn into it can be checked exactly.
std::vector<uint8_t> message_box(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 0x50;
        px[i + 1] = 0x28;
        px[i + 2] = 0x20;
        px[i + 3] = 0xFF;
    }
    return px;
}

std::vector<int16_t> tone(int rate, double seconds) {
    std::vector<int16_t> s(size_t(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i) {
        double env = std::min(1.0, std::min(i / 2000.0, (s.size() - i) / 4000.0));
        s[i] = int16_t(9000 * env * std::sin(2 * k_pi * 523.25 * i / rate));
    }
    return s;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& s, int rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    uint32_t data = uint32_t(s.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
    std::fwrite(s.data(), 2, s.size(), f);
    return std::fclose(f) == 0;
}

bool write_ogg(const std::string& path, const std::vector<int16_t>& s, int rate) {
    std::vector<uint8_t> ogg = ogg_encode(1, uint32_t(rate), uint32_t(s.size()), 0.3f, 20261212,
                                          [&s](uint32_t i, uint16_t) { return s[i] / 32768.0f; });
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || ogg.empty()) {
        if (f) std::fclose(f);
        return false;
    }
    std::fwrite(ogg.data(), 1, ogg.size(), f);
    return std::fclose(f) == 0;
}
}  // namespace

// The settings a settings program would write: SSE kernels, multi-threaded drawing,
// fit-inside scaling and CPU drawing with smooth scaling.
bool write_settings(const std::string& path) {
    int32_t fields[32] = {};
    fields[0] = 1;  // movies through the mixing renderer
    fields[1] = 1;
    fields[2] = 1;  // SSE allowed
    fields[3] = 1;  // SSE2 allowed
    fields[4] = 1;  // several workers
    fields[7] = 0;  // fit inside, keeping the aspect
    fields[8] = 2;  // CPU drawing, smooth scaling
    fields[14] = 1;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    for (int32_t v : fields) {
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(le, 1, 4, f);
    }
    return std::fclose(f) == 0;
}

// Twelve frames of a small star of light whose colour turns and whose glow breathes,
// each with its alpha part, as an animation sequence.
bool write_spark(const std::string& path) {
    constexpr int n = 12, size = 64;
    std::vector<AnimFrame> frames;
    for (int f = 0; f < n; ++f) {
        const double turn = 2 * k_pi * f / n;
        const double glow = 8 + 3 * std::sin(turn);
        std::vector<uint8_t> rgb(size_t(size) * size * 3), alpha(size_t(size) * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double dx = x - size / 2 + 0.5, dy = y - size / 2 + 0.5;
                const double r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
                // Four rays turning with the frames, over a round glow.
                const double ray = std::pow(std::fabs(std::cos(2 * (a - turn / 4))), 8) * std::exp(-r / 8);
                const double light = std::min(1.0, std::exp(-(r * r) / (2 * glow * glow)) + ray);
                uint8_t* p = &rgb[(size_t(y) * size + x) * 3];
                p[0] = uint8_t(200 + 55 * std::cos(turn));
                p[1] = uint8_t(200 + 55 * std::cos(turn + 2.1));
                p[2] = uint8_t(200 + 55 * std::cos(turn + 4.2));
                alpha[size_t(y) * size + x] = uint8_t(std::lround(255 * light));
            }
        frames.push_back({anim_jpeg_of(rgb.data(), size, size, 3), anim_jpeg_of(alpha.data(), size, size, 1)});
    }
    const AnimBytes file = anim_test_sequence(frames, 1);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// The opening clip: one second of bands sliding across a dark field, with a tone.
bool write_movie(const std::string& path) {
    return mov_write_mpeg1(path, 640, 480, 25, 660.0, [](int n, int w, int h, uint8_t* bgra) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = bgra + (size_t(y) * w + x) * 4;
                const bool band = ((x + n * 12) / 80) % 2 == 0;
                p[0] = band ? 200 : 40;
                p[1] = uint8_t(60 + y / 4);
                p[2] = band ? 60 : 30;
                p[3] = 255;
            }
    });
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_assets OUT_DIR SETTINGS_FILE MOVIE_FILE\n");
        return 2;
    }
    const std::string out = argv[1];
    std::filesystem::create_directories(out + "/cg");
    std::filesystem::create_directories(out + "/se");
    std::filesystem::create_directories(out + "/anim");
    codec_bind_png();
    const int rate = 44100;
    auto samples = tone(rate, 1.0);
    bool ok = save_png(out + "/cg/bg.png", background(640, 480), 640, 480, false) &&
              save_png(out + "/cg/chara.png", character(200, 320), 200, 320, true) &&
              save_png(out + "/cg/box.png", message_box(560, 70), 560, 70, false) &&
              write_spark(out + "/anim/spark.anm") &&
              write_wav(out + "/se/tone.wav", samples, rate) && write_ogg(out + "/se/tone.ogg", samples, rate) &&
              write_settings(argv[2]) && write_movie(argv[3]);
    if (!ok) {
        std::fprintf(stderr, "make_assets: could not write the assets into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
