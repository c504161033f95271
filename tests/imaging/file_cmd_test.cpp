// The file command through writer-built games: layers loaded by the layer command and
// saved in each format, folders made and removed, files copied and deleted, files opened
// through a spawner double, preload requests refused or queued.
#include <cstdlib>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "core/cfg.h"
#include "core/frame.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "graphics/img_cache.h"
#include "graphics/img_decode.h"
#include "imaging/img_save.h"
#include "platform/path.h"
#include "platform/process.h"
#include "script/vm.h"
#include "tests/graphics/decode_fixture.h"
#include "tests/support/game_commands.h"
#include "tests/support/game_fixture.h"
#include "tests/support/png_writer.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const k_header =
    "set window 128 16\n"
    "set image_ext 1\n"
    CG_COMMAND_LINE
    "command 20 file f:str g:str d:str mkdir:num copy:num del:num open:num openwait:num params:str q:num "
    "layer:str num:num bmp:num png:num jpg:num webp:num preload:num\n"
    "command 30 hold\n"
    "command 31 pause\n"
    "script main\n"
    "*SYSTEM_START\n";

std::vector<std::vector<std::string>> g_spawned;
int record_spawn(const std::vector<std::string>& argv, long* pid) {
    g_spawned.push_back(argv);
    if (pid) *pid = 0;
    return 0;
}

class FileCmd : public GameFixture {
protected:
    PlatSpawnFn old_spawner_ = nullptr;

    void SetUp() override {
        GameFixture::SetUp();
        app_load_webp_dll();
        img_cache_reset_state();
        g_cfg.allow_sse2 = 1;
        old_spawner_ = plat_set_spawner(record_spawn);
        g_spawned.clear();
        put("pic.png", pic());
    }
    void TearDown() override {
        plat_set_spawner(old_spawner_);
        GameFixture::TearDown();
        img_cache_reset_state();
    }

    // A 6 x 4 picture, each pixel its own opaque colour.
    static const Bytes& pic() {
        static const Bytes png = png_rgba(
            6, 4, [](int x, int y) { return 0xFF000000u | uint32_t(40 * x) << 16 | uint32_t(60 * y) << 8 | 0x30u; });
        return png;
    }

    // Builds the game and runs `passes` script passes, composing window 0 after each.
    void run(const std::string& body, int passes = 1) {
        start_game(k_header, body, 128, 16);
        WindowRec* w0 = show_window0();
        for (int i = 0; i < passes; ++i) {
            pass();
            if (g_quit.load()) break;
            ASSERT_EQ(comp_window(w0), 0);
        }
    }
    const ObjAttr* layer(const char* path) { return attr_of(tree_find(g_layer_root, path, 0)); }
    std::string bytes_of(const std::string& rel) { return read_file_bytes(dir_.join(rel)); }
    bool exists(const std::string& rel) { return std::filesystem::exists(dir_.join(rel)); }
};

const char* const k_load = "  cg \"pic\", file=\"pic.png\", priority=1\n";

TEST_F(FileCmd, NamesExtensionsAndFormats) {
    dir_.write("save/keep", "");
    struct Case {
        const char* args;
        const char* file;  // what must exist afterwards
    } cases[] = {
        {"f=\"Save/Shot\", layer=\"pic\"", "save/shot.png"},   // lower-cased, slash turned, PNG added
        {"f=\"a.PNG\", layer=\"pic\", png=1", "a.png"},         // no second extension
        {"f=\"b\", layer=\"pic\", bmp=1, webp=1", "b.webp"},  // the last format set to 1 wins
        {"f=\"c\", layer=\"pic\", bmp=2", "c.png"},            // only the value 1 chooses
        {"f=\"d\", layer=\"pi\", num=3, jpg=1", "d.jpg"},      // the layer number joins the path
        {"f=\"e\", layer=\"pic\", bmp=1", "e.bmp"},
    };
    std::string body = k_load + std::string("  cg \"pi.3\", file=\"pic.png\", priority=2\n");
    for (const Case& c : cases) body += "  file " + std::string(c.args) + "\n";
    run(body);
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    for (const Case& c : cases) EXPECT_TRUE(exists(c.file)) << c.file;
    EXPECT_FALSE(exists("a.png.png"));
    EXPECT_EQ(bytes_of("b.webp").substr(8, 4), "WEBP");
    EXPECT_EQ(bytes_of("e.bmp").size(), 54u + 4 * 20);  // 6 pixels: 18 bytes and 2 padding a row
}

TEST_F(FileCmd, QualityIsClampedPerFormat) {
    run(k_load + std::string("  file f=\"p\", layer=\"pic\", png=1, q=12\n"
                             "  file f=\"j\", layer=\"pic\", jpg=1, q=0\n"
                             "  file f=\"w\", layer=\"pic\", webp=1, q=101\n"));
    ASSERT_EQ(g_quit.load(), 0) << g_err_message;
    const ObjAttr* a = layer("W0/pic");
    ASSERT_NE(a, nullptr);
    // The same writers called with the clamped values give the same files.
    const std::string root = plat_root_set('t', dir_.path);
    ASSERT_EQ(SavePNG(a, (root + "\\p9.png").c_str(), 9), 0);
    ASSERT_EQ(imgsave_jpeg(a, (root + "\\j1.jpg").c_str(), 1), 0);
    plat_root_set('t', "");
    EXPECT_EQ(bytes_of("p.png"), bytes_of("p9.png"));
    EXPECT_EQ(bytes_of("j.jpg"), bytes_of("j1.jpg"));
    const std::string w = bytes_of("w.webp");
    int width = 0, height = 0;
    uint8_t* back = WebPDecodeBGRA(reinterpret_cast<const uint8_t*>(w.data()), w.size(), &width, &height);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, a->pixels, 6 * 4 * 4), 0);  // lossless
    WebPFree(back);
}

TEST_F(FileCmd, AToneInEffectIsWritten) {
    // The tone is drawn at the next compose; the save comes in the pass after it.
    run(k_load + std::string("  cg \"pic\", tone=40\n  pause\n  file f=\"toned\", layer=\"pic\", bmp=1\n"), 2);
    ASSERT_EQ(g_quit.load(), 0) << g_err_message;
    const ObjAttr* a = layer("W0/pic");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->pixels, a->base_pixels);
    const std::string bmp = bytes_of("toned.bmp");
    ASSERT_EQ(bmp.size(), 54u + 4 * 20);
    // The top-left pixel is the last row's first: what the layer draws, not its image.
    const uint8_t* px = reinterpret_cast<const uint8_t*>(bmp.data()) + 54 + 3 * 20;
    EXPECT_EQ(px[0], a->pixels[0]);
    EXPECT_EQ(px[1], a->pixels[1]);
    EXPECT_EQ(px[2], a->pixels[2]);
    EXPECT_NE(std::memcmp(px, a->base_pixels, 3), 0);
}

TEST_F(FileCmd, MissingLayerIsReported) {
    run("  file f=\"x\", layer=\"nothing\"\n");
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(g_vm_last_error, 101250u);
    EXPECT_FALSE(exists("x.png"));
}

TEST_F(FileCmd, FoldersCopiesAndDeletions) {
    dir_.write("a.txt", "new");
    dir_.write("b.txt", "old");
    run("  file d=\"Data/Sub\", mkdir=1\n"
        "  file f=\"a.txt\", g=\"data/sub/b.txt\", copy=1\n"
        "  file f=\"a.txt\", g=\"b.txt\", copy=1\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir_.join("data/sub")));
    EXPECT_EQ(bytes_of("data/sub/b.txt"), "new");
    EXPECT_EQ(bytes_of("b.txt"), "new");  // an existing target is replaced
    TearDown();
    SetUp();
    dir_.write("data/sub/b.txt", "x");
    run("  file f=\"data/sub/b.txt\", d=\"data/sub\", del=1\n  file f=\"nothing.txt\", del=1\n");
    EXPECT_FALSE(exists("data/sub"));
    EXPECT_TRUE(exists("data"));
    EXPECT_EQ(g_quit.load(), 0);
}

TEST_F(FileCmd, OpeningStartsProgramsDirectlyAndDocumentsThroughXdgOpen) {
    const std::string tool = dir_.write("tool.sh", "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    dir_.write("doc.txt", "text");
    run("  file f=\"tool.sh\", open=1, params=\"one \\\"two words\\\"\"\n"
        "  file f=\"Doc.txt\", openwait=1, params=\"ignored\"\n"
        "  file f=\"tool.sh\", open=1, openwait=1\n"  // opened once, without waiting
        "  file f=\"\", open=1\n");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    ASSERT_EQ(g_spawned.size(), 3u);
    EXPECT_EQ(g_spawned[0], (std::vector<std::string>{"./tool.sh", "one", "two words"}));
    EXPECT_EQ(g_spawned[1], (std::vector<std::string>{"xdg-open", "./doc.txt"}));
    EXPECT_EQ(g_spawned[2], (std::vector<std::string>{"./tool.sh"}));
}

TEST_F(FileCmd, PreloadRequestsOutsideTheRingsLimitsAreRefused) {
    std::string long_name(300, 'n');
    run("  file f=\"" + long_name + ".png\", preload=1\n"  // longer than a ring slot
        "  file f=\"pic.png\", preload=9\n"                  // no such group
        "  file f=\"pic.png\", preload=-3\n"
        "  file f=\"pic.png\", preload=4\n");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ(img_preload_pending(), 1);
    img_cache_reset_state();
    g_cfg.allow_sse2 = 0;  // the settings switch turns preloading off
    TearDown();
    SetUp();
    g_cfg.allow_sse2 = 0;
    run("  file f=\"pic.png\", preload=1\n");
    EXPECT_EQ(img_preload_pending(), 0);
    g_cfg.allow_sse2 = 1;
}

}  // namespace
