// Script services as a player meets them, through the real program on writer-built
// games run headless: random numbers across launches, folder listings, the settings
// store, web addresses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/packed_game.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A game folder: the demo's settings file and one pack with the compiled game.
struct Game {
    TempDir dir;
    std::string path;
    explicit Game(const std::string& source) : path(dir.path + "/game") {
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", path + "/kscfg.dat");
        EXPECT_EQ(write_packed_game(path, source), "");
    }
    // Runs the game to its end, headless; the game folder's own files stay for checking.
    ProgramRun run(std::vector<std::string> env = {}) const {
        env.push_back("SDL_VIDEODRIVER=dummy");
        env.push_back("SDL_AUDIODRIVER=dummy");
        ProgramRun r = program_run({k_program, path}, env, 60000);
        EXPECT_FALSE(r.timed_out) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << r.output;
        return r;
    }
    // The lines the game appended to its debug log (the run's banner left out).
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        for (std::string& line : lines_of(read_file_bytes(path + "/debuglog.txt")))
            if (line.rfind("//", 0) != 0) out.push_back(std::move(line));
        return out;
    }
};

}  // namespace

// The generator is seeded at start-up from a clock that runs on between launches: two
// launches of one game draw different numbers.
TEST(Services, RandomNumbersDifferFromLaunchToLaunch) {
    Game game("int r[4]\nscript main\n*SYSTEM_START\n"
              "  math r[0], 0, 2000000000, random=1\n"
              "  math r[1], 0, 2000000000, random=1\n"
              "  math r[2], 0, 2000000000, random=1\n"
              "  math r[3], 0, 2000000000, random=1\n"
              "  system 52, s1=str(r[0]) + \" \" + str(r[1]) + \" \" + str(r[2]) + \" \" + str(r[3])\n"
              "  end\n");
    std::vector<std::string> draws[2];
    for (auto& d : draws) {
        std::filesystem::remove(game.path + "/debuglog.txt");
        game.run();
        d = game.log_lines();
        ASSERT_EQ(d.size(), 1u);
    }
    EXPECT_NE(draws[0], draws[1]) << draws[0][0];
}

// A folder lists in name order with letter case ignored (letters taken as capitals, so "_"
// after "Z"), as the games' own system lists it, whatever order the folder keeps.
TEST(Services, AFolderListsInNameOrder) {
    Game game("str dropped[16] id 14\nint dropcount id 15\nstr line = \"\"\nint i = 0\n"
              "script main\n*SYSTEM_START\n"
              "  system 21, s1=\"list\", s2=\"txt\", i1=1\n"
              "  loop dropcount\n    line = line + dropped[i] + \" \"\n    i += 1\n  endloop\n"
              "  system 52, s1=line\n"
              "  end\n");
    std::filesystem::create_directories(game.path + "/list");
    for (const char* name : {"zeta.txt", "alpha.txt", "Mid.TXT", "b.txt", "a.txt", "_under.txt", "c.png"})
        std::ofstream(game.path + "/list/" + name) << "1";
    std::filesystem::create_directories(game.path + "/list/Sub");
    game.run();
    EXPECT_EQ(game.log_lines(), std::vector<std::string>{"a.txt alpha.txt b.txt Mid.TXT Sub/ zeta.txt _under.txt "});
}

// The settings store answers key and value names in any letter case; deleting a key takes
// only one without subkeys, and an empty value name deletes the key's default value.
TEST(Services, TheSettingsStoreIgnoresLetterCaseAndDeletesAsTheRegistryDoes) {
    TempDir config;
    config.write("kavrin/settings.txt",
                 "HKCU\\SOFTWARE\\Maker\\Game\\path=C:\\Games\\Game\n"
                 "HKLM\\Software\\Maker\\Game\\=default\n"
                 "HKLM\\Software\\Maker\\Game\\old=1\n"
                 "HKLM\\Software\\Maker\\Game\\keep=2\n"
                 "HKLM\\Software\\Maker\\Game\\Sub\\v=3\n"
                 "HKLM\\Software\\Maker\\LEAF\\a=4\n"
                 "HKLM\\Software\\Maker\\Leafy\\a=5\n");
    Game game("command 78 regread key:str value:str out:num\nstr v\n"
              "script main\n*SYSTEM_START\n"
              "  regread \"HKEY_CURRENT_USER\\\\Software\\\\Maker\\\\Game\", \"Path\", `v\n"
              "  system 52, s1=\"path=\" + v\n"
              "  system 37, s1=\"Software\\\\Maker\\\\Game\"\n"     // its subkey keeps it
              "  system 36, s1=\"software/maker/game\", s2=\"\"\n"  // its default value
              "  system 36, s1=\"SOFTWARE\\\\MAKER\\\\GAME\", s2=\"OLD\"\n"
              "  system 37, s1=\"Software\\\\Maker\\\\Leaf\"\n"
              "  end\n");
    game.run({"XDG_CONFIG_HOME=" + config.path});
    EXPECT_EQ(game.log_lines(), std::vector<std::string>{"path=C:\\Games\\Game"});
    EXPECT_EQ(read_file_bytes(config.join("kavrin/settings.txt")),
              "HKCU\\SOFTWARE\\Maker\\Game\\path=C:\\Games\\Game\n"
              "HKLM\\Software\\Maker\\Game\\keep=2\n"
              "HKLM\\Software\\Maker\\Game\\Sub\\v=3\n"
              "HKLM\\Software\\Maker\\Leafy\\a=5\n");
}

// Addresses go to the desktop's opener, here a stand-in first on PATH that records what it
// was given; a file that is not there opens nothing and shows no box.
TEST(Services, WebAndMailAddressesOpenThroughTheDesktop) {
    TempDir bin;
    const std::string record = bin.join("opened");
    const std::string opener = bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    Game game("command 20 file f:str g:str d:str mkdir:num copy:num del:num open:num openwait:num params:str\n"
              "script main\n*SYSTEM_START\n"
              "  file f=\"https://Example.com/Help/Index.html\", open=1\n"
              "  file f=\"MAILTO:Someone@Example.com?subject=a/b\", openwait=1, params=\"ignored\"\n"
              "  file f=\"missing.txt\", open=1\n"
              "  system 52, s1=\"went on\"\n"
              "  end\n");
    const char* path = std::getenv("PATH");
    const ProgramRun run = game.run({"PATH=" + bin.path + ":" + (path ? path : "/usr/bin:/bin")});
    EXPECT_EQ(game.log_lines(), std::vector<std::string>{"went on"});
    // Nobody waits for the opener: its lines come once both have run.
    std::vector<std::string> opened;
    for (int i = 0; i < 6000 && opened.size() < 2; ++i) {
        opened = lines_of(read_file_bytes(record));
        if (opened.size() < 2) ::usleep(5000);
    }
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/help/index.html",
                                                "mailto:someone@example.com?subject=a/b"}));
    // A box, headless, would have left its text on standard error.
    EXPECT_EQ(run.output.find("\xE8\xB5\xB7\xE5\x8B\x95\xE3\x81\xA7\xE3\x81\x8D"), std::string::npos) << run.output;
}
