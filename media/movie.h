// Movies over window 0's picture: the play, close and query commands, the player's
// engine side (open, stop, close, rectangle, volume, end of movie), and the state the
// OGV commands share with it (the rectangle's size, the volume, the playing flag).
#pragma once
#include <cstdint>

constexpr int MOVIE_PATH_MAX = 1024;

struct MovieRect {
    int64_t x, y, width, height;  // game pixels (window 0's logical size)
};

extern char g_movie_path[MOVIE_PATH_MAX];  // lower-cased, "\" separators
extern MovieRect g_movie_rect;
extern int32_t g_movie_volume;  // 0..256
extern uint8_t g_movie_playing;

// The player. movie_ds_open: 0; -1 for an empty path; -100 when nothing in the file can
// be decoded; -108 when the player cannot start. The VMR-9 switch has no meaning here.
int movie_ds_open(const char* path, int32_t x, int32_t y, int32_t width, int32_t height, int32_t volume,
                  uint8_t use_vmr9);
void movie_ds_close();
void movie_ds_stop();
int movie_ds_set_rect(int32_t x, int32_t y, int32_t width, int32_t height);
void movie_ds_set_volume(int32_t v);
// 1 when the movie ended (the player is then closed), else 0.
int movie_ds_poll();
// A script's file name in the engine's form, in place: ASCII letters lower-cased and
// "/" turned into "\", double-byte characters stepped over whole.
void movie_path_form(char* path);
// Records a file name in that form as g_movie_path.
void movie_store_path(const char* path);
// Window 0's view changed: a playing movie is placed again, its position scaled by
// (sx, sy) and moved by half the room around the view, its size scaled like the view.
void movie_relayout(double sx, double sy);

// The kind of a file from its first five bytes: 1 MPEG-1 and 2 MPEG-2 program streams,
// 255 anything else (a shorter file too), 0 when it cannot be opened. `name` is joined
// to the project folder.
int32_t movie_probe_kind(const char* name);

int32_t cmd_movie_play();   // slot 70
int32_t cmd_movie_stop();   // slot 71
int32_t cmd_movie_query();  // slot 72

// 1 while a playing movie covers the windows (the frame draws nothing).
uint8_t movie_blocks_drawing();
// The window's movie message: the player's events, its end among them.
void movie_on_event();
