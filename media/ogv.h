// OGV movies into a layer: the decoder library loaded for each movie, a frame buffer the
// library writes through the row table, the 30 frames per second clock of the frame step,
// and the commands of slots 73-76. Everything runs on the thread that runs the scripts.
#pragma once
#include <cstdint>

struct ObjNode;
struct PlatLibrary;

extern PlatLibrary* g_theora_dll;  // null while not loaded
extern void* g_ogv_video;
extern void* g_ogv_audio;
extern uint8_t* g_ogv_file;
extern uint32_t g_ogv_file_size;
extern int32_t OGV_SX, OGV_SY;      // the frame buffer's width and height
extern uint8_t* g_ogv_frame_buf;    // OGV_SX x OGV_SY BGRA, rows top-down
extern uint8_t** g_ogv_rows;        // OGV_SY row pointers into it
extern ObjNode* g_ogv_node;         // the target layer, cleared when it is freed
extern int32_t g_ogv_frame;
extern int32_t g_ogv_frames;
extern uint32_t g_ogv_start;
extern uint8_t g_ogv_playing;

// 0, or -1 when the library cannot be loaded or the file cannot be read.
int ogv_open(const char* file);
int ogv_close();
void ogv_frame_update(ObjNode* node);
int ogv_alloc_frame(int32_t width, int32_t height);
// 1 when the library is loaded with its entries, 0 when not.
int ogv_bind_dll();
// The frame step's clock: the frame due now goes into the layer; the end closes the movie.
void ogv_timing();
// Shutdown: a movie still open is closed and the library unloaded.
void ogv_shutdown();

int32_t cmd_ogv_play();     // slot 73
int32_t cmd_ogv_stop();     // slot 74
int32_t cmd_ogv_query();    // slot 75
int32_t cmd_movie_arg76();  // slot 76

// Registers the target layer's reference, which freeing the layer clears.
void ogv_track_target();
