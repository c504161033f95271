// Writer-built games run by the real program, headless: what a game meets beyond the
// demo (damaged images, empty folders, start-up facts) must not end it early.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/png_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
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
        std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", path + "/kscfg.dat");
        KvResult r = kv_compile(source);
        EXPECT_TRUE(r.ok) << r.error_text();
        for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
        std::string err;
        EXPECT_EQ(kvpack_write_file(path + "/data.kpf", files, {}, &err), 0) << err;
    }
};

const char* const k_commands =
    "command 1 cg name:str num:num visible:num opacity:num x:num y:num priority:num tone:num colour:num width:num "
    "height:num p11:num p12:num p13:num p14:num p15:num p16:num p17:num p18:num p19:num p20:num p21:num p22:num "
    "p23:num p24:num p25:num p26:num p27:num x100:num y100:num p30:num p31:num p32:num p33:num p34:num p35:num "
    "p36:num p37:num p38:num p39:num p40:num p41:num p42:num p43:num p44:num p45:num file:str share:str "
    "alphafrom:str p49:num p50:num maskpath:str p52:num p53:num blend:num p55:num p56:num p57:num\n"
    "command 86 save name:str slot:num dno:num var:str layer:str num:num\n";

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

}  // namespace
