/*
 * Builds a packed game whose script and test advance in step through folders. The constructor
 * compiles the fixed opening, the test's steps and a waiting routine into one script and packs it
 * with three plain pictures. Afterwards await supplies the script lines that wait for a folder,
 * next makes that folder, and log reads back what the script wrote.
 */
#include "tests/support/game_commands.h"
#include "tests/support/marked_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/png_writer.h"
#include "tools/writer/kvwriter.h"

namespace {

// The pieces are joined as they are, so declarations and steps must end their own lines. The names
// found, frames and step are taken by the waiting routine. The blue mark stands at 320 - 32 = 288
// and 240 - 32 = 208, flush with the corner. When the wait runs out, *await returns just as it
// does on success, so the script goes on either way.
std::string game_source(const std::string& declarations, const std::string& steps) {
    return "set window 320 240\nset shown 1\nset image_ext 1\n"
           CG_COMMAND_LINE
           "command 105 window n:num caption:str alpha:num shown:num x:num y:num z:num width:num height:num cw:num "
           "ch:num fg:num maxbox:num fs:num min:num max:num canmax:num canmin:num close:num flashn:num "
           "flashms:num root:str menu:str shape:str drag:str border:num\n"
           "command 107 wquery n:num out:num exists:num alpha:num shown:num active:num caption:num x:num y:num "
           "p9:num width:num height:num cwidth:num cheight:num monitor:num fs:num maxed:num mined:num\n"
           "command 93 display saver:num background:num width:num height:num\n"
           "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n" +
           declarations +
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

}  // namespace

// dir is declared before path and so is made first; by the time steps is called with this object,
// both are ready and await can be used inside it.
MarkedGame::MarkedGame(const std::function<std::string(const MarkedGame&)>& steps, const std::string& declarations,
                       std::vector<KvPackFile> files)
    : path(dir.path + "/game") {
    std::filesystem::create_directories(path);
    // Every setting at its default: the picture fits inside the screen, keeping its aspect.
    dir.write("game/kscfg.dat", std::string(128, '\xFF'));
    KvResult r = kv_compile(game_source(declarations, steps(*this)));
    EXPECT_TRUE(r.ok) << r.error_text();
    // The top byte is alpha, so it is set to FF here: red becomes 0xFFC83232, opaque.
    files.push_back({"bg.png", png_solid(320, 240, 0xFF000000u | MARKED_RED)});
    files.push_back({"mark_g.png", png_solid(32, 32, 0xFF000000u | MARKED_GREEN)});
    files.push_back({"mark_b.png", png_solid(32, 32, 0xFF000000u | MARKED_BLUE)});
    for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
    std::string err;
    EXPECT_EQ(kvpack_write_file(path + "/data.kpf", files, {}, &err), 0) << err;
}

std::string MarkedGame::await(const std::string& name) const {
    return "  step = \"" + dir.path + "/" + name + "\"\n  call *await\n";
}

// Must be given the same name as await. A folder that already exists is no error, so a repeated
// call changes nothing.
void MarkedGame::next(const std::string& name) const { std::filesystem::create_directory(dir.path + "/" + name); }

std::vector<std::string> MarkedGame::log() const {
    std::vector<std::string> lines;
    // Read afresh on each call; while the program is still writing, the last line may be
    // incomplete.
    std::istringstream in(read_file_bytes(path + "/debuglog.txt"));
    for (std::string line; std::getline(in, line);) {
        // getline cuts at the line feed only, so a carriage return before it would spoil the exact
        // comparison in logged.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The log's own header lines of each run.
        if (line.rfind("//", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

bool MarkedGame::logged(const std::string& line) const {
    for (const std::string& l : log())
        if (l == line) return true;
    return false;
}
