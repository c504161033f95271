// Window 0 taken to full screen and back by a game's script, run by the real program in a
// real window on a private X server with no window manager: the screen is read back and
// the picture must cover it, scaled and placed as the view fit says, then sit in its
// window again. The script waits for a folder the test makes after each look, so no step
// depends on how fast a loaded machine runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/png_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

constexpr uint32_t k_red = 0xC83232, k_green = 0x32C832, k_blue = 0x3232C8, k_black = 0, k_white = 0xFFFFFF;

// A 320 x 240 picture: red, with a 32 x 32 green square in its top-left corner and a
// blue one in its bottom-right corner.
std::string game_source(const std::string& steps) {
    return "set window 320 240\nset shown 1\nset image_ext 1\n"
           "command 1 cg name:str num:num visible:num opacity:num x:num y:num priority:num tone:num colour:num "
           "width:num height:num p11:num p12:num p13:num p14:num p15:num p16:num p17:num p18:num p19:num p20:num "
           "p21:num p22:num p23:num p24:num p25:num p26:num p27:num x100:num y100:num p30:num p31:num p32:num "
           "p33:num p34:num p35:num p36:num p37:num p38:num p39:num p40:num p41:num p42:num p43:num p44:num "
           "p45:num file:str\n"
           "command 105 window n:num caption:str alpha:num shown:num x:num y:num z:num width:num height:num cw:num "
           "ch:num fg:num maxbox:num fs:num\n"
           "command 93 display saver:num background:num width:num height:num\n"
           "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n"
           "int found = 0\nint frames = 0\nstr step = \"\"\n"
           "script main\n*SYSTEM_START\n"
           "  cg \"bg\", priority=1, file=\"bg\"\n"
           "  cg \"tl\", priority=2, file=\"mark_g\"\n"
           "  cg \"br\", priority=2, file=\"mark_b\", x=288, y=208\n"
           "  wait 2\n" +
           steps +
           "  end\n"
           // Waits for the folder `step` (at most about two minutes of frames).
           "*await\n"
           "  found = 0\n  frames = 0\n"
           "  loop\n"
           "    fileinfo path=step, exists=1, out=found\n"
           "    if found == 1\n      break\n    endif\n"
           "    frames += 1\n"
           "    if frames >= 7200\n      break\n    endif\n"
           "    wait 1\n"
           "  endloop\n"
           "  return 0\n";
}

struct Game {
    TempDir dir;
    std::string path;
    explicit Game(const std::function<std::string(const std::string&)>& steps) : path(dir.path + "/game") {
        std::filesystem::create_directories(path);
        // Every setting at its default: the picture fits inside the screen, keeping its aspect.
        dir.write("game/kscfg.dat", std::string(128, '\xFF'));
        KvResult r = kv_compile(game_source(steps(dir.path)));
        EXPECT_TRUE(r.ok) << r.error_text();
        std::vector<KvPackFile> files = {
            {"bg.png", png_solid(320, 240, 0xFF000000u | k_red)},
            {"mark_g.png", png_solid(32, 32, 0xFF000000u | k_green)},
            {"mark_b.png", png_solid(32, 32, 0xFF000000u | k_blue)},
        };
        for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
        std::string err;
        EXPECT_EQ(kvpack_write_file(path + "/data.kpf", files, {}, &err), 0) << err;
    }
};

// One point of the screen and the colour it must show.
struct Probe {
    const char* what;
    int x, y;
    uint32_t rgb;
};

bool near(uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (a - b > 2 || b - a > 2) return false;
    }
    return true;
}

bool all_seen(const XvfbScreen& shot, const std::vector<Probe>& probes) {
    for (const Probe& p : probes)
        if (!near(shot.at(p.x, p.y), p.rgb)) return false;
    return true;
}

std::string describe(const XvfbScreen& shot, const std::vector<Probe>& probes) {
    std::ostringstream out;
    for (const Probe& p : probes)
        out << "\n  " << p.what << " (" << p.x << ", " << p.y << "): " << std::hex << shot.at(p.x, p.y) << " want "
            << p.rgb << std::dec;
    return out.str();
}

// Reads the screen until every probe shows its colour, the program ends, or a minute
// passes; then reads it once more, so a frame being put up is not what is judged.
bool wait_for(const Xvfb& x, ProgramHandle* h, const std::vector<Probe>& probes, XvfbScreen* shot) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && program_running(h)) {
        if (x.screenshot(shot) && all_seen(*shot, probes)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return x.screenshot(shot) && all_seen(*shot, probes);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

void next_step(const std::string& folder) { std::filesystem::create_directory(folder); }

}  // namespace

TEST(FullScreen, Window0CoversTheScreenRefittedAndComesBackUnderXvfb) {
    // A 16:9 screen for a 4:3 game: the picture is scaled 3 times to 960 x 720 and
    // centred, with black bars 160 pixels wide at the sides.
    Xvfb x;
    if (!x.start(1280, 720)) GTEST_SKIP() << "no Xvfb";
    XvfbScreen shot;
    for (int i = 0; i < 100 && !(x.screenshot(&shot) && shot.at(5, 5) == k_white); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Game game([](const std::string& dir) {
        auto await = [&](const char* name) { return "  step = \"" + dir + "/" + name + "\"\n  call *await\n"; };
        return "  window n=0, fs=1\n" + await("fitted") +
               // A 16:9 logical size in full screen fills the same screen.
               "  display width=320, height=180\n" + await("filled") +
               "  display width=320, height=240\n  window n=0, fs=0\n" + await("windowed");
    });
    ProgramHandle* h = program_start({k_program, game.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                              "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});

    const std::vector<Probe> fitted = {
        {"bar, top-left corner", 0, 0, k_black},
        {"bar, bottom-right corner", 1279, 719, k_black},
        {"left bar by the picture", 150, 360, k_black},
        {"right bar by the picture", 1130, 360, k_black},
        {"picture's left edge", 170, 360, k_red},
        {"picture's right edge", 1110, 360, k_red},
        {"green square, 96 x 96 from (160, 0)", 250, 90, k_green},
        {"right of it", 262, 48, k_red},
        {"below it", 208, 102, k_red},
        {"blue square, 96 x 96 up to (1119, 719)", 1030, 630, k_blue},
        {"left of it", 1018, 672, k_red},
        {"above it", 1072, 618, k_red},
    };
    const bool fitted_seen = wait_for(x, h, fitted, &shot);
    EXPECT_TRUE(fitted_seen) << "full screen never showed the fitted picture:" << describe(shot, fitted);
    next_step(game.dir.path + "/fitted");

    // 320 x 180 into 1280 x 720: the 320 x 240 picture is drawn 4 times wide and 3 times
    // high over the whole screen.
    const std::vector<Probe> filled = {
        {"green square in the top-left corner", 0, 0, k_green},
        {"green square's far corner", 120, 88, k_green},
        {"right of it", 132, 48, k_red},
        {"blue square in the bottom-right corner", 1279, 719, k_blue},
        {"blue square's far corner", 1160, 632, k_blue},
        {"left bar's place", 80, 360, k_red},
        {"right bar's place", 1200, 360, k_red},
    };
    if (fitted_seen) {
        EXPECT_TRUE(wait_for(x, h, filled, &shot)) << "the new logical size was not refitted:" << describe(shot, filled);
    }
    next_step(game.dir.path + "/filled");

    // Back in its window: 320 x 240 unscaled, centred on the screen as it was opened,
    // the screen's own white around it.
    const std::vector<Probe> windowed = {
        {"screen's corner", 0, 0, k_white},
        {"left of the window", 470, 360, k_white},
        {"right of the window", 810, 360, k_white},
        {"above the window", 640, 230, k_white},
        {"below the window", 640, 490, k_white},
        {"green square", 485, 245, k_green},
        {"green square's far corner", 511, 271, k_green},
        {"right of it", 514, 250, k_red},
        {"blue square", 795, 475, k_blue},
        {"blue square's near corner", 768, 448, k_blue},
        {"picture's middle", 640, 360, k_red},
    };
    if (fitted_seen) {
        EXPECT_TRUE(wait_for(x, h, windowed, &shot)) << "the window did not come back:" << describe(shot, windowed);
    }
    next_step(game.dir.path + "/windowed");

    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
}
