#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/err.h"
#include "core/locks.h"
#include "core/pack.h"
#include "core/quit.h"
#include "core/res.h"
#include "core/shell.h"
#include "platform/path.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace {

// Pack entries for the pack source double: name -> bytes.
std::map<std::string, std::string> g_pack_files;
std::vector<std::string> g_pack_lookups;
bool g_pack_unopenable;

int pack_find(const char* name, ResFile* rec) {
    g_pack_lookups.push_back(name);
    if (g_pack_unopenable) {
        rec->pack_number = 7;
        return -2;
    }
    auto it = g_pack_files.find(name);
    if (it == g_pack_files.end()) return 0;
    rec->entry_index = int32_t(std::distance(g_pack_files.begin(), it));
    rec->pack_number = 0;
    rec->type = res_type_from_ext(name);
    return 1;
}

int pack_read(const char* name, ResFile* target) {
    auto it = g_pack_files.find(name);
    if (it == g_pack_files.end()) return -3;
    target->data = static_cast<uint8_t*>(std::malloc(it->second.size() + 1));
    std::memcpy(target->data, it->second.data(), it->second.size());
    target->size = uint32_t(it->second.size());
    return 0;
}

std::vector<std::string> g_preloaded;
int preloaded_find(ResFile* rec, const char* name) {
    for (size_t i = 0; i < g_preloaded.size(); ++i) {
        if (strcasecmp(g_preloaded[i].c_str(), name) == 0) {
            rec->preload_bank = 0;
            rec->preload_index = int32_t(i);
            return 4;
        }
    }
    return 0;
}

std::string bytes_of(const ResFile& f) { return std::string(reinterpret_cast<const char*>(f.data), f.size); }

// A game folder as the working folder, the reader thread running, the pack double in place.
class Res : public ::testing::Test {
protected:
    RecordingUiScope ui;
    TempDir dir;
    std::string old_cwd;

    void SetUp() override {
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        plat_path_cache_clear();
        app_init_locks();
        err_reset_state();  // each test sees its own first error dialog
        g_quit.store(0);
        shell_reset_state();
        res_reset_state();
        g_pack_files.clear();
        g_pack_lookups.clear();
        g_pack_unopenable = false;
        g_preloaded.clear();
        g_res_sources.find_in_pack = pack_find;
        g_res_sources.read_pack_entry = pack_read;
        g_res_sources.find_preloaded = preloaded_find;
        ASSERT_EQ(app_start_file_thread(), 0);
    }
    void TearDown() override {
        app_stop_file_thread();
        res_reset_state();
        g_quit.store(0);
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        plat_path_cache_clear();
    }
    void file(const std::string& rel, const std::string& bytes) {
        dir.write(rel, bytes);
        plat_path_cache_clear();
    }
    // res_open with locate; the bytes read, or "<r>" for a failure.
    // The texts of the boxes and dialogs shown so far, then forgotten.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> g(ui.ui().mutex);
        for (const UiCall& c : ui.ui().calls)
            if (c.kind == UI_MESSAGE_BOX || c.kind == UI_ERROR_DIALOG) out.push_back(c.text);
        ui.ui().calls.clear();
        return out;
    }
    std::string open(const char* name, int report = 0) {
        ResFile f{};
        int r = res_open(&f, name, report, 1);
        if (r != 0) return "<" + std::to_string(r) + ">";
        std::string b = bytes_of(f);
        std::free(f.data);
        return b;
    }
};

}  // namespace

TEST(ResNames, TypeFromSuffix) {
    const std::pair<const char*, uint8_t> cases[] = {
        {"a.bmp", FT_BMP}, {"A.PNG", FT_PNG}, {"x\\y.Jpg", FT_JPG}, {"a.gif", FT_GIF}, {"s.WAV", FT_WAV},
        {"s.ogg", FT_OGG}, {"a.psd", FT_PSD}, {"a.kcg", FT_KCG}, {"a.psb", FT_PSB}, {"a.webp", FT_WEBP},
        {"a.jpeg", FT_NONE}, {"png", FT_NONE}, {".png", FT_PNG}, {"", FT_NONE}, {"a.png.txt", FT_NONE},
    };
    for (auto [name, type] : cases) EXPECT_EQ(res_type_from_ext(name), type) << name;
    EXPECT_EQ(res_type_from_ext(nullptr), FT_NONE);
}

TEST(ResNames, LowerCasingStepsOverDoubleByteCharacters) {
    // "ソ" is 0x83 0x5C: its trail byte is "\" and must survive; "Ａ" is 0x82 0x60.
    char path[] = "CG\\\x83\x5C\x82\x60X.PNG\x83";
    util_path_lower(path);
    EXPECT_STREQ(path, "cg\\\x83\x5C\x82\x60x.png\x83");
    EXPECT_EQ(util_ends_with_nocase("BG01.PNG", ".png"), 1);
    EXPECT_EQ(util_ends_with_nocase("png", ".png"), 0);
}

TEST_F(Res, SourceOrderFollowsEmbeddedDataReleaseModeAndTheTwoSwitches) {
    file("cg/a.png", "loose");
    g_pack_files["cg\\a.png"] = "pack";
    struct Case {
        uint8_t embedded, release, loose_debug, loose_release;
        const char* expect;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "pack"},  {0, 0, 1, 0, "loose"}, {0, 0, 0, 1, "pack"},  {0, 0, 1, 1, "loose"},
        {0, 1, 0, 0, "pack"},  {0, 1, 1, 0, "pack"},  {0, 1, 0, 1, "loose"}, {0, 1, 1, 1, "loose"},
        {1, 0, 0, 0, "pack"},  {1, 0, 1, 0, "pack"},  {1, 0, 0, 1, "pack"},  {1, 0, 1, 1, "pack"},
        {1, 1, 0, 0, "pack"},  {1, 1, 1, 0, "pack"},  {1, 1, 0, 1, "pack"},  {1, 1, 1, 1, "pack"},
    };
    for (const Case& c : cases) {
        g_embedded_data = c.embedded, g_release_mode = c.release;
        g_prefer_loose_debug = c.loose_debug, g_prefer_loose_release = c.loose_release;
        SCOPED_TRACE(testing::Message() << "embedded " << int(c.embedded) << " release " << int(c.release)
                                        << " debug " << int(c.loose_debug) << " rel " << int(c.loose_release));
        EXPECT_EQ(open("cg\\a.png"), c.expect);
        ResFile f{};
        EXPECT_EQ(res_locate(&f, "cg\\a.png", 1), std::string(c.expect) == "pack" ? 2 : 1);
    }
}

TEST_F(Res, ImageCacheNamesComeFirstAndCannotBeOpened) {
    file("cg/a.png", "loose");
    g_pack_files["cg\\a.png"] = "pack";
    g_preloaded = {"CG\\A.PNG"};
    ResFile f{};
    EXPECT_EQ(res_locate(&f, "cg\\a.png", 1), 4);
    EXPECT_EQ(f.preload_index, 0);
    EXPECT_TRUE(g_pack_lookups.empty());
    EXPECT_EQ(open("cg\\a.png"), "<-1>");
    EXPECT_EQ(shown(), std::vector<std::string>{"キャッシュ読み込みエラーです。"});
}

TEST_F(Res, ExtensionOrderAndNormalisedNames) {
    g_image_ext_order[0] = 9;  // unknown codes are skipped
    g_image_ext_order[1] = 1;  // .png
    g_image_ext_order[2] = 2;  // .bmp
    g_sound_ext_order[0] = 2;  // .wav
    g_sound_ext_order[1] = 1;  // .ogg
    g_sound_ext_order[2] = 1;  // beyond the two read
    file("cg/bg01.bmp", "bmp");
    file("cg/ev.kcg.png", "kcg+png");
    file("se/hit.ogg", "ogg");
    file("data/x", "x");
    struct Case {
        const char* name;
        int mode;
        int result;
        const char* out;
        int8_t source;
    };
    const Case cases[] = {
        {"cg/bg01", 0, 0, "cg\\bg01.bmp", RES_SRC_DISK},  // png tried first, bmp found
        {"CG\\BG01.PNG", 0, 1, "cg\\bg01.png", RES_SRC_NONE},  // has its extension: only that name
        {"cg/./x/../bg01", 0, 0, "cg\\bg01.bmp", RES_SRC_DISK},
        {"cg/ev.kcg", 0, 0, "cg\\ev.kcg.png", RES_SRC_DISK},  // .kcg is no image extension here
        {"cg/none", 0, 1, "cg\\none.bmp", RES_SRC_NONE},     // the last candidate stays
        {"se/hit", 1, 0, "se\\hit.ogg", RES_SRC_DISK},
        {"se/hit.WAV", 1, 1, "se\\hit.wav", RES_SRC_NONE},
        {"data/x", 9, 0, "data\\x", RES_SRC_DISK},           // mode 9 never appends
        {"data/x", 3, -1, "", RES_SRC_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[64];
        std::snprintf(name, sizeof name, "%s", c.name);
        char out[RES_NAME_CAP];
        ResFile f{};
        f.source = 3;
        EXPECT_EQ(res_locate_with_ext(&f, out, sizeof out, name, c.mode), c.result);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(f.source, c.source);
        EXPECT_EQ(std::strchr(name, '\\'), nullptr);  // the caller's name now uses "/"
    }
}

// Every row of the file-type list: its suffix gives its code, a file so named is found
// by its kind's lookup with that type, an image lookup takes the name as it stands only
// when the row says so, and the extension orders reach the suffix through its order code.
TEST_F(Res, EveryFileTypeRowRoundTripsThroughTheLookups) {
    for (const FileTypeRow& row : k_file_types) {
        SCOPED_TRACE(row.suffix);
        const std::string folder = "t" + std::to_string(row.code);
        std::string upper = row.suffix;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(res_type_from_ext((folder + "/F" + upper).c_str()), row.code);
        file(folder + "/f" + row.suffix, "x");
        const std::string found = folder + "\\f" + row.suffix;

        auto locate = [&](std::string name, int mode, ResFile* f) {
            char out[RES_NAME_CAP];
            const int r = res_locate_with_ext(f, out, sizeof out, name.data(), mode);
            return std::make_pair(r, std::string(out));
        };
        ResFile f{};
        EXPECT_EQ(locate(folder + "/f" + row.suffix, 9, &f), std::make_pair(0, found));
        EXPECT_EQ(f.type, row.code);
        // As it stands, or with the (empty) orders appended and so not found.
        f = ResFile{};
        EXPECT_EQ(locate(folder + "/f" + row.suffix, 0, &f).first, row.names_image ? 0 : 1);
        f = ResFile{};
        EXPECT_EQ(locate(folder + "/f" + row.suffix, 1, &f).first, row.sound_order ? 0 : 1);
        if (row.image_order) {
            std::memset(g_image_ext_order, 0, sizeof g_image_ext_order);
            g_image_ext_order[0] = row.image_order;
            f = ResFile{};
            EXPECT_EQ(locate(folder + "/f", 0, &f), std::make_pair(0, found));
            EXPECT_EQ(f.type, row.code);
            std::memset(g_image_ext_order, 0, sizeof g_image_ext_order);
        }
        if (row.sound_order) {
            std::memset(g_sound_ext_order, 0, sizeof g_sound_ext_order);
            g_sound_ext_order[0] = row.sound_order;
            f = ResFile{};
            EXPECT_EQ(locate(folder + "/f", 1, &f), std::make_pair(0, found));
            EXPECT_EQ(f.type, row.code);
            std::memset(g_sound_ext_order, 0, sizeof g_sound_ext_order);
        }
    }
    // The two image columns differ exactly for .psd and .kcg.
    for (const FileTypeRow& row : k_file_types)
        EXPECT_EQ(row.layer && !row.names_image, row.code == FT_PSD || row.code == FT_KCG) << row.suffix;
}

TEST_F(Res, NamesAreFoundWhateverCaseTheFilesWereShippedWith) {
    file("CG/BG01.PNG", "picture");
    g_image_ext_order[0] = 1;
    char name[] = "cg/bg01";
    char out[RES_NAME_CAP];
    ResFile f{};
    ASSERT_EQ(res_locate_with_ext(&f, out, sizeof out, name, 0), 0);
    EXPECT_STREQ(out, "cg\\bg01.png");
    EXPECT_EQ(f.source, RES_SRC_DISK);
    EXPECT_EQ(f.type, FT_PNG);
    ASSERT_EQ(res_open(&f, out, 1, 0), 0);
    EXPECT_EQ(bytes_of(f), "picture");
    std::free(f.data);
}

TEST_F(Res, SpacesInNamesAreOrdinaryCharacters) {
    file("My CG/bg 01.png", "spaced");
    g_image_ext_order[0] = 1;
    char name[] = "my cg/bg 01";
    char out[RES_NAME_CAP];
    ResFile f{};
    EXPECT_EQ(res_locate_with_ext(&f, out, sizeof out, name, 0), 0);
    EXPECT_STREQ(out, "my cg\\bg 01.png");
    EXPECT_EQ(g_quit.load(), 0);
    EXPECT_EQ(open("my cg\\bg 01.png"), "spaced");
}

TEST_F(Res, NameRewritingStaysInsideTheCallersBuffer) {
    g_image_ext_order[0] = 6;  // .webp
    file("cg/abc.webp", "w");
    char name[] = "cg/abc";
    // Exactly room for "cg\abc.webp" and its terminator: found.
    std::vector<char> fits(12, '#');
    ResFile f{};
    EXPECT_EQ(res_locate_with_ext(&f, fits.data(), fits.size(), name, 0), 0);
    EXPECT_STREQ(fits.data(), "cg\\abc.webp");
    // One byte less: refused with a report, never written past the end.
    std::vector<char> small(11, '#');
    EXPECT_EQ(res_locate_with_ext(&f, small.data(), small.size(), name, 0), -1);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(g_quit.load(), 1);
    g_quit.store(0);
    char plain[] = "cg/abc.webp";
    std::vector<char> tiny(4, '#');
    EXPECT_EQ(res_locate_with_ext(&f, tiny.data(), tiny.size(), plain, 9), -1);
    // A path longer than the resolver takes is refused as well.
    std::string longname(600, 'a');
    EXPECT_EQ(res_locate_with_ext(&f, fits.data(), fits.size(), longname.data(), 9), -1);
    g_quit.store(0);
}

TEST_F(Res, ReadResults) {
    file("empty.txt", "");
    file("a.txt", "abc");
    file("folder/b.txt", "b");
    // An empty loose file is a file of size 0.
    ResFile f{};
    ASSERT_EQ(res_open(&f, "empty.txt", 1, 1), 0);
    EXPECT_EQ(f.size, 0u);
    EXPECT_NE(f.data, nullptr);
    std::free(f.data);
    EXPECT_EQ(g_quit.load(), 0);
    EXPECT_TRUE(shown().empty());

    // Not found: silent without report, fatal with it.
    EXPECT_EQ(open("missing.txt"), "<-1>");
    EXPECT_EQ(g_quit.load(), 0);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(open("missing.txt", 1), "<-1>");
    EXPECT_EQ(g_quit.load(), 1);
    auto texts = shown();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("[missing.txt]ファイルが"), std::string::npos) << texts[0];
    g_quit.store(0);
    // A folder is not a file.
    EXPECT_EQ(open("folder"), "<-1>");

    // A record never located.
    ResFile none{};
    EXPECT_EQ(res_open(&none, "a.txt", 1, 0), -2);
    // Located, then gone before the read: the read fails and leaves no data.
    ResFile gone{};
    ASSERT_EQ(res_locate(&gone, "a.txt", 1), 1);
    ASSERT_EQ(::unlink(dir.join("a.txt").c_str()), 0);
    EXPECT_EQ(res_open(&gone, "a.txt", 1, 0), -3);
    EXPECT_EQ(gone.data, nullptr);
    EXPECT_EQ(shown(), std::vector<std::string>{"a.txt ファイルを読み込めませんでした。"});

    // A pack that cannot be opened ends the lookup; the report names the pack.
    g_pack_unopenable = true;
    g_pack_names[7] = ".\\broken.kpf";
    err_reset_state();
    EXPECT_EQ(open("folder\\b.txt", 1), "<-1>");
    EXPECT_EQ(g_quit.load(), 1);
    texts = shown();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("パックファイル[.\\broken.kpf]"), std::string::npos) << texts[0];
    g_quit.store(0);
    ResFile p{};
    EXPECT_EQ(res_locate(&p, "folder\\b.txt", 1), -2);
    pack_registry_reset();
}

TEST_F(Res, ReadsFromManyThreadsAreSerialisedAndEachGetsItsOwnFile) {
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) file("f" + std::to_string(i) + ".dat", std::string(1000 + i, char('a' + i)));
    g_pack_files["p.dat"] = "from the pack";
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 50; ++k) {
                const int i = (t + k) % kFiles;
                const std::string name = "f" + std::to_string(i) + ".dat";
                ResFile f{};
                if (res_open(&f, name.c_str(), 0, 1) != 0 || bytes_of(f) != std::string(1000 + i, char('a' + i)))
                    ++bad;
                std::free(f.data);
                ResFile p{};
                if (res_open(&p, "p.dat", 0, 1) != 0 || bytes_of(p) != "from the pack") ++bad;
                std::free(p.data);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

namespace {

// A pack read that blocks until released, to hold a caller inside the hand-off.
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_entered, g_gate_open;
int gated_read(const char* name, ResFile* target) {
    {
        std::unique_lock<std::mutex> g(g_gate_mutex);
        g_gate_entered = true;
        g_gate_cv.notify_all();
        g_gate_cv.wait(g, [] { return g_gate_open; });
    }
    return pack_read(name, target);
}

}  // namespace

TEST_F(Res, QuitWhileACallerWaitsGivesItsOwnResultAndLaterReadsFailAtOnce) {
    g_pack_files["p.dat"] = "pack bytes";
    g_res_sources.read_pack_entry = gated_read;
    g_gate_entered = g_gate_open = false;
    int first = 99;
    std::string first_bytes;
    std::thread caller([&] {
        ResFile f{};
        first = res_open(&f, "p.dat", 0, 1);
        if (first == 0) first_bytes = bytes_of(f);
        std::free(f.data);
    });
    {
        std::unique_lock<std::mutex> g(g_gate_mutex);
        g_gate_cv.wait(g, [] { return g_gate_entered; });
    }
    // Shutdown begins while the caller waits for its read.
    g_quit.store(1);
    std::thread stopper([] { app_stop_file_thread(); });
    {
        std::lock_guard<std::mutex> g(g_gate_mutex);
        g_gate_open = true;
    }
    g_gate_cv.notify_all();
    caller.join();
    stopper.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(first_bytes, "pack bytes");

    // The reader has ended: a new read fails at once instead of waiting for ever, and
    // carries no stale result or data.
    g_quit.store(0);
    file("a.txt", "abc");
    ResFile f{};
    f.data = reinterpret_cast<uint8_t*>(&f);  // whatever the caller held before
    EXPECT_EQ(res_open(&f, "a.txt", 0, 1), -3);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.size, 0u);
}

TEST_F(Res, ReadAfterQuitFailsWithoutWaiting) {
    file("a.txt", "abc");
    EXPECT_EQ(open("a.txt"), "abc");
    g_quit.store(1);
    EXPECT_EQ(open("a.txt"), "<-3>");
    // The reader itself ends on quit when it is woken, and every caller is released.
    std::thread stopper([] { app_stop_file_thread(); });
    stopper.join();
    g_quit.store(0);
    EXPECT_EQ(open("a.txt"), "<-3>");
    // Started again, it reads again.
    ASSERT_EQ(app_start_file_thread(), 0);
    EXPECT_EQ(open("a.txt"), "abc");
}
