// The mouse command, the clipboard commands and the input dialog in the program as it is
// wired, with the frames on their own thread: every call that reaches the cursor or the
// clipboard is made on the main thread, which owns the windows, and the cursor that the
// dialog shows is shown before the dialog starts.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "app/app_wiring.h"
#include "core/frame.h"
#include "core/shell.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/ui.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/game_commands.h"
#include "tests/support/png_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// KINDS comes last so that it counts the entries and sizes the arrays below. The tables names and
// least in the test follow this order by position, so a new kind goes before KINDS and into both
// tables.
enum CallKind { SHOW, SHAPE, MAKE, SET, FREE, WARP, CLIP_SET, CLIP_GET, KINDS };

// run_game hands this out with memcpy, so it must stay trivially copyable: no strings or vectors.
// A -1 left in code or shown_at_dialog means that the event never came, which differs from a 0
// that was recorded.
struct Seen {
    int code = -1;
    int calls[KINDS] = {};
    int off_main[KINDS] = {};
    int dialogs = 0;
    int shown_at_dialog = -1;  // the cursor's last show or hide when the dialog started
};

// Guarded by g_seen_mutex, since the recorders may run on the frame thread as well as on the main
// thread.
Seen g_seen;
std::mutex g_seen_mutex;
int g_last_show = -1;
const PlatInputApi* g_real_input;
PlatInputApi g_input;
PlatUi g_ui;
PlatClipboardApi g_clip;
// The dummy video driver makes no colour cursors: a made cursor stands for one.
int g_made_cursor;
PlatCursor* const k_made = reinterpret_cast<PlatCursor*>(&g_made_cursor);

// Asks about the thread it is called on, so each recorder must call it directly and not hand it to
// another thread. A call off the main thread counts in both arrays: one such SHOW gives calls 1
// and off_main 1.
void seen(CallKind k) {
    std::lock_guard<std::mutex> g(g_seen_mutex);
    ++g_seen.calls[k];
    if (!plat_is_main_thread()) ++g_seen.off_main[k];
}

void rec_show(int32_t show) {
    seen(SHOW);
    g_last_show = show;
    g_real_input->show_cursor(show);
}
void rec_shape(PlatCursorShape s) {
    seen(SHAPE);
    g_real_input->set_system_cursor(s);
}
// A null from the real call becomes k_made, so the program gets a cursor it can go on to set and
// free, and those calls are recorded too.
PlatCursor* rec_make(const uint8_t* px, int32_t w, int32_t h, int32_t hx, int32_t hy) {
    seen(MAKE);
    PlatCursor* c = g_real_input->make_cursor(px, w, h, hx, hy);
    return c ? c : k_made;
}
// k_made is the address of an int, not a cursor: it is counted but must not reach the real table,
// here or in rec_free.
void rec_set(PlatCursor* c) {
    seen(SET);
    if (c != k_made) g_real_input->set_cursor(c);
}
void rec_free(PlatCursor* c) {
    seen(FREE);
    if (c != k_made) g_real_input->free_cursor(c);
}
void rec_warp(PlatWindow* w, int32_t x, int32_t y) {
    seen(WARP);
    g_real_input->warp(w, x, y);
}
int rec_clip_set(const char* text, std::string* why) {
    seen(CLIP_SET);
    return plat_clipboard_set_text(text, why);
}
int rec_clip_get(std::string* text) {
    seen(CLIP_GET);
    return plat_clipboard_get_text(text);
}
// The input dialog answers at once, noting whether the cursor was shown for it.
int rec_edit_box(const PlatEditBox*, std::string* text) {
    {
        std::lock_guard<std::mutex> g(g_seen_mutex);
        ++g_seen.dialogs;
        g_seen.shown_at_dialog = g_last_show;
    }
    *text = "typed";
    return PLAT_EDIT_OK;
}

// The recorders go in after the wiring, so that it cannot put its own tables over them, and before
// app_main, so that no call of the run is missed.
void run_game(void* ctx, void* out) {
    auto* path = static_cast<std::string*>(ctx);
    char* argv[] = {const_cast<char*>("kavrin"), path->data(), nullptr};
    app_set_command_line(2, argv);
    app_wire_subsystems();
    g_real_input = plat_input_sdl();
    // The whole table is copied first, so entries without a recorder keep their real functions.
    g_input = *g_real_input;
    g_input.show_cursor = rec_show;
    g_input.set_system_cursor = rec_shape;
    g_input.make_cursor = rec_make;
    g_input.set_cursor = rec_set;
    g_input.free_cursor = rec_free;
    g_input.warp = rec_warp;
    plat_input_use(&g_input);
    g_clip = PlatClipboardApi{rec_clip_set, rec_clip_get};
    plat_clipboard_use(&g_clip);
    g_ui = g_plat_ui_sdl;
    g_ui.edit_box = rec_edit_box;
    plat_ui_set(&g_ui);
    g_seen.code = app_main(1);
    // The lock keeps a recorder on another thread from changing the counts during the copy.
    std::lock_guard<std::mutex> g(g_seen_mutex);
    std::memcpy(out, &g_seen, sizeof g_seen);
}

}  // namespace

TEST(CursorDialogProgram, FrameThreadReachesCursorAndClipboardOnTheMainThread) {
    TempDir dir;
    const std::vector<uint8_t> png = png_solid(16, 16, 0xFF2040C0u);
    dir.write("cur.png", std::string(png.begin(), png.end()));
    // Each step feeds a count or a log line checked below. The layer cursor is asked for twice, so
    // that a second one is made and the first can be freed: MAKE 2, SET 2, FREE 1.
    const std::string game =
        "set window 320 240\nset shown 1\nset frame_thread 1\n"
        CG_COMMAND_LINE
        "command 69 mouse mode:num delay:num move:num click:num wheel:num x:num y:num shape:num hx:num hy:num "
        "layer:str\n"
        "command 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num init:str out:num "
        "res:num a12:num okc:num yn:num ync:num input:num limit:num def:num icon:num skip:num\n"
        "command 5 clipset on:num text:str\n"
        "command 6 clipget on:num out:num\n"
        "int r[1]\nstr t[1]\nstr n[1]\n"
        "script main \"main.ks\"\n*SYSTEM_START\n"
        "  cg \"cur\", file=\"cur.png\", priority=1\n"
        "  wait 2\n  mouse mode=0\n  wait 2\n"
        "  mouse shape=3, x=10, y=20\n  mouse layer=\"cur\", hx=1, hy=2\n  mouse layer=\"cur\"\n"
        "  clipset on=1, text=\"clip\"\n  clipget on=1, out=`t[0]\n  system 52, s1=\"clip \" + t[0]\n"
        "  msgbox text=\"name?\", input=1, init=\"x\", out=`n[0], res=r[0]\n"
        "  system 52, s1=\"typed \" + n[0]\n  end\n";
    ASSERT_EQ(write_loose_game(dir.path, game), "");  // a loose folder runs in development mode
    std::string path = dir.path;
    Seen r;
    ASSERT_TRUE(run_in_child(run_game, &path, &r, sizeof r)) << "the run did not finish";
    EXPECT_EQ(r.code, 0);
    const char* names[KINDS] = {"show", "shape", "make", "set", "free", "warp", "clipboard set", "clipboard get"};
    // Lower bounds, as the program may make further calls of its own. They also keep the off_main
    // check from passing merely because nothing was called.
    const int least[KINDS] = {2, 1, 2, 2, 1, 2, 1, 1};
    for (int k = 0; k < KINDS; ++k) {
        EXPECT_GE(r.calls[k], least[k]) << names[k];
        EXPECT_EQ(r.off_main[k], 0) << names[k] << " reached the desktop off the main thread";
    }
    EXPECT_EQ(r.dialogs, 1);
    EXPECT_EQ(r.shown_at_dialog, 1) << "the dialog started with the cursor hidden";
    const std::string log = read_file_bytes(dir.join("debuglog.txt"));
    // The first word is the script's prefix and the second the text that came back: "clip" through
    // the clipboard, "typed" from rec_edit_box in place of the initial "x".
    EXPECT_NE(log.find("\nclip clip\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\ntyped typed\n"), std::string::npos) << log;
}
