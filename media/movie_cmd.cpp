// Movies over window 0's picture: the commands of slots 70-72 and the engine side of
// the player (platform/movie_player.h), which draws into the client area itself.
#include "media/movie.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "media/media.h"
#include "platform/arith.h"
#include "platform/file.h"
#include "platform/movie_player.h"
#include "platform/path.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/vars.h"

// Plays a movie over window 0 and lets scripts start, stop and query it. The play command updates
// the shared path, rectangle and volume, converts the rectangle to client pixels and hands
// everything to the platform player. The playing flag is raised once the player has started; it
// holds back the frame's drawing unless a setting allows it, and it falls on a stop, a new file or
// the end of the movie. The movie_ds functions wrap the player, and the commands and window events
// go through them.
char g_movie_path[MOVIE_PATH_MAX];
MovieRect g_movie_rect;
int32_t g_movie_volume = 256;
uint8_t g_movie_playing;

namespace {

// MOV_P_X to MOV_P_HEIGHT must stay consecutive and in this order, because cmd_movie_play turns
// them into indices of its list of rectangle fields.
enum MovieParam : uint8_t {
    MOV_P_FILE = 0,
    MOV_P_PLAY = 1,
    MOV_P_X = 2,
    MOV_P_Y = 3,
    MOV_P_WIDTH = 4,
    MOV_P_HEIGHT = 5,
    MOV_P_VOLUME = 6,
};

// The order is also the precedence: cmd_movie_query answers the lowest id present. MOVQ_P_OUTPUT
// names the target variable and lies past the end of that loop.
enum MovieQueryParam : uint8_t {
    MOVQ_P_PLAYING = 0,
    MOVQ_P_X = 1,
    MOVQ_P_Y = 2,
    MOVQ_P_WIDTH = 3,
    MOVQ_P_HEIGHT = 4,
    MOVQ_P_VOLUME = 5,
    MOVQ_P_MPEG_KIND = 6,
    MOVQ_P_OUTPUT = 7,
};

// Tests for existence only; the handle is closed again at once.
bool file_opens(const char* engine_path) {
    PlatFile* f = plat_file_open(plat_map_path(engine_path));
    if (!f) return false;
    plat_file_close(f);
    return true;
}

int32_t logical_w() { return g_windows[0] ? g_windows[0]->width : 0; }
int32_t logical_h() { return g_windows[0] ? g_windows[0]->height : 0; }

// The movie rectangle in client pixels of window 0: scaled like the picture and moved
// by its letterbox offset.
void client_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    // With a logical width of 1280, a view 1920 wide and a view offset of 0, x 100 becomes 150 and
    // width 640 becomes 960. The offset is added after scaling because it is already in client
    // pixels.
    const int32_t lw = logical_w(), lh = logical_h();
    // If either logical size is zero, both factors fall back to 1, so a missing window 0 causes no
    // division by zero.
    const double fx = lw != 0 && lh != 0 ? double(g_view.w) / lw : 1.0;
    const double fy = lw != 0 && lh != 0 ? double(g_view.h) / lh : 1.0;
    *x = arith_clamp32(int64_t(g_view.x + double(g_movie_rect.x) * fx));
    *y = arith_clamp32(int64_t(g_view.y + double(g_movie_rect.y) * fy));
    *w = arith_clamp32(lw != 0 ? g_movie_rect.width * g_view.w / lw : g_movie_rect.width);
    *h = arith_clamp32(lh != 0 ? g_movie_rect.height * g_view.h / lh : g_movie_rect.height);
}

void write_answer(int64_t value) {
    if (!arg_has(MOVQ_P_OUTPUT)) return;
    const ArgVar out = arg_var(MOVQ_P_OUTPUT);
    // The index is checked before it is narrowed; a value beyond 32 bits would wrap and hit
    // another element, so nothing is written.
    if (out.index < INT32_MIN || out.index > INT32_MAX) return;
    var_set_int(out.id, int32_t(out.index), value);
}

}  // namespace

uint8_t movie_blocks_drawing() { return g_movie_playing && !g_draw_during_movie ? 1 : 0; }

void movie_on_event() {
    // movie_ds_poll has already closed the player when it returns 1, so only the flag is left to
    // clear, which lets drawing resume.
    if (movie_ds_poll() == 1) g_movie_playing = 0;
}

void movie_path_form(char* path) {
    util_path_lower(path);
    for (char* p = path; *p;) {
        // The loop ends only if the length is at least 1 for each non-zero byte. "Movie/OP.MPG"
        // comes out as "movie\op.mpg".
        const int n = sjis_char_len(p);
        if (n == 1 && *p == '/') *p = '\\';
        p += n;
    }
}

void movie_store_path(const char* path) {
    // A null path is stored as an empty one, which movie_ds_open later refuses with -1. A name
    // that is too long is cut to fit.
    std::snprintf(g_movie_path, sizeof g_movie_path, "%s", path ? path : "");
    movie_path_form(g_movie_path);
}

int32_t movie_probe_kind(const char* name) {
    char path[MOVIE_PATH_MAX + PATH_BUF];
    std::snprintf(path, sizeof path, "%s%s", g_project_dir, name ? name : "");
    movie_path_form(path);
    PlatFile* f = plat_file_open(plat_map_path(path));
    if (!f) return 0;
    uint8_t b[5] = {};
    const size_t got = plat_file_read(f, b, sizeof b);
    // The first four bytes must be 00 00 01 BA, the start code of an MPEG pack header.
    plat_file_close(f);
    // A file shorter than the five bytes is not a program stream.
    if (got < sizeof b || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return 255;
    // The bits after the start code tell the versions apart: MPEG-1 begins with 0010, so 0x21
    // gives 2 here, and MPEG-2 begins with 01, so 0x44 shifted right by 6 gives 1.
    if ((b[4] >> 4) == 0x2) return 1;
    if ((b[4] >> 6) == 0x1) return 2;
    return 255;
}

// ---- the player ----

int movie_ds_open(const char* path, int32_t x, int32_t y, int32_t width, int32_t height, int32_t volume,
                  uint8_t /*use_vmr9*/) {
    // Checked before the close below, so an empty path leaves a movie that is already open alone.
    if (!path || !*path) return -1;
    movie_ds_close();
    // The player takes its volume in hundredths of a decibel, so the 0..256 value goes through the
    // movie law here and in movie_ds_set_volume.
    return plat_movie()->start(plat_map_path(path), x, y, width, height, snd_movie_volume_law(volume));
}

void movie_ds_close() { plat_movie()->end(); }
void movie_ds_stop() { plat_movie()->stop(); }

int movie_ds_set_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    return plat_movie()->set_rect(x, y, width, height);
}

void movie_ds_set_volume(int32_t v) { plat_movie()->set_volume(snd_movie_volume_law(v)); }

int movie_ds_poll() {
    if (plat_movie()->poll() != 1) return 0;
    // The player is closed before the end is reported, so callers need not do it themselves.
    movie_ds_close();
    return 1;
}

void movie_relayout(double sx, double sy) {
    // A movie that is not playing needs no move, since cmd_movie_play works out the client
    // rectangle from the current view when it starts one.
    if (!g_movie_playing) return;
    const int32_t lw = logical_w(), lh = logical_h();
    // Half of the unused width centres the view: with sx 2, x 50, a full-screen width of 1920 and
    // a view width of 1600, the result is 100 + 160 = 260.
    const int32_t x = arith_clamp32(int64_t(sx * double(g_movie_rect.x) + (g_view.fullscreen_w - g_view.w) / 2));
    const int32_t y = arith_clamp32(int64_t(sy * double(g_movie_rect.y) + (g_view.fullscreen_h - g_view.h) / 2));
    const int32_t w = arith_clamp32(lw != 0 ? g_movie_rect.width * g_view.w / lw : g_movie_rect.width);
    const int32_t h = arith_clamp32(lh != 0 ? g_movie_rect.height * g_view.h / lh : g_movie_rect.height);
    movie_ds_set_rect(x, y, w, h);
}

// ---- commands ----

int32_t cmd_movie_play() {
    if (arg_fetch(SLOT_MOVIE_PLAY) != 0) return -1;
    int64_t* fields[] = {&g_movie_rect.x, &g_movie_rect.y, &g_movie_rect.width, &g_movie_rect.height};
    // Operators work on the stored rectangle, so a script can shift it relative to the last
    // command. The change reaches the player at the next play or relayout.
    for (uint8_t id = MOV_P_X; id <= MOV_P_HEIGHT; ++id)
        if (arg_has(id)) *fields[id - MOV_P_X] = arg_apply_op(arg_op(id), *fields[id - MOV_P_X], arg_int(id));
    if (arg_has(MOV_P_FILE)) {
        char name[MOVIE_PATH_MAX];
        std::snprintf(name, sizeof name, "%s", arg_str(MOV_P_FILE));
        movie_path_form(name);
        // A new file drops the old placement: coordinates not given fall back to the whole of
        // window 0, while given ones keep the value computed above.
        if (!arg_has(MOV_P_X)) g_movie_rect.x = 0;
        if (!arg_has(MOV_P_Y)) g_movie_rect.y = 0;
        if (!arg_has(MOV_P_WIDTH)) g_movie_rect.width = logical_w();
        if (!arg_has(MOV_P_HEIGHT)) g_movie_rect.height = logical_h();
        // A missing file ends the command quietly with 0. The stored path is untouched, but the
        // rectangle changes stay.
        if (!file_opens(name)) return 0;
        movie_store_path(name);
        g_movie_playing = 0;
    }
    if (arg_has(MOV_P_VOLUME)) {
        // Kept as well as applied, because movie_ds_open passes the stored volume to the next
        // movie.
        g_movie_volume = arith_clamp32(arg_int(MOV_P_VOLUME));
        movie_ds_set_volume(g_movie_volume);
    }
    if (!arg_has(MOV_P_PLAY)) return 0;
    const int64_t play = arg_int(MOV_P_PLAY);
    if (play == 0) {
        // The path is kept, so a later play argument of 1 can start the same file again without
        // naming it.
        movie_ds_stop();
        g_movie_playing = 0;
        return 0;
    }
    if (play != 1) return 0;
    int32_t x, y, w, h;
    client_rect(&x, &y, &w, &h);
    const int r = movie_ds_open(g_movie_path, x, y, w, h, g_movie_volume, g_movie_use_vmr9);
    // -1 means that no file has been chosen, or that the close command cleared it, and has its own
    // report; lower codes come from the player and are shown by number.
    if (r == -1) {
        err_report(MOVIE_ERR_EMPTY_PATH, 0);
        return -1;
    }
    if (r < -1) {
        err_msgbox("", "ムービー再生エラー (Error No.%d)", r);
        return -1;
    }
    // Raised only after a successful start, since movie_blocks_drawing would otherwise hold back
    // the picture with no movie to cover it.
    g_movie_playing = 1;
    return 0;
}

int32_t cmd_movie_stop() {
    if (arg_fetch(SLOT_MOVIE_STOP) != 0) return -1;
    movie_ds_close();
    // Forgetting the path makes a later play fail until a file is named. The volume returns to
    // full, while the rectangle is kept.
    g_movie_path[0] = '\0';
    g_movie_playing = 0;
    g_movie_volume = 256;
    return 0;
}

int32_t cmd_movie_query() {
    if (arg_fetch(SLOT_MOVIE_QUERY) != 0) return -1;
    for (uint8_t id = MOVQ_P_PLAYING; id <= MOVQ_P_MPEG_KIND; ++id) {
        if (!arg_has(id)) continue;
        switch (id) {
        case MOVQ_P_PLAYING: write_answer(g_movie_playing); break;
        case MOVQ_P_X: write_answer(g_movie_rect.x); break;
        case MOVQ_P_Y: write_answer(g_movie_rect.y); break;
        case MOVQ_P_WIDTH: write_answer(g_movie_rect.width); break;
        case MOVQ_P_HEIGHT: write_answer(g_movie_rect.height); break;
        case MOVQ_P_VOLUME: write_answer(g_movie_volume); break;
        // Here the argument carries input: the file name to probe. For the other questions only
        // its presence counts.
        default: write_answer(movie_probe_kind(arg_str(MOVQ_P_MPEG_KIND))); break;
        }
        // Later questions in the same command are ignored once one has been answered.
        return 0;
    }
    return 0;
}
