// Movie sound through the real program: SDL's disk audio driver writes what the output
// played to a file at the output's own pace, and the test reads it back sample by sample;
// or into a pipe that the test empties as it comes, with the window on a private X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/packed_game.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_timeline.h"
#include "tests/support/xvfb.h"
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
    ASSERT_EQ(write_packed_game(game,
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
        "  end\n"), "");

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

// What the program plays, heard as it is played: SDL's disk driver writes its output
// into a pipe that the ear empties. At the tone's first sample the ear looks at the
// screen and stops listening until told to go on; the output, and the movie's clock
// with it, can then run on only by what the pipe (one page) and the driver's block in
// hand hold, however slowly the machine runs.
struct Ear {
    const Xvfb* x = nullptr;
    XTimeline* timeline = nullptr;
    int fd = -1;
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool heard = false;  // the tone began
    bool go_on = false;
    XvfbScreen at_tone;  // the screen then

    void listen() {
        std::string frames;  // what was read and is not yet a whole frame
        char buf[1024];      // a small read: the look follows the tone's first sample closely
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0) return;  // the program closed its output
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return;
            }
            if (heard) continue;
            frames.append(buf, size_t(n));
            bool loud = false;
            size_t i = 0;
            for (; i + 4 <= frames.size() && !loud; i += 4) {
                int16_t left;
                std::memcpy(&left, frames.data() + i, 2);
                loud = left > 2000 || left < -2000;
            }
            frames.erase(0, i);
            if (!loud) continue;
            x->screenshot(&at_tone);
            if (timeline) timeline->note("heard the tone, read the screen");
            std::unique_lock<std::mutex> lock(m);
            heard = true;
            cv.notify_all();
            cv.wait(lock, [this] { return go_on; });
        }
    }
    bool start(const Xvfb& server, const std::string& path, XTimeline* steps) {
        x = &server;
        timeline = steps;
        if (::mkfifo(path.c_str(), 0600) != 0) return false;
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
        thread = std::thread([this] { listen(); });
        return true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        go_on = true;
        cv.notify_all();
    }
    // After the program's end: a writer that comes and goes ends a wait for data that
    // never came (a program that did not open its output).
    void stop(const std::string& path) {
        release();
        const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
        if (thread.joinable()) thread.join();
        if (fd >= 0) ::close(fd);
    }
};

// Which picture of the clip below the screen shows at (x, y): 0 white, 1 grey, 2 dark
// grey (the later ones), -1 black (none yet), -2 anything else.
int clip_picture(const XvfbScreen& shot, int x, int y) {
    const uint32_t at = shot.at(x, y);
    if (xvfb_near(at, 0xFFFFFF, 24)) return 0;
    if (xvfb_near(at, 0x808080, 24)) return 1;
    if (xvfb_near(at, 0x202020, 24)) return 2;
    if (xvfb_near(at, 0x000000, 8)) return -1;
    return -2;
}

}  // namespace

// A movie that the game starts in its first frame, before window 0 has been shown, is
// seen from its first picture: when its tone begins the window is on the screen (the
// program's black around the movie, not the server's white), and the first picture of
// the movie that reaches the screen is the white one or the next: the output is held
// there, so the clock cannot pass two pictures' time after the tone's first sample.
TEST(MoviePlayerProgram, AMovieOfTheFirstFrameIsSeenFromItsFirstPicture) {
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    TempDir dir;
    const std::string game = dir.path + "/game";
    std::filesystem::create_directories(game);
    dir.write("game/kscfg.dat", std::string(128, '\xFF'));
    MovSpec spec;
    spec.w = 64;
    spec.h = 48;
    spec.frames = 25;  // 1 s
    spec.sound = mov_tone(440.0);
    ASSERT_TRUE(mov_write(game + "/clip.mpg", spec, mov_grey([](int n) { return n == 0 ? 255 : n == 1 ? 128 : 32; })));
    ASSERT_EQ(write_packed_game(game,
        "set window 320 240\nset shown 1\n"
        "command 70 movie file:str play:num x:num y:num width:num height:num volume:num\n"
        "command 72 moviequery playing:num x:num y:num width:num height:num volume:num kind:str out:num\n"
        "int progress = 1\nint frames = 0\n"
        "script main\n*SYSTEM_START\n"
        "  movie file=\"clip.mpg\", play=1, x=0, y=0, width=160, height=120\n"
        "  loop\n"
        "    moviequery playing=1, out=progress\n"
        "    if progress == 0\n      break\n    endif\n"
        "    frames += 1\n"
        "    if frames >= 7200\n      break\n    endif\n"
        "    wait 1\n"
        "  endloop\n"
        "  end\n"), "");

    const std::string out = dir.join("out.raw");
    XTimeline timeline;
    ASSERT_TRUE(timeline.start(x.display));
    Ear ear;
    ASSERT_TRUE(ear.start(x, out, &timeline)) << std::strerror(errno);
    timeline.note("program started");
    ProgramHandle* h = program_start({k_program, game}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                         "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out,
                                                         "LSAN_OPTIONS=detect_leaks=0", k_program_trace});
    // The window, 320 x 240, is centred on the screen; the movie fills its top-left quarter.
    const std::vector<XvfbProbe> around = {{"the window right of and below the movie", 720, 420, 0}};
    const bool heard = program_poll(h, [&] {
        std::lock_guard<std::mutex> lock(ear.m);
        return ear.heard;
    });
    EXPECT_TRUE(heard) << "the tone was never heard";
    if (heard) {
        EXPECT_TRUE(xvfb_all_seen(ear.at_tone, around))
            << "window 0 was not on the screen when the tone began:" << xvfb_describe(ear.at_tone, around);
        XvfbScreen shot;
        int first = -1;
        const bool seen = program_poll(h, [&] {
            if (!x.screenshot(&shot) || !xvfb_all_seen(shot, around)) return false;
            first = clip_picture(shot, 520, 280);
            return first != -1;
        });
        EXPECT_TRUE(seen) << "no picture of the movie reached the screen";
        if (seen) {
            EXPECT_TRUE(first == 0 || first == 1)
                << "the first picture on the screen was " << (first == 2 ? "a later one" : "none of the movie's")
                << std::hex << " (" << shot.at(520, 280) << ")";
        }
    }
    ear.release();
    const ProgramRun run = program_wait(h, 60000);
    ear.stop(out);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << run.output;
    if (!heard) ADD_FAILURE() << "the program's output, without the tone: " << run.output;
    timeline.take(run.output);
    if (HasFailure()) ADD_FAILURE() << "what happened:" << timeline.text();
}

