// Movie sound through the real program: SDL's disk audio driver writes what the output
// played to a file at the output's own pace, and the test reads it back sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/movenc/movenc.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";
constexpr int RATE = 48000;

// The left channel of what the output played (48 kHz stereo 16-bit, as the engine opens it).
std::vector<int16_t> heard(const std::string& raw_path) {
    const std::string raw = read_file_bytes(raw_path);
    std::vector<int16_t> left(raw.size() / 4);
    for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], raw.data() + 4 * i, 2);
    return left;
}

// The first stretch of tone: from its first loud sample to the last one before a tenth of a
// second of quiet. Also the longest quiet run inside it and how often it crosses zero.
struct Stretch {
    int64_t first = -1, last = -1, longest_quiet = 0, crossings = 0;
    int64_t quiet_at = -1;  // where the longest quiet run ends, from the first loud sample
};
Stretch first_stretch(const std::vector<int16_t>& s) {
    auto loud = [&](size_t i) { return s[i] > 2000 || s[i] < -2000; };
    Stretch t;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!loud(i)) continue;
        if (t.first >= 0 && int64_t(i) - t.last > RATE / 10) break;
        if (t.first < 0) t.first = int64_t(i);
        t.last = int64_t(i);
    }
    if (t.first < 0) return t;
    int64_t quiet = 0;
    for (int64_t i = t.first + 1; i <= t.last; ++i) {
        quiet = s[size_t(i)] <= 200 && s[size_t(i)] >= -200 ? quiet + 1 : 0;
        if (quiet > t.longest_quiet) {
            t.longest_quiet = quiet;
            t.quiet_at = i - t.first;
        }
        if ((s[size_t(i)] >= 0) != (s[size_t(i - 1)] >= 0)) ++t.crossings;
    }
    return t;
}

std::vector<std::string> disk_output(const std::string& file) {
    return {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file};
}

// The demo's opening clip: a second of a 660 Hz tone, heard whole and without a gap.
TEST(MoviePlayerProgram, TheDemosOpeningIsHeardWholeWithoutAGap) {
    TempDir dir;
    const std::string game = dir.path + "/game";
    std::filesystem::copy(k_build + "/demo/game", game, std::filesystem::copy_options::recursive);
    const std::string raw = dir.join("out.raw");
    const ProgramRun run = program_run({k_program, game}, disk_output(raw), 60000);
    ASSERT_FALSE(run.timed_out) << run.output;
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string log = read_file_bytes(game + "/debuglog.txt");
    ASSERT_NE(log.find("\nopening played\n"), std::string::npos) << log;
    const std::vector<int16_t> s = heard(raw);
    const Stretch t = first_stretch(s);
    ASSERT_GE(t.first, 0) << "the opening was not heard";
    EXPECT_NEAR(double(t.last - t.first), 1.0 * RATE, 0.03 * RATE) << "the opening's tone is not heard whole";
    EXPECT_LT(t.longest_quiet, RATE / 1000) << "a gap in the opening's tone, " << t.quiet_at << " samples into it";
    EXPECT_NEAR(double(t.crossings) / (double(t.last - t.first) / RATE), 2 * 660.0, 40.0) << "not the opening's tone";
}

// With the engine's sound off in the project settings, a movie still has its sound: the
// game plays a clip with a tone and ends when it has ended.
TEST(MoviePlayerProgram, AMovieIsHeardWithTheEnginesSoundOff) {
    TempDir dir;
    const std::string game = dir.path + "/game";
    std::filesystem::create_directories(game);
    std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", game + "/kscfg.dat");
    MovSpec spec;
    spec.w = 64;
    spec.h = 48;
    spec.frames = 20;  // 0.8 s
    spec.sound = mov_tone(440.0);
    ASSERT_TRUE(mov_write(game + "/clip.mpg", spec, mov_grey([](int n) { return 10 * n; })));
    const KvResult r = kv_compile(
        "set window 128 96\nset sound_mode 0\n"
        "command 70 movie file:str play:num x:num y:num width:num height:num volume:num\n"
        "command 72 moviequery playing:num x:num y:num width:num height:num volume:num kind:str out:num\n"
        "int progress = 1\nint frames = 0\n"
        "script main\n*SYSTEM_START\n"
        "  movie file=\"clip.mpg\", play=1\n"
        "  loop\n"
        "    moviequery playing=1, out=progress\n"
        "    if progress == 0\n      break\n    endif\n"
        "    frames += 1\n"
        "    if frames >= 600\n      break\n    endif\n"
        "    wait 1\n"
        "  endloop\n"
        "  end\n");
    ASSERT_TRUE(r.ok) << r.error_text();
    std::vector<KvPackFile> files;
    for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
    std::string err;
    ASSERT_EQ(kvpack_write_file(game + "/data.kpf", files, {}, &err), 0) << err;

    const std::string raw = dir.join("out.raw");
    const ProgramRun run = program_run({k_program, game}, disk_output(raw), 60000);
    ASSERT_FALSE(run.timed_out) << run.output;
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << run.output;
    const std::vector<int16_t> s = heard(raw);
    const Stretch t = first_stretch(s);
    ASSERT_GE(t.first, 0) << "the movie was not heard (" << s.size() << " samples played)";
    EXPECT_NEAR(double(t.last - t.first), 0.8 * RATE, 0.03 * RATE);
    EXPECT_LT(t.longest_quiet, RATE / 1000) << "a gap in the movie's tone, " << t.quiet_at << " samples into it";
    EXPECT_NEAR(double(t.crossings) / (double(t.last - t.first) / RATE), 2 * 440.0, 30.0) << "not the movie's tone";
}

}  // namespace
