// Writer-built games run by the real program, headless: what a game meets beyond the
// demo (damaged images, empty folders, start-up facts) must not end it early.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_commands.h"
#include "tests/support/packed_game.h"
#include "tests/support/png_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/animwriter/anim_writer.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

using Bytes = std::vector<uint8_t>;

// A game folder: the demo's settings file and one pack with the compiled game and files.
struct Game {
    TempDir dir;
    std::string path;
    explicit Game(const std::string& source, std::vector<KvPackFile> files) : path(dir.path + "/game") {
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(k_build + "/demo/built/kscfg.dat", path + "/kscfg.dat");
        EXPECT_EQ(write_packed_game(path, source, std::move(files)), "");
    }
};

const char* const k_commands =
    CG_COMMAND_LINE
    "command 86 save name:str slot:num dno:num var:str layer:str num:num\n"
    "command 3 objdel name:str num:num\n";

// Damaged images without an error code of their own, a folder of size 0 and an index
// beyond a variable's dimensions: the game runs past them all and saves at its end,
// after checking start-up's facts (this system counts as a newer one, code 255).
TEST(Game, RunsPastWhatEndedItEarlyBefore) {
    Bytes half = png_solid(16, 16, 0xFF00FF00);
    half.resize(half.size() - 20);
    const Bytes open_gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0,
                            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0};
    Bytes cut_bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 24, 0};
    cut_bmp.resize(54, 0);
    cut_bmp.resize(54 + 12 * 2 + 5, 0x40);  // two of four rows and a part of the third
    Game game(std::string("set window 128 64\nset image_ext 1 4 2\n") + k_commands +
                  "int done = 0\nint one = 7\nint os id 2\n"
                  "script main\n*SYSTEM_START\n"
                  "  cg \"grp/\", width=0, height=0, priority=5\n"
                  "  cg \"grp/half\", priority=1, file=\"half\"\n"
                  "  cg \"gif\", priority=2, file=\"open\"\n"
                  "  cg \"bmp\", priority=3, file=\"cut\"\n"
                  "  if os != 255\n    goto *skip\n  endif\n"
                  "  if one[1] != 7\n    goto *skip\n  endif\n"
                  "  done = 1\n  save dno=1, var=done\n  save \"done\"\n"
                  "*skip\n  end\n",
              {{"half.png", half}, {"open.gif", open_gif}, {"cut.bmp", cut_bmp}});
    ProgramRun run = program_run({k_program, game.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(game.path + "/save/done.sd")) << run.output;
}

// A sequence attached from the pack and stepped by the real program: each frame's colour
// and alpha read back through the object query, the count through the sequence query;
// the game saves only when every answer was right (under the sanitizers the freed and
// deleted sequences also leave nothing behind).
TEST(Game, ASequenceIsAttachedSteppedAndFreed) {
    const uint8_t red[3] = {250, 10, 10}, green[3] = {10, 250, 10}, blue[3] = {10, 10, 250}, half[1] = {128};
    const AnimBytes a = anim_test_jpeg(8, 4, 1, half);
    const AnimBytes seq = anim_test_sequence(
        {{anim_test_jpeg(8, 4, 3, red), a}, {anim_test_jpeg(8, 4, 3, green), a}, {anim_test_jpeg(8, 4, 3, blue), a}}, 1,
        11, 22, 33);
    Game game(std::string("set window 128 64\nset image_ext 1\n") + k_commands +
                  "command 4 objget name:str num:num q2:num q3:num q4:num q5:num q6:num q7:num q8:num q9:num q10:num q11:num q12:num q13:num q14:num q15:num q16:num q17:num q18:num q19:num q20:num q21:num winalpha:num q23:num rgb:num q25:num q26:num q27:num q28:num q29:num q30:num q31:num q32:num out:num px:num py:num\n"
                  "command 109 anim name:str num:num file:str frame:num\n"
                  "command 110 animfree name:str num:num\n"
                  "command 111 animquery name:str num:num out:num count:num info1:num info2:num info3:num\n"
                  "int c = 0\nint n = 0\nint done = 0\n"
                  "script main\n*SYSTEM_START\n"
                  "  cg \"seq\", priority=1, file=\"\", x=10, y=4\n"
                  "  anim \"seq\", file=\"Anim/Walk.anm\", frame=1\n"
                  "  objget \"seq\", rgb=1, px=4, py=2, out=c\n"
                  "  if c / 65536 > 30 || c / 256 % 256 < 220 || c % 256 > 30\n    goto *bad\n  endif\n"
                  "  objget \"seq\", winalpha=0, px=14, py=6, out=c\n"
                  "  if c < 120 || c > 136\n    goto *bad\n  endif\n"
                  "  wait 1\n"
                  "  anim \"seq\", frame=9\n"
                  "  objget \"seq\", rgb=1, px=7, py=3, out=c\n"
                  "  if c / 65536 > 30 || c / 256 % 256 > 30 || c % 256 < 220\n    goto *bad\n  endif\n"
                  "  animquery \"seq\", out=n, count=1\n"
                  "  if n != 3\n    goto *bad\n  endif\n"
                  "  animquery \"seq\", out=n, info2=1\n"
                  "  if n != 22\n    goto *bad\n  endif\n"
                  "  animfree \"seq\"\n"
                  "  animquery \"seq\", out=n, count=1\n"
                  "  if n != 0\n    goto *bad\n  endif\n"
                  "  cg \"other\", priority=2, file=\"\"\n"
                  "  anim \"other\", file=\"anim/walk.anm\", frame=0\n"
                  "  objdel \"other\"\n"
                  "  done = 1\n  save \"done\"\n"
                  "*bad\n  end\n",
              {{"anim\\walk.anm", seq}});
    ProgramRun run = program_run({k_program, game.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(game.path + "/save/done.sd")) << run.output;
}

// Half a second of 8-bit mono silence at 8000 Hz, as a WAV file.
Bytes wav_silence() {
    const uint32_t n = 4000;
    Bytes b(44 + n, 0x80);
    auto put = [&b](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    auto tag = [&b](size_t at, const char* t) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(t[i]);
    };
    tag(0, "RIFF");
    put(4, 36 + n, 4);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put(16, 16, 4);
    put(20, 1, 2);     // PCM
    put(22, 1, 2);     // mono
    put(24, 8000, 4);  // samples per second
    put(28, 8000, 4);  // bytes per second
    put(32, 1, 2);     // block
    put(34, 8, 2);     // bits
    tag(36, "data");
    put(40, n, 4);
    return b;
}

// The program frees its four trees after its shutdown, each by its owner: layers with
// folders, pictures and a record two names share, sounds in a folder (one playing, one
// only loaded), nested menu items, and tasks, one of them inside a call. The plain run
// sees the game reach its end and exit 0; under the sanitizers a record freed twice, or
// one the teardown left behind, fails the run.
TEST(Game, TheTreesGoWithTheProgramAtItsEnd) {
    Game game(std::string("set window 128 64\nset image_ext 1\nset sound_ext 2\n") + k_commands +
                  "command 89 sound path:str enabled:num file:str play:num pause:num fade:num start:num "
                  "loopstart:num loopend:num loops:num volume:num pan:num freq:num exists:num\n"
                  "command 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
                  "int done = 0\n"
                  "script main\n*SYSTEM_START\n"
                  "  cg \"grp/\", width=16, height=16, priority=5\n"
                  "  cg \"grp/pic\", priority=1, file=\"pic\"\n"
                  "  cg \"twin\", priority=2, share=\"grp/pic\"\n"
                  "  cg \"grp/sub/\", width=8, height=8, priority=2\n"
                  "  cg \"grp/sub/pic\", priority=1, file=\"pic\"\n"
                  "  sound \"fx/\"\n"
                  "  sound \"fx/tone\", file=\"tone\", play=1\n"
                  "  sound \"fx/held\", file=\"tone\"\n"
                  "  menuitem \"popup/\", text=\"popup\", order=1\n"
                  "  menuitem \"popup/sub/\", text=\"sub\", order=1\n"
                  "  menuitem \"popup/sub/go\", text=\"go\", order=1, id=1\n"
                  "  task \"w1\", label=\"idle\"\n"
                  "  task \"w2\", label=\"deep\"\n"
                  "  wait 3\n"
                  "  done = 1\n  save \"done\"\n  end\n"
                  "*idle\n  wait 1\n  goto *idle\n"
                  "*deep\n  call *idle\n  end\n",
              {{"pic.png", png_solid(8, 8, 0xFF2040C0)}, {"tone.wav", wav_silence()}});
    ProgramRun run = program_run({k_program, game.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(game.path + "/save/done.sd")) << run.output;
}

}  // namespace
