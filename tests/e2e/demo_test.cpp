// The bundled demo game, run by the real program: headless to its end, and in a real
// window under Xvfb whose picture is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <thread>

#include <png.h>

#include "core/frame.h"
#include "core/window.h"
#include "imaging/font.h"
#include "imaging/glyph.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "tests/support/player_hand.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

// A private copy of the built demo: one game folder runs one copy at a time, and these
// tests may run beside each other or beside a demo started by hand.
struct DemoCopy {
    TempDir dir;
    std::string path;
    DemoCopy() : path(dir.path + "/game") {
        std::filesystem::copy(k_build + "/demo/built", path, std::filesystem::copy_options::recursive);
    }
};

void expect_clean_end(const ProgramRun& run) {
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("\xE8\xB5\xB7\xE5\x8B\x95\xE4\xB8\xAD"), std::string::npos)
        << "another copy was running: " << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
}
}  // namespace

TEST(Demo, RunsHeadlessToItsEndAndExitsZero) {
    DemoCopy demo;
    const ProgramRun run = program_run({k_program, demo.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000);
    expect_clean_end(run);
    // The start-up benchmark's stamps only when asked for.
    EXPECT_EQ(run.output.find("kavrin-stamp"), std::string::npos) << run.output;
    // It saved a number and read it back through its save file.
    const std::string save = read_file_bytes(demo.path + "/save/demo.sd");
    EXPECT_EQ(save.substr(0, 4), "KSSD");
    // Its debug log holds the run's banner and the line the game appended.
    const std::string log = read_file_bytes(demo.path + "/debuglog.txt");
    EXPECT_EQ(log.rfind("//----", 0), 0u) << log;
    EXPECT_NE(log.find("time="), std::string::npos) << log;
    EXPECT_NE(log.find("\ndemo started\n"), std::string::npos) << log;
    // The opening clip played to its end before the pictures came.
    EXPECT_NE(log.find("\nopening played\n"), std::string::npos) << log;
    // It kept its message box as a picture: the box's size, and its colour where no text is.
    const std::string png = read_file_bytes(demo.path + "/save/message.png");
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << png.size();
    EXPECT_EQ(img.width, 560u);
    EXPECT_EQ(img.height, 70u);
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    for (size_t at : {size_t(0), (size_t(69) * 560 + 559) * 3})
        EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + long(at), rgb.begin() + long(at) + 3),
                  (std::vector<uint8_t>{0x20, 0x28, 0x50}));
    // The line drawn into it from x 16, y 22 is there too.
    size_t lit = 0;
    for (size_t y = 22; y < 48; ++y)
        for (size_t x = 16; x < 300; ++x) lit += rgb[(y * 560 + x) * 3] > 0x80;
    EXPECT_GT(lit, 0u);
}

// The start-up benchmark's aid: asked for, the program stamps the start of main, its first
// script pass and its first presented frame, once each and in that order, and the game
// runs as it does without them.
TEST(Demo, StartupStampsComeOnceEachInOrderWhenAskedFor) {
    DemoCopy demo;
    const ProgramRun run = program_run(
        {k_program, demo.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "KAVRIN_STARTUP_STAMPS=1"}, 60000);
    expect_clean_end(run);
    long long last = 0;
    for (const char* name : {"main", "first-instruction", "first-frame"}) {
        const std::string key = std::string("kavrin-stamp ") + name + " ";
        const size_t at = run.output.find(key);
        ASSERT_NE(at, std::string::npos) << name << ": " << run.output;
        EXPECT_EQ(run.output.find(key, at + 1), std::string::npos) << name << " twice: " << run.output;
        const long long ns = std::strtoll(run.output.c_str() + at + key.size(), nullptr, 10);
        EXPECT_GE(ns, last) << name;
        last = ns;
    }
}

namespace {

// The player's hand in the demo run below: after the system's events, it right-clicks
// window 0 once a frame until the demo's menu is up, then presses one arrow key and Enter
// in it.
struct MenuHand {
    int64_t arrow;
    bool answered;
    uint64_t clicked_frame;
};
MenuHand g_hand;

void open_the_menu_and_choose() {
    if (g_hand.answered || g_window_alive[0] != 1) return;
    if (g_popup_request.set == 1) {  // the popup is being shown
        plat_post_message(0, WM_KEYDOWN, g_hand.arrow, 0);
        plat_post_message(0, WM_KEYDOWN, 0x0D, 0);
        g_hand.answered = true;
        return;
    }
    // One click a frame: the loop drains messages until none waits.
    if (g_hand.clicked_frame == g_frame_count) return;
    g_hand.clicked_frame = g_frame_count;
    plat_post_message(0, WM_RBUTTONDOWN, 0, plat_pack_xy(300, 200));
}

struct MenuRun {
    int code = -1;
    bool answered = false;
};

void run_demo_with_hand(void* ctx, void* out) {
    auto& r = *static_cast<MenuRun*>(out);
    r.code = run_program_with_hand(*static_cast<std::string*>(ctx), open_the_menu_and_choose);
    r.answered = g_hand.answered;
}

}  // namespace

// A right click opens the demo's menu over its window; 終了 (the last item) ends the demo
// at once and cleanly, 続ける (the first) lets it go on to its end. The wired program runs
// on the system's windows without a display; only the pump adds the player's input.
TEST(Demo, RightClickMenuEndsOrGoesOn) {
    const struct Case {
        const char* name;
        int64_t arrow;  // up reaches the last item first, down the first
        const char* logged;
        bool saved;     // the demo went on to its save
    } cases[] = {{"end", 0x26, "\nmenu: end\n", false}, {"go on", 0x28, "\nmenu: go on\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoCopy demo;
        g_hand = MenuHand{c.arrow, false, ~uint64_t(0)};
        MenuRun r;
        ASSERT_TRUE(run_in_child(run_demo_with_hand, &demo.path, &r, sizeof r)) << "the run did not finish";
        EXPECT_TRUE(r.answered) << "the menu never showed";
        EXPECT_EQ(r.code, 0);
        const std::string log = read_file_bytes(demo.path + "/debuglog.txt");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(std::filesystem::exists(demo.path + "/save/demo.sd"), c.saved);
    }
}

TEST(Demo, AnEmptyFolderReportsTheMissingSettingsAndExitsNonZero) {
    ProgramRun run = program_run({k_program, k_build}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 30000);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("kscfg.dat"), std::string::npos) << run.output;
}

const std::vector<std::string> k_headless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

void expect_error_end(const ProgramRun& run, const char* want) {
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(want), std::string::npos) << run.output;
    // The sanitizer build also runs these: a fatal error leaks nothing.
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
}

// A save whose offset table lost block 1's entry: the next saves neither duplicate the
// block nor refuse the file.
TEST(Demo, SaveWithAStaleOffsetEntryIsMendedByTheNextSave) {
    DemoCopy demo;
    expect_clean_end(program_run({k_program, demo.path}, k_headless, 60000));
    const std::string save = demo.path + "/save/demo.sd";
    std::string bytes = read_file_bytes(save);
    ASSERT_GT(bytes.size(), 4112u);
    bytes.replace(16, 4, std::string(4, '\0'));
    {
        std::FILE* f = std::fopen(save.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        expect_clean_end(program_run({k_program, demo.path}, k_headless, 60000));
        bytes = read_file_bytes(save);
        ASSERT_GT(bytes.size(), 4112u + 16u);
        auto u32 = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                   uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
        };
        EXPECT_EQ(u32(8), 1u) << "one block";
        EXPECT_EQ(u32(16), 4112u) << "the table points at it";
        EXPECT_EQ(bytes.size(), 4112u + 16u + u32(4112 + 8)) << "and it is the only one";
    }
}

// A save the user made read-only stops the game with the demo's own text for 102140,
// a non-zero exit, and the file as it was.
TEST(Demo, ReadOnlySaveStopsTheGameWithItsTextAndANonZeroExit) {
    DemoCopy demo;
    expect_clean_end(program_run({k_program, demo.path}, k_headless, 60000));
    const std::string save = demo.path + "/save/demo.sd";
    const std::string before = read_file_bytes(save);
    ASSERT_EQ(chmod(save.c_str(), 0444), 0);
    ProgramRun run = program_run({k_program, demo.path}, k_headless, 60000);
    // "(エラー 102140)" and the file's name, through the demo's error-text file.
    expect_error_end(run, "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC 102140");
    EXPECT_NE(run.output.find("demo.sd"), std::string::npos) << run.output;
    EXPECT_EQ(read_file_bytes(save), before);
    chmod(save.c_str(), 0644);
}

// A pack cut short: the error names the pack before the window opens, the exit status
// says so, and nothing leaks (LeakSanitizer checks the sanitizer build's run).
TEST(Demo, TruncatedPackStopsWithAnErrorNamingItAndANonZeroExit) {
    DemoCopy demo;
    ASSERT_EQ(truncate((demo.path + "/data.kpf").c_str(), 2000), 0);
    expect_error_end(program_run({k_program, demo.path}, k_headless, 60000), "data.kpf");
}

// The demo's window, centred on a white root: its top-left corner, found by walking out
// from the middle of the screen to the white.
bool find_window(const XvfbScreen& shot, int* x0, int* y0) {
    int x = shot.width / 2, y = shot.height / 2;
    if (shot.at(x, y) == 0xFFFFFF) return false;
    while (x > 0 && shot.at(x - 1, y) != 0xFFFFFF) --x;
    while (y > 0 && shot.at(x, y - 1) != 0xFFFFFF) --y;
    *x0 = x;
    *y0 = y;
    return true;
}

bool near(uint32_t got, uint32_t want, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (a - b > tolerance || b - a > tolerance) return false;
    }
    return true;
}

// The message box as the demo draws it: its colour, and its line in the demo's style
// drawn by the engine's own glyph code with the installed fonts.
std::vector<uint32_t> expected_box(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h, 0xFF202850u);
    uint8_t has_alpha = 0;
    const GlyphTarget t{reinterpret_cast<uint8_t*>(px.data()), w, h, w, &has_alpha, nullptr, nullptr};
    font_list_build();
    int64_t x = 16;
    for (const char* p = "ようこそ、カヴリンのデモへ。"; *p; p += 2)
        x += glyph_draw_outlined(p, 0xFFFFFF, 0xC0D0FF, 1, 0, 24, 24, 0, 1, 0, x, 22, 1, t);
    app_free_text_surfaces();
    return px;
}

TEST(Demo, ShowsItsPictureInARealWindowUnderXvfb) {
    Xvfb x;
    if (!x.start(1024, 768)) GTEST_SKIP() << "no Xvfb";
    XvfbScreen shot;
    for (int i = 0; i < 100 && !(x.screenshot(&shot) && shot.at(5, 5) == 0xFFFFFF); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DemoCopy demo;
    // Under the sanitizers, libraries that SDL's X11 back end loads and unloads leak a
    // little at exit, beyond any suppression; the headless run checks our own leaks.
    ProgramHandle* h = program_start({k_program, demo.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                            "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
    // The demo runs in short slices and the screen is read only while it is stopped, so how
    // far it gets between two looks depends on the time it ran, not on how busy the machine
    // is: the one-second opening clip spans many looks. A steady look takes the screen once
    // two reads agree, when the server has put up everything the program sent.
    auto run_for = [&](int ms, bool steady) {
        program_resume(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (!program_pause(h)) return false;
        XvfbScreen again;
        for (int i = 0; i < 100; ++i) {
            if (!x.screenshot(&shot)) continue;
            if (!steady || (x.screenshot(&again) && shot.pixels == again.pixels)) return true;
        }
        return false;
    };
    // The demo fades its layers in, then waits for a key (180 frames at most): look until
    // the character's body (drawn at 220, 140 in the 640 x 480 window) shows at full strength.
    const uint32_t body = 0xC83C5A, head = 0xFADCBE;
    int wx = 0, wy = 0;
    bool seen = false, clip_seen = false;
    for (int i = 0; i < 1000 && !seen && run_for(60, false); ++i) {
        seen = find_window(shot, &wx, &wy) && shot.at(wx + 320, wy + 357) == body;
        // The opening clip first: its blue bands, 80 pixels wide, cross the middle row,
        // drawn over the window's picture by the paint.
        for (int bx = 20; bx < 640 && !seen && !clip_seen && find_window(shot, &wx, &wy); bx += 40) {
            const uint32_t p = shot.at(wx + bx, wy + 240);
            clip_seen = (p & 0xFF) > 150 && (p >> 16) < 100;
        }
    }
    // A look may fall between two requests of one frame: the picture stands still while the
    // demo waits for a key, so look once more a few frames later.
    seen = seen && run_for(50, true) && find_window(shot, &wx, &wy) && shot.at(wx + 320, wy + 357) == body;
    program_resume(h);
    expect_clean_end(program_wait(h, 60000));
    ASSERT_TRUE(seen) << "the character never showed";
    EXPECT_TRUE(clip_seen) << "the opening clip never showed in the window";
    EXPECT_EQ(wx, (1024 - 640) / 2);
    EXPECT_EQ(wy, (768 - 480) / 2);
    EXPECT_EQ(shot.at(wx + 320, wy + 220), head);
    // The background: a vertical gradient, rgb (30, 40, 110) at the top to (220, 130, 50).
    EXPECT_TRUE(near(shot.at(wx + 20, wy + 20), 0x252B6B, 1)) << std::hex << shot.at(wx + 20, wy + 20);
    EXPECT_TRUE(near(shot.at(wx + 600, wy + 470), 0xD88033, 2)) << std::hex << shot.at(wx + 600, wy + 470);
    // The character's shadow, 14 and 12 pixels down and right, darkens the background
    // right of its body; further right the background is untouched.
    const uint32_t shade = shot.at(wx + 412, wy + 370), plain = shot.at(wx + 446, wy + 370);
    auto sum = [](uint32_t c) { return int(c & 0xFF) + int((c >> 8) & 0xFF) + int((c >> 16) & 0xFF); };
    EXPECT_LT(sum(shade) + 60, sum(plain)) << std::hex << shade << " " << plain;
    // The star of light at (530, 50), 64 x 64, shows some frame of its sequence: its
    // opaque centre is bright in every frame; its transparent corner shows the background.
    const uint32_t star = shot.at(wx + 562, wy + 82), beside = shot.at(wx + 500, wy + 82);
    EXPECT_GT(sum(star), sum(beside) + 150) << std::hex << star << " " << beside;
    EXPECT_TRUE(near(shot.at(wx + 531, wy + 51), shot.at(wx + 528, wy + 51), 3))
        << std::hex << shot.at(wx + 531, wy + 51) << " " << shot.at(wx + 528, wy + 51);
    // Outside the character's box the background shows through.
    EXPECT_TRUE(near(shot.at(wx + 100, wy + 300), 0x946048, 2)) << std::hex << shot.at(wx + 100, wy + 300);
    // The message box at (40, 390) holds the Japanese line, pixel for pixel; elsewhere
    // its own colour.
    const int bw = 560, bh = 70;
    const std::vector<uint32_t> box = expected_box(bw, bh);
    int ink = 0, wrong = 0;
    for (int y = 0; y < bh; ++y) {
        for (int x = 0; x < bw; ++x) {
            const uint32_t want = box[size_t(y) * bw + x] & 0xFFFFFF;
            ink += want != 0x202850;
            if (!near(shot.at(wx + 40 + x, wy + 390 + y), want, 1) && ++wrong <= 5)
                ADD_FAILURE() << "box pixel " << x << "," << y << ": " << std::hex << shot.at(wx + 40 + x, wy + 390 + y)
                              << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(ink, 1000) << "the line drew no text";
}
