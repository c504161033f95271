// Resource lookup over real packs made by the packer, read on the file reader thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/locks.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/bytes.h"
#include "platform/path.h"
#include "platform/resources.h"
#include "tests/core/pack_fixture.h"
#include "tests/support/recording_ui.h"

namespace {

class ResPacks : public PackGame {
protected:
    RecordingUiScope ui;
    std::string old_cwd;

    void SetUp() override {
        PackGame::SetUp();
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path.c_str()), 0);  // the game folder is the working folder
        plat_path_cache_clear();
        app_init_locks();
        res_reset_state();
        g_image_ext_order[0] = 1;  // .png
        ASSERT_EQ(app_start_file_thread(), 0);
    }
    void TearDown() override {
        app_stop_file_thread();
        plat_resource_reset();
        res_reset_state();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        plat_path_cache_clear();
        PackGame::TearDown();
    }

    // Finds a script-given image name and reads it: its bytes, or "<result>".
    std::string read_image(const char* script_name) {
        char name[256], out[RES_NAME_CAP];
        std::snprintf(name, sizeof name, "%s", script_name);
        ResFile f{};
        int r = res_locate_with_ext(&f, out, sizeof out, name, 0);
        if (r != 0) return "<locate " + std::to_string(r) + ">";
        r = res_open(&f, out, 1, 0);
        if (r != 0) return "<open " + std::to_string(r) + ">";
        std::string bytes(reinterpret_cast<char*>(f.data), f.size);
        std::free(f.data);
        return (f.source == RES_SRC_PACK ? "pack:" : "disk:") + bytes;
    }
};

const std::vector<KvPackFile> k_game = {
    {"cg\\bg01.png", pack_bytes_of("packed picture")},
    {"ksbin\\kscfg.kbn", pack_bytes_of("settings")},  // makes the game a release
};

}  // namespace

TEST_F(ResPacks, ReleaseGameReadsFromThePackUnlessLooseFilesComeFirst) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        KvPackOptions opt;
        opt.compress = compress;
        write_pack("data.kpf", k_game, opt);
        dir.write("CG/BG01.PNG", "loose picture");
        plat_path_cache_clear();
        ASSERT_EQ(pack_registry_build(), 0);
        ASSERT_EQ(g_release_mode, 1);

        g_prefer_loose_release = 0;
        EXPECT_EQ(read_image("CG/BG01"), "pack:packed picture");
        g_prefer_loose_release = 1;
        EXPECT_EQ(read_image("cg/bg01"), "disk:loose picture");
        // Only in the pack: found there whatever the switch says.
        ::unlink(dir.join("CG/BG01.PNG").c_str());
        plat_path_cache_clear();
        EXPECT_EQ(read_image("cg/bg01"), "pack:packed picture");
        pack_registry_reset();
        g_release_mode = 0;
        g_prefer_loose_release = 0;
    }
}

TEST_F(ResPacks, PackAppendedToTheProgramIsReadFromThereBeforeLooseFiles) {
    // A program file: S plain bytes, the trailer, then the pack at S + 16.
    constexpr uint32_t S = 4096;
    PackBuilt pack = build(k_game);
    std::string exe(S, '\x7f');
    std::string trailer = "KSER";
    trailer.resize(16, '\0');
    le_store32(reinterpret_cast<uint8_t*>(&trailer[4]), 16);
    exe += trailer;
    exe.append(reinterpret_cast<const char*>(pack.bytes.data()), pack.bytes.size());
    TempDir bin;
    const std::string path = bin.write("game.bin", exe);
    std::snprintf(g_exe_path, PATH_BUF, "%s", shell_engine_path(path).c_str());
    uint8_t res[4];
    le_store32(res, S);
    plat_resource_override("KS_RES", 201, res, 4, true);

    ASSERT_EQ(app_check_exe_trailer(), 1);
    ASSERT_EQ(pack_registry_build(), 0);
    dir.write("cg/bg01.png", "loose picture");
    plat_path_cache_clear();
    g_prefer_loose_release = 1;  // appended data puts packs first all the same
    EXPECT_EQ(read_image("cg/bg01"), "pack:packed picture");
    shell_reset_state();
}
