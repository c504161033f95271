#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/bytes.h"
#include "platform/exe.h"
#include "platform/folders.h"
#include "platform/host_files.h"
#include "platform/lockfile.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "tests/support/recording_ui.h"
#include "tools/packer/kvpack.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

std::string fields_bytes(int count, std::vector<std::pair<int, int32_t>> set) {
    std::string b(size_t(count) * 4, '\0');
    for (auto [i, v] : set)
        if (i < count) le_store32(reinterpret_cast<uint8_t*>(&b[size_t(i) * 4]), uint32_t(v));
    return b;
}

// A settings file with every field at the value the settings program writes by default.
std::vector<std::pair<int, int32_t>> program_defaults() {
    return {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {8, 9}, {14, 1}};
}

// Points the game folder at a scratch folder (engine form, real case).
struct GameFolder {
    TempDir dir;
    GameFolder() {
        std::string e = shell_engine_path(dir.path) + "\\";
        std::snprintf(g_game_dir, PATH_BUF, "%s", e.c_str());
        plat_path_cache_clear();
    }
};

// Argument vectors that stay alive for the command line.
std::vector<UiCall> boxes(RecordingUiScope& ui) {
    std::lock_guard<std::mutex> g(ui.ui().mutex);
    std::vector<UiCall> out = ui.ui().calls;
    ui.ui().calls.clear();
    return out;
}

// Sets or clears an environment variable for one scope.
struct EnvScope {
    std::string name;
    bool had;
    std::string old;
    EnvScope(const char* n, const char* value) : name(n) {
        const char* v = std::getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvScope() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

struct Args {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    explicit Args(std::vector<std::string> a) : text(std::move(a)) {
        for (auto& s : text) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        app_set_command_line(int(text.size()), ptrs.data());
    }
};

}  // namespace

TEST(Settings, FieldsAreDecodedAndRangeChecked) {
    struct Case {
        const char* what;
        int field_count;
        std::vector<std::pair<int, int32_t>> fields;
        std::function<void()> check;
    };
    auto with = [](std::vector<std::pair<int, int32_t>> extra) {
        auto f = program_defaults();
        for (auto& e : extra) f.push_back(e);
        return f;
    };
    const std::vector<Case> cases = {
        {"field 7 = 0 fits inside", 32, with({{7, 0}}), [] { EXPECT_EQ(g_scale_mode, 1); }},
        {"field 7 = 1 fills", 32, with({{7, 1}}), [] { EXPECT_EQ(g_scale_mode, 2); }},
        {"field 7 = 2 stretches", 32, with({{7, 2}}), [] { EXPECT_EQ(g_scale_mode, 3); }},
        {"field 7 = 3 does not scale", 32, with({{7, 3}}), [] { EXPECT_EQ(g_scale_mode, 0); }},
        {"field 7 = 9 keeps the default", 32, with({{7, 9}}), [] { EXPECT_EQ(g_scale_mode, 1); }},
        {"field 7 = -1 keeps the default", 32, with({{7, -1}}), [] { EXPECT_EQ(g_scale_mode, 1); }},
        {"field 8 = 3 turns smoothing and drawing off", 32, with({{8, 3}}),
         [] {
             EXPECT_EQ(g_present_filter, 0);
             EXPECT_EQ(g_smooth_scale, 0);
             EXPECT_EQ(g_gpu_draw, 0);
         }},
        {"field 8 = 0", 32, with({{8, 0}}),
         [] {
             EXPECT_EQ(g_present_filter, 3);
             EXPECT_EQ(g_smooth_scale, 1);
         }},
        {"field 8 = 7 keeps the defaults", 32, with({{8, 7}}),
         [] {
             EXPECT_EQ(g_present_filter, 0);
             EXPECT_EQ(g_smooth_scale, 1);
             EXPECT_EQ(g_cfg.draw_mode, 0xFF);
         }},
        {"field 4 = 5 keeps four workers", 32, with({{4, 5}}), [] { EXPECT_EQ(g_worker_cap, 4); }},
        {"field 4 = 0 gives one worker", 32, with({{4, 0}}), [] { EXPECT_EQ(g_worker_cap, 1); }},
        {"16-bit textures", 32, with({{13, 1}}),
         [] {
             EXPECT_EQ(g_tex_bpp, 16);
             EXPECT_EQ(g_tex_format, 26);
         }},
        {"field 13 = 2 keeps 32-bit textures", 32, with({{13, 2}}),
         [] {
             EXPECT_EQ(g_tex_bpp, 32);
             EXPECT_EQ(g_tex_format, 21);
         }},
        {"composition switch and sse2 off", 32, with({{22, 1}, {3, 0}}),
         [] {
             EXPECT_EQ(g_disable_dwm, 1);
             EXPECT_EQ(g_cfg.allow_sse2, 0);
             EXPECT_EQ(g_cfg.allow_sse, 1);
         }},
        // A short file leaves the missing fields 0, and 0 is a value in range.
        {"two fields only", 2, with({{0, 0}}),
         [] {
             EXPECT_EQ(g_movie_use_vmr9, 0);
             EXPECT_EQ(g_cfg.allow_sse, 0);
             EXPECT_EQ(g_worker_cap, 1);
             EXPECT_EQ(g_scale_mode, 1);
             EXPECT_EQ(g_present_filter, 3);
             EXPECT_EQ(g_cfg.tex16_dither, 0);
         }},
        {"empty file", 0, {},
         [] {
             EXPECT_EQ(g_cfg.use_vmr9, 0);
             EXPECT_EQ(g_worker_cap, 1);
             EXPECT_EQ(g_tile_limit_w, 512);
         }},
        {"bytes past the 32 fields are ignored", 40, with({{7, 2}, {35, 7}}), [] { EXPECT_EQ(g_scale_mode, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFolder game;
        game.dir.write("kscfg.dat", fields_bytes(c.field_count, c.fields));
        // Values a previous load left must not leak into this one.
        g_scale_mode = 7, g_worker_cap = 9, g_mag_filter = 0, g_gpu_present = 1, g_tile_limit_h = 0;
        ASSERT_EQ(cfg_load(), 0);
        EXPECT_EQ(g_mag_filter, 1);
        EXPECT_EQ(g_min_filter, 1);
        EXPECT_EQ(g_tex_mip_filter, 0);
        EXPECT_EQ(g_gpu_present, 0);
        EXPECT_EQ(g_tile_limit_h, 256);
        c.check();
    }
}

TEST(Settings, MissingFileStopsAndFileNameCaseDoesNotMatter) {
    RecordingUiScope ui;
    GameFolder game;
    EXPECT_EQ(cfg_load(), -1);
    auto shown = boxes(ui);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "設定データファイル [ kscfg.dat ] を読み込めませんでした。");
    game.dir.write("KSCFG.DAT", fields_bytes(32, {{7, 2}}));
    plat_path_cache_clear();
    EXPECT_EQ(cfg_load(), 0);
    EXPECT_EQ(g_scale_mode, 3);
}

TEST(Settings, SaveFolderFollowsField21) {
    struct Case {
        const char* what;
        bool file;
        int field_count;
        int32_t value;
        uint8_t mode;
        const char* dir;
    };
    const Case cases[] = {
        {"no file", false, 0, 0, 0, "save\\"},
        {"mode 0", true, 32, 0, 0, "save\\"},
        {"mode 1", true, 32, 1, 1, "\\home\\a\\data\\Orvanta_SaveData\\vostel3_ec\\save\\"},
        {"mode 2", true, 32, 2, 2, "\\home\\a\\Documents\\Orvanta_SaveData\\vostel3_ec\\save\\"},
        {"mode 3", true, 32, 3, 3, "\\home\\a\\Documents\\My Games\\Orvanta_SaveData\\vostel3_ec\\save\\"},
        {"out of range", true, 32, 4, 0, "save\\"},
        {"negative", true, 32, -1, 0, "save\\"},
        {"short file without field 21", true, 21, 3, 0, "save\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFolder game;
        std::snprintf(g_appdata_dir, PATH_BUF, "\\home\\a\\data");
        std::snprintf(g_documents_dir, PATH_BUF, "\\home\\a\\Documents");
        if (c.file) game.dir.write("kssfs.dat", fields_bytes(c.field_count, {{21, c.value}}));
        g_save_mode = 9;
        EXPECT_EQ(cfg_load_save_path(), 0);
        EXPECT_EQ(g_save_mode, c.mode);
        EXPECT_STREQ(g_save_dir, c.dir);
    }
}

TEST(Settings, SaveFolderTooLongForThePathBufferFallsBackToTheWorkingFolder) {
    GameFolder game;
    game.dir.write("kssfs.dat", fields_bytes(32, {{21, 3}}));
    std::string longdir(240, 'd');
    std::snprintf(g_documents_dir, PATH_BUF, "\\%s", longdir.c_str());
    EXPECT_EQ(cfg_load_save_path(), 0);
    EXPECT_STREQ(g_save_dir, "save\\");
    EXPECT_EQ(g_save_mode, 0);
}

namespace {

// A program file of `total` bytes with `tail` written at offset `at`.
struct ExeFixture {
    TempDir dir;
    void make(size_t total, size_t at, const std::string& tail, uint32_t s, bool resource = true) {
        std::string bytes(total, 'x');
        if (at < total) bytes.replace(at, std::min(tail.size(), total - at), tail.substr(0, total - at));
        std::string path = dir.write("game.bin", bytes);
        std::snprintf(g_exe_path, PATH_BUF, "%s", shell_engine_path(path).c_str());
        uint8_t res[4];
        le_store32(res, s);
        plat_resource_override("KS_RES", 201, res, 4, resource);
        shell_reset_state();
    }
    ~ExeFixture() { plat_resource_reset(); }
};

std::string trailer(uint32_t base, uint32_t saver) {
    std::string t = "KSER";
    t.resize(16, '\0');
    le_store32(reinterpret_cast<uint8_t*>(&t[4]), base);
    le_store32(reinterpret_cast<uint8_t*>(&t[8]), saver);
    return t;
}

}  // namespace

TEST(Trailer, AppendedDataIsFoundOnlyWithMagicInsideTheFile) {
    struct Case {
        const char* what;
        size_t total, at;
        std::string tail;
        uint32_t s;
        bool resource;
        int result;
        uint32_t base;
        uint8_t saver;
    };
    const Case cases[] = {
        {"appended pack", 1000, 600, trailer(16, 0), 600, true, 1, 16, 0},
        {"screen-saver build", 1000, 600, trailer(100, 40), 600, true, 1, 100, 1},
        {"no magic", 1000, 600, "KSEX", 600, true, 0, 0, 0},
        {"S = 4 means nothing appended", 1000, 4, trailer(16, 0), 4, true, 0, 16, 0},
        {"T = S", 600, 600, "", 600, true, 0, 0, 0},
        {"S beyond the file", 500, 600, "", 600, true, 0, 0, 0},
        {"short read at S", 606, 600, trailer(16, 0), 600, true, 0, 0, 0},
        {"base beyond the file", 1000, 600, trailer(400, 0), 600, true, 0, 0, 0},
        {"S = 0: this build appended nothing", 1000, 0, trailer(16, 0), 0, true, 0, 0, 0},
        {"no size resource", 1000, 0, trailer(16, 0), 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExeFixture exe;
        exe.make(c.total, c.at, c.tail, c.s, c.resource);
        EXPECT_EQ(app_check_exe_trailer(), c.result);
        EXPECT_EQ(g_release_mode, c.result);
        EXPECT_EQ(g_embedded_data, c.result);
        EXPECT_EQ(g_data_base, c.base);
        EXPECT_EQ(g_saver_build, c.saver);
        EXPECT_EQ(g_exe_plain_size, c.s);
        EXPECT_EQ(g_exe_total_size, c.total);
    }
}

TEST(Trailer, ThePackerAppendsAGameAndTheProgramFindsIt) {
    auto bytes = [](std::string_view t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    const std::string plain = std::string("\x7F" "ELF....KSRES201") + std::string(4, '\0') + "code";  // 24 bytes
    const std::string pack("KPF\0 the pack", 14);
    std::vector<uint8_t> out;
    std::string err;
    ASSERT_EQ(kvpack_append_to_program(bytes(plain), bytes(pack), &out, &err), 0) << err;
    // S = 24 where the program reads it, then "KSER", data base 16, no preview, the pack.
    std::string want = plain;
    want.replace(16, 4, std::string("\x18\0\0\0", 4));
    want += std::string("KSER\x10\0\0\0\0\0\0\0\0\0\0\0", 16) + pack;
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
    // Appending again keeps only the plain program.
    std::vector<uint8_t> again;
    const std::string other("KPF\0 other", 10);
    ASSERT_EQ(kvpack_append_to_program(out, bytes(other), &again, &err), 0) << err;
    EXPECT_EQ(std::string(again.begin(), again.end()), want.substr(0, 24 + 16) + other);

    // The program reads S from its resource and finds the trailer and the pack after it.
    ExeFixture exe;
    exe.make(0, 0, "", 24);
    exe.dir.write("game.bin", std::string(out.begin(), out.end()));
    EXPECT_EQ(app_check_exe_trailer(), 1);
    EXPECT_EQ(g_data_base, 16u);
    EXPECT_EQ(g_exe_total_size, out.size());
    EXPECT_EQ(g_saver_build, 0);

    EXPECT_EQ(kvpack_append_to_program(bytes("no marker here"), bytes(pack), &out, &err), -1);
    EXPECT_EQ(kvpack_append_to_program(bytes(plain + plain), bytes(pack), &out, &err), -1);
    // A program that cannot be read whole (a folder, nothing there) is refused by name.
    for (const std::string& program : {exe.dir.path, exe.dir.join("missing")}) {
        err.clear();
        EXPECT_EQ(kvpack_write_program(program, exe.dir.join("out"), {}, {}, &err), -1) << program;
        EXPECT_EQ(err, "cannot read " + program);
    }
    shell_reset_state();
}

TEST(Trailer, ParseNeedsAllSixteenBytes) {
    const std::string t = trailer(7, 9);
    for (size_t n = 0; n <= t.size(); ++n) {
        uint32_t base = 1, saver = 1;
        int r = app_parse_trailer(reinterpret_cast<const uint8_t*>(t.data()), n, &base, &saver);
        EXPECT_EQ(r, n == 16 ? 1 : 0) << n;
        EXPECT_EQ(base, n == 16 ? 7u : 0u);
        EXPECT_EQ(saver, n == 16 ? 9u : 0u);
    }
}

namespace {

// A BMP with a 40-byte information header and rows of stride bytes.
std::string bmp(int32_t w, int32_t h, size_t pixel_bytes) {
    std::string b(54 + pixel_bytes, '\0');
    b[0] = 'B', b[1] = 'M';
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    le_store32(p + 14, 40);
    le_store32(p + 18, uint32_t(w));
    le_store32(p + 22, uint32_t(h));
    le_store16(p + 28, 24);
    for (size_t i = 0; i < pixel_bytes; ++i) p[54 + i] = uint8_t(i);
    return b;
}

}  // namespace

TEST(SaverPreview, BitmapReadsStayInsideTheData) {
    struct Case {
        const char* what;
        std::string data;
        int result;
        size_t pixels;
    };
    const Case cases[] = {
        {"2 x 2: rows padded to 8 bytes", bmp(2, 2, 16), 0, 16},
        {"top-down rows", bmp(3, -2, 24), 0, 24},
        {"one byte of pixels missing", bmp(2, 2, 15), -1, 0},
        {"width too large for the data", bmp(0x7FFFFFFF, 1, 16), -1, 0},
        {"height too large for the data", bmp(1, 0x40000000, 16), -1, 0},
        {"zero width", bmp(0, 2, 16), -1, 0},
        {"most negative height", bmp(1, INT32_MIN, 16), -1, 0},
        {"header cut short", bmp(2, 2, 16).substr(0, 40), -1, 0},
        {"empty", "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaverPreview pv;
        // Copy to an exact-size heap block so that any read past the end is caught.
        std::vector<uint8_t> data(c.data.begin(), c.data.end());
        EXPECT_EQ(app_saver_parse_preview(data.data(), data.size(), &pv), c.result);
        EXPECT_EQ(pv.pixels.size(), c.pixels);
    }
}

TEST(SaverPreview, SizeFieldLargerThanTheProgramFileIsRefused) {
    ExeFixture exe;
    const std::string pic = bmp(2, 2, 16);
    exe.make(600 + 16 + pic.size(), 600, trailer(16, uint32_t(pic.size())) + pic, 600);
    SaverPreview pv;
    g_exe_plain_size = 600;
    EXPECT_EQ(app_saver_load_bitmap(&pv), 0);
    EXPECT_EQ(pv.width, 2);
    EXPECT_EQ(pv.pixels.size(), 16u);

    exe.make(600 + 16 + pic.size(), 600, trailer(16, uint32_t(pic.size()) + 1) + pic, 600);
    EXPECT_EQ(app_saver_load_bitmap(&pv), -1);
    exe.make(600 + 16 + pic.size(), 600, trailer(16, 0xFFFFFFFFu) + pic, 600);
    EXPECT_EQ(app_saver_load_bitmap(&pv), -1);
}

TEST(Saver, CommandLineSwitches) {
    struct Case {
        std::vector<std::string> args;
        int result;
        bool about;
    };
    const Case cases[] = {
        {{}, -1, true},
        {{"/c"}, -1, true},
        {{"-C"}, -1, true},
        {{"/s"}, 0, false},             // runs as the saver
        {{"/p", "1234"}, -1, false},    // no host window here: the preview ends at once
        {{"-P", "1234"}, -1, false},
        {{"/a", "1234"}, -1, false},
        {{"/c", "1234"}, 0, false},     // three arguments without p or a run the saver
        {{"-"}, 0, false},              // a switch needs two characters
        {{"/p"}, 0, false},
    };
    RecordingUiScope ui;
    TempDir locks;
    plat_lock_set_folder(locks.path);
    for (const Case& c : cases) {
        std::vector<std::string> argv{"kavrin"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Args a(argv);
        ASSERT_EQ(app_create_named_mutex(1, "saver-test"), 0);
        EXPECT_EQ(app_saver_cmdline(), c.result) << (c.args.empty() ? "" : c.args[0]);
        // Every ending path lets go of the mutexes.
        EXPECT_EQ(g_mutex_slots[1] < 0, c.result == -1);
        auto shown = boxes(ui);
        EXPECT_EQ(shown.size(), c.about ? 1u : 0u);
        if (c.about && !shown.empty()) {
            EXPECT_EQ(shown[0].caption, "情報");
            EXPECT_EQ(shown[0].text, "スクリーンセーバー\n\nVersion 1.00");
        }
        app_release_mutexes();
    }
    plat_lock_set_folder("");
}

TEST(CommandLine, GameFolderArgumentAndTheEightKeptArguments) {
    TempDir game;
    {
        Args a({"kavrin", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"});
        app_copy_args();
        EXPECT_EQ(g_argc, 8);
        EXPECT_STREQ(g_argv[0], "kavrin");
        EXPECT_STREQ(g_argv[1], "a1");
        EXPECT_STREQ(g_argv[8], "a8");
    }
    {
        // The first argument names a folder: it is the game folder, not a game argument.
        Args a({"kavrin", game.path, "/kscfg"});
        app_copy_args();
        EXPECT_EQ(g_argc, 1);
        EXPECT_STREQ(g_argv[1], "/kscfg");
        for (int i = 2; i < 9; ++i) EXPECT_STREQ(g_argv[i], "");
    }
    {
        Args a({"kavrin"});
        app_copy_args();
        EXPECT_EQ(g_argc, 0);
        EXPECT_STREQ(g_argv[1], "");
    }
}

TEST(CommandLine, OnlyAPathThatNamesNoFolderIsRefused) {
    TempDir root;
    root.write("game/kscfg.dat", "");
    const struct Case {
        std::string arg;
        bool refused;
    } cases[] = {
        {"/kscfg", false},
        {"/info", false},
        {"/s", false},
        {"-p", false},
        {"chapter2", false},
        {root.join("game"), false},
        {root.join("game") + "/", false},
        {root.join("gmae"), true},                  // a typo
        {root.join("game/kscfg.dat"), true},        // a file, not a folder
        {"games/mine", true},                       // relative, missing
        {"/", false},                               // the root is a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        Args a({"kavrin", c.arg, "x"});
        const char* bad = shell_bad_game_dir_arg();
        EXPECT_EQ(bad != nullptr, c.refused);
        if (bad) {
            EXPECT_EQ(std::string(bad), c.arg);
        }
    }
    Args none({"kavrin"});
    EXPECT_EQ(shell_bad_game_dir_arg(), nullptr);
}

TEST(Paths, BaseFoldersAreStandInRootsOfTheRealFolders) {
    TempDir root;
    root.write("My Game/kscfg.dat", "");
    root.write("Other/kscfg.dat", "");
    const std::string game = plat_real_path(root.join("My Game"));
    Args a({"kavrin", root.join("My Game")});
    ASSERT_EQ(app_init_paths(), 0);
    EXPECT_STREQ(g_game_dir, "g:\\");
    EXPECT_EQ(plat_map_path(g_game_dir), game + "/");
    // Settings are read from the game folder, in the case given on disk.
    EXPECT_EQ(shell_game_file("KSCFG.DAT"), game + "/kscfg.dat");
    // The program path is the real program file.
    EXPECT_EQ(std::string(g_exe_path).rfind("p:\\", 0), 0u);
    EXPECT_EQ(plat_map_path(g_exe_path), plat_exe_path());
    // The keys name the real folder: the same folder however it was given, another
    // folder apart, and the per-game key apart from the folder key.
    const std::string folder_key = g_folder_mutex_name, game_key = g_instance_name;
    EXPECT_NE(folder_key, game_key);
    {
        Args again({"kavrin", root.join("Other/../My Game/")});
        ASSERT_EQ(app_init_paths(), 0);
        EXPECT_EQ(std::string(g_folder_mutex_name), folder_key);
        EXPECT_EQ(std::string(g_instance_name), game_key);
    }
    {
        Args other({"kavrin", root.join("Other")});
        ASSERT_EQ(app_init_paths(), 0);
        EXPECT_NE(std::string(g_folder_mutex_name), folder_key);
        EXPECT_NE(std::string(g_instance_name), game_key);
        EXPECT_EQ(plat_map_path(g_game_dir), plat_real_path(root.join("Other")) + "/");
    }

    Args none({"kavrin"});
    ASSERT_EQ(app_init_paths(), 0);
    const std::string exe = plat_exe_path();
    EXPECT_EQ(plat_map_path(g_game_dir), exe.substr(0, exe.rfind('/')) + "/");
}

// Folders a Linux user may have: names CP932 lacks, spaces, Japanese, and paths far
// longer than the engine's 261-byte buffers.
TEST(Paths, GameFoldersOfAnyNameAndLengthRunTheirSettingsAndSaves) {
    TempDir root;
    std::string deep = "jos\xC3\xA9 \xF0\x9F\x99\x82 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // "jos\u00e9 🙂 ゲーム"
    std::string longer = root.join(std::string(120, 'l') + "/" + std::string(120, 'm') + "/game");
    ASSERT_GE(longer.size(), 260u);
    for (const std::string& folder : {root.join(deep), longer, root.join(deep + "/" + std::string(200, 'x'))}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directories(folder);
        std::string cfg = fields_bytes(32, program_defaults());
        {
            std::FILE* f = std::fopen((folder + "/kscfg.dat").c_str(), "wb");
            ASSERT_TRUE(f);
            std::fwrite(cfg.data(), 1, cfg.size(), f);
            std::fclose(f);
        }
        EnvScope docs("XDG_DOCUMENTS_DIR", (folder + "/Docs").c_str());
        Args a({"kavrin", folder});
        ASSERT_EQ(app_init_paths(), 0);
        EXPECT_EQ(plat_map_path(g_game_dir), plat_real_path(folder) + "/");
        EXPECT_EQ(cfg_load(), 0);
        // The save folder lies under the documents root, whatever its real name.
        std::FILE* f = std::fopen((folder + "/kssfs.dat").c_str(), "wb");
        ASSERT_TRUE(f);
        const std::string ss = fields_bytes(32, {{21, 2}});
        std::fwrite(ss.data(), 1, ss.size(), f);
        std::fclose(f);
        EXPECT_EQ(cfg_load_save_path(), 0);
        EXPECT_EQ(g_save_mode, 2);
        EXPECT_STREQ(g_save_dir, "d:\\Orvanta_SaveData\\vostel3_ec\\save\\");
        EXPECT_EQ(plat_map_path(g_save_dir), folder + "/Docs/Orvanta_SaveData/vostel3_ec/save/");
        // Locks are named by the real folder: two such folders do not collide.
        EXPECT_GT(std::strlen(g_folder_mutex_name), 0u);
    }
}

TEST(Mutex, SecondTakeFailsUntilTheFirstIsReleased) {
    TempDir locks;
    plat_lock_set_folder(locks.path);
    EXPECT_EQ(app_create_named_mutex(2, "d:\\games\\one\\"), 0);
    EXPECT_GE(g_mutex_slots[2], 0);
    EXPECT_EQ(app_create_named_mutex(1, "d:\\games\\one\\"), 1);
    EXPECT_EQ(g_mutex_slots[1], -1);
    EXPECT_EQ(app_create_named_mutex(1, "d:\\games\\two\\"), 0);
    EXPECT_EQ(app_create_named_mutex(3, "x"), -1);
    app_release_mutex(2);
    EXPECT_EQ(g_mutex_slots[2], -1);
    EXPECT_EQ(app_create_named_mutex(0, "d:\\games\\one\\"), 0);
    app_release_mutexes();
    for (int s : g_mutex_slots) EXPECT_EQ(s, -1);
    // A folder where no lock file can be made is a failure, not "already running".
    plat_lock_set_folder(locks.join("missing"));
    EXPECT_EQ(app_create_named_mutex(0, "y"), -1);
    plat_lock_set_folder("");
}

TEST(Mutex, WithoutARuntimeFolderLocksLieInAPrivateFolderOfTheUserAndGoWhenLetGo) {
    TempDir tmp;
    EnvScope rt("XDG_RUNTIME_DIR", nullptr);
    EnvScope td("TMPDIR", tmp.path.c_str());
    plat_lock_set_folder("");
    const std::string mine = tmp.join("kavrin-" + std::to_string(geteuid()));
    auto files = [&] {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(mine, ec)) out.push_back(e.path().string());
        return out;
    };

    EXPECT_EQ(app_create_named_mutex(2, "d:\\games\\one\\"), 0);
    struct stat st {};
    ASSERT_EQ(lstat(mine.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(files().size(), 1u);
    // A second copy still finds it held; letting go removes the file.
    EXPECT_EQ(app_create_named_mutex(1, "d:\\games\\one\\"), 1);
    app_release_mutexes();
    EXPECT_TRUE(files().empty());

    // A folder of that name that others may write is not used: the failure names it.
    chmod(mine.c_str(), 0777);
    RecordingUiScope ui;
    EXPECT_EQ(app_create_named_mutex(0, "y"), -1);
    app_report_mutex_failure();
    auto shown = boxes(ui);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(mine), std::string::npos) << shown[0].text;
    EXPECT_TRUE(files().empty());

}

namespace {

// The start-up order of the mutexes: start-up, per-game, then per-folder. 0 all taken
// (slot 2 held), else the step that found another copy.
int take_startup_mutexes() {
    if (app_create_named_mutex(0, APP_STARTUP_MUTEX) != 0) return 1;
    app_init_paths();
    if (app_create_named_mutex(1, g_instance_name) != 0) {
        app_notify_running_instance(g_instance_name);
        app_release_mutexes();
        return 2;
    }
    app_release_mutex(0);
    if (app_create_named_mutex(2, g_folder_mutex_name) != 0) {
        app_notify_running_instance(g_instance_name);
        app_release_mutexes();
        return 3;
    }
    app_release_mutex(1);
    return 0;
}

// Runs this test program again as a second engine process on the same game folder.
int run_second_copy(const std::string& locks, const std::string& game, const char* mode) {
    setenv("KAVRIN_SHELL_CHILD", (std::string(mode) + "\n" + locks + "\n" + game).c_str(), 1);
    long pid = 0;
    int rc = plat_spawn({plat_exe_path(), "--gtest_filter=ShellChild.SecondCopy"}, &pid);
    unsetenv("KAVRIN_SHELL_CHILD");
    if (rc != 0) return -100;
    return plat_wait(pid);
}

}  // namespace

// Not a test of its own: the second process of Mutex.SecondEngineOnOneGameFolderExits.
TEST(ShellChild, SecondCopy) {
    const char* env = std::getenv("KAVRIN_SHELL_CHILD");
    if (!env) GTEST_SKIP() << "runs only as the second process";
    std::string spec = env;
    const size_t a = spec.find('\n'), b = spec.find('\n', a + 1);
    const std::string mode = spec.substr(0, a), locks = spec.substr(a + 1, b - a - 1), game = spec.substr(b + 1);
    plat_lock_set_folder(locks);
    RecordingUiScope ui;
    Args args({"kavrin", game});
    const int r = take_startup_mutexes();
    if (mode == "hold") std::_Exit(r == 0 ? 0 : 60 + r);  // ends holding its locks
    auto shown = boxes(ui);
    if (r != 0 && (shown.size() != 1 || shown[0].text != "ソフトウェアが起動中です。")) std::_Exit(40 + r);
    if (r == 0 && !shown.empty()) std::_Exit(50);
    app_release_mutexes();
    std::_Exit(r);
}

TEST(Mutex, SecondEngineOnOneGameFolderExits) {
    TempDir locks, game;
    plat_lock_set_folder(locks.path);
    Args args({"kavrin", game.path});
    ASSERT_EQ(take_startup_mutexes(), 0);
    // The second copy passes the start-up and per-game mutexes (the first has let them go)
    // and stops at the folder, with its message.
    EXPECT_EQ(run_second_copy(locks.path, game.path, "check"), 3);
    // Another game folder runs beside it.
    TempDir other;
    EXPECT_EQ(run_second_copy(locks.path, other.path, "check"), 0);
    app_release_mutexes();
    EXPECT_EQ(run_second_copy(locks.path, game.path, "check"), 0);
    // A copy that ends without releasing leaves nothing behind: the kernel drops its locks.
    EXPECT_EQ(run_second_copy(locks.path, game.path, "hold"), 0);
    EXPECT_EQ(take_startup_mutexes(), 0);
    app_release_mutexes();
    plat_lock_set_folder("");
}

namespace {

std::vector<std::vector<std::string>> g_spawned;
int record_spawn(const std::vector<std::string>& argv, long* pid) {
    g_spawned.push_back(argv);
    if (pid) *pid = 0;
    return 0;
}

struct SpawnRecorder {
    PlatSpawnFn previous;
    SpawnRecorder() : previous(plat_set_spawner(record_spawn)) { g_spawned.clear(); }
    ~SpawnRecorder() { plat_set_spawner(previous); }
};

}  // namespace

// The shell's answer is not shown: a file that is not there starts nothing and shows no box.
TEST(Process, SettingsProgramThatCannotExistStartsNothingAndShowsNoBox) {
    RecordingUiScope ui;
    SpawnRecorder rec;
    TempDir dir;
    const std::string name = "エンジン設定.exe";
    const std::string path = shell_engine_path(dir.path) + "\\" + name;
    EXPECT_EQ(app_shell_run(path.c_str(), "/kscfg", 0), -1);
    EXPECT_TRUE(g_spawned.empty());
    EXPECT_TRUE(boxes(ui).empty());
    EXPECT_EQ(app_shell_run("", "/kscfg", 0), -1);
    EXPECT_TRUE(g_spawned.empty());
}

// An address with a scheme goes to the desktop's opener as the script wrote it, as far as
// the file command's lower-casing left it; a drive letter is no scheme.
TEST(Process, AddressesGoToTheDesktopsOpener) {
    RecordingUiScope ui;
    SpawnRecorder rec;
    struct Case {
        const char* file;  // as the file command hands it over
        std::vector<std::string> spawned;
    } cases[] = {
        {"https:\\\\example.com\\help\\index.html", {"xdg-open", "https://example.com/help/index.html"}},
        {"mailto:someone@example.com?subject=a\\b", {"xdg-open", "mailto:someone@example.com?subject=a/b"}},
        {"x-game+1.2:open\\\x95\x5c", {"xdg-open", "x-game+1.2:open/\xE8\xA1\xA8"}},  // a trail byte "\" stays
        {"c:\\no\\such\\file.txt", {}},
        {"1http:\\\\x", {}},
    };
    for (const Case& c : cases) {
        g_spawned.clear();
        const int r = app_shell_run(c.file, "ignored", 1);
        EXPECT_EQ(r, c.spawned.empty() ? -1 : 0) << c.file;
        if (c.spawned.empty()) EXPECT_TRUE(g_spawned.empty()) << c.file;
        else EXPECT_EQ(g_spawned, std::vector<std::vector<std::string>>{c.spawned}) << c.file;
    }
    EXPECT_TRUE(boxes(ui).empty());
}

TEST(Process, ShellRunPassesParametersAsSeparateArguments) {
    SpawnRecorder rec;
    TempDir dir;
    const std::string tool = dir.write("Tool.sh", "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    plat_path_cache_clear();
    EXPECT_EQ(app_shell_run((shell_engine_path(dir.path) + "\\tool.sh").c_str(), "/kscfg  two", 1), 0);
    ASSERT_EQ(g_spawned.size(), 1u);
    EXPECT_EQ(g_spawned[0], (std::vector<std::string>{tool, "/kscfg", "two"}));
}

TEST(Process, RelaunchCarriesTheGameFolder) {
    TempDir game;
    SpawnRecorder rec;
    Args a({"kavrin", game.path, "/x"});
    app_init_paths();
    app_run_program(g_exe_path);
    ASSERT_EQ(g_spawned.size(), 1u);
    EXPECT_EQ(g_spawned[0], (std::vector<std::string>{plat_exe_path(), game.path}));
    Args b({"kavrin"});
    app_run_program(g_exe_path);
    ASSERT_EQ(g_spawned.size(), 2u);
    EXPECT_EQ(g_spawned[1], (std::vector<std::string>{plat_exe_path()}));
}

// What the desktop opens for the game lives apart from it: a game ended with its process
// group (Ctrl+C in a terminal, a launcher ending it) does not take the browser with it.
TEST(Process, TheDesktopsOpenerRunsInASessionOfItsOwn) {
    TempDir bin;
    const std::string record = bin.join("session");
    // Field 6 of its stat line is the session it runs in; written whole, then moved in place.
    const std::string opener = bin.write("xdg-open", "#!/bin/sh\ncut -d' ' -f6 /proc/$$/stat > '" + record +
                                                         ".part'\nmv '" + record + ".part' '" + record + "'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (bin.path + ":" + saved).c_str(), 1);
    const int r = plat_open_with_desktop("https://example.com/");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(r, 0);
    std::string sid;
    for (int i = 0; i < 6000 && sid.empty(); ++i) {
        sid = read_file_bytes(record);
        if (sid.empty()) ::usleep(5000);
    }
    ASSERT_FALSE(sid.empty()) << "the opener did not run";
    EXPECT_NE(std::atol(sid.c_str()), long(::getsid(0)));
}

TEST(Process, RealSpawnRunsAProgramAndReportsItsExitCode) {
    long pid = 0;
    ASSERT_EQ(plat_spawn({"/bin/sh", "-c", "exit 7"}, &pid), 0);
    EXPECT_EQ(plat_wait(pid), 7);
    EXPECT_EQ(plat_spawn({"/nonexistent/program"}, &pid), -1);
}

namespace {
// Whether the process is an ended child nobody has reaped yet.
bool is_zombie(long pid) {
    const std::string stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}
}  // namespace

// Programs the engine starts and does not wait for are reaped when they end, not when the
// engine exits: the real spawner starts a script that writes its id and ends at once.
TEST(Process, StartedProgramsThatEndLeaveNoZombie) {
    struct Case {
        const char* what;
        std::function<void(const std::string& engine_path)> start;
    } cases[] = {
        {"opened without waiting", [](const std::string& p) { EXPECT_EQ(app_shell_run(p.c_str(), nullptr, 0), 0); }},
        {"started again", [](const std::string& p) { app_run_program(p.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string pid_file = dir.join("pid");
        const std::string tool = dir.write("tool.sh", "#!/bin/sh\necho $$ > '" + pid_file + ".part' && mv '" +
                                                          pid_file + ".part' '" + pid_file + "'\n");
        ::chmod(tool.c_str(), 0755);
        plat_path_cache_clear();
        c.start(shell_engine_path(dir.path) + "\\tool.sh");
        long pid = 0;
        wait_until([&] { return (pid = std::atol(read_file_bytes(pid_file).c_str())) > 0; });
        ASSERT_GT(pid, 0) << "the program did not run";
        // It has ended or is about to; its reaper takes it away. Unreaped it would stay a
        // zombie as long as this process runs.
        const bool gone = wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); });
        EXPECT_TRUE(gone) << "process " << pid << (is_zombie(pid) ? " is a zombie" : " still runs");
    }
}

TEST(Probe, FolderThatCannotBeWrittenIsMarkedReadOnly) {
    TempDir dir;
    std::snprintf(g_project_dir, PATH_BUF, "%s", shell_engine_path(dir.path).c_str());
    g_folder_read_only = 0;
    EXPECT_EQ(app_probe_writable(), 0);
    EXPECT_EQ(g_folder_read_only, 0);
    // The probe leaves nothing behind.
    EXPECT_EQ(::rmdir(dir.path.c_str()), 0);
    EXPECT_EQ(app_probe_writable(), 0);
    EXPECT_EQ(g_folder_read_only, 1);
    ::mkdir(dir.path.c_str(), 0700);
}

TEST(Resources, CompiledInResources) {
    EXPECT_EQ(app_check_bin_resource(), 4);
    plat_resource_override("KS_BIN", 148, nullptr, 0, false);
    EXPECT_EQ(app_check_bin_resource(), -1);
    plat_resource_reset();
    bool found = false;
    EXPECT_EQ(plat_resource("ICON", 10001, &found).size(), size_t(PLAT_ICON_SIZE * PLAT_ICON_SIZE * 4));
    EXPECT_TRUE(found);
    EXPECT_EQ(app_read_exe_size(), 0u);  // this build appends nothing
}

TEST(Close, RequestRaisesQuitAndAsksTheWindowToClose) {
    static int closes = 0;
    g_quit.store(0);
    g_request_close_window = [] { ++closes; };
    app_request_close();
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(closes, 1);
    g_request_close_window = nullptr;
    g_quit.store(0);
}

TEST(Folders, DocumentsAndApplicationDataFollowTheXdgSettings) {
    TempDir home;
    EnvScope h("HOME", home.path.c_str());
    EnvScope cfg("XDG_CONFIG_HOME", nullptr);
    EnvScope data("XDG_DATA_HOME", nullptr);
    EnvScope docs("XDG_DOCUMENTS_DIR", nullptr);
    struct Case {
        const char* what;
        const char* user_dirs;  // null: no file
        std::string expect;
    };
    const Case cases[] = {
        {"no user-dirs file", nullptr, home.path + "/Documents"},
        {"$HOME form", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Doku mente\"\n",
         home.path + "/Doku mente"},
        {"absolute form", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"relative form is not a folder", "XDG_DOCUMENTS_DIR=\"docs\"\n", home.path + "/Documents"},
        {"unterminated quote", "XDG_DOCUMENTS_DIR=\"$HOME/x\n", home.path + "/Documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((home.path + "/.config/user-dirs.dirs").c_str());
        if (c.user_dirs) home.write(".config/user-dirs.dirs", c.user_dirs);
        EXPECT_EQ(plat_documents_dir(), c.expect);
    }
    {
        EnvScope direct("XDG_DOCUMENTS_DIR", "/data/documents");
        EXPECT_EQ(plat_documents_dir(), "/data/documents");
    }
    EXPECT_EQ(plat_appdata_dir(), home.path + "/.local/share");
    {
        EnvScope rel("XDG_DATA_HOME", "relative");  // not absolute: ignored, as XDG says
        EXPECT_EQ(plat_appdata_dir(), home.path + "/.local/share");
        EnvScope abs("XDG_DATA_HOME", "/var/lib/me");
        EXPECT_EQ(plat_appdata_dir(), "/var/lib/me");
        Args a({"kavrin"});
        app_init_paths();
        EXPECT_STREQ(g_appdata_dir, "a:");
        EXPECT_EQ(plat_map_path(g_appdata_dir), "/var/lib/me");
    }
}
