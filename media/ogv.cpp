// OGV movies into a layer: slots 73-76, the decoder library behind the codec library
// table, the frame buffer it writes row by row, and the frame step's 30 frames/s clock.
#include "media/ogv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/res.h"
#include "core/resfile.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/kern.h"
#include "graphics/obj_free.h"
#include "media/movie.h"
#include "platform/clock.h"
#include "platform/codec_libs.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/theora_lib.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/vars.h"
#include "script/vm.h"

// Plays one movie at a time by decoding the frame due now into a shared buffer and copying it into
// a layer's pixels. cmd_ogv_play finds the target layer, then ogv_open loads the decoder library,
// reads the whole file into memory and creates a video and an audio decoder that are given the
// callbacks below. From then on ogv_timing turns elapsed time into a frame number and
// ogv_frame_update shows that frame. The state lives in these globals, and the decoders must be
// freed before the file image and the library go, which is the order ogv_close keeps.
PlatLibrary* g_theora_dll;
void* g_ogv_video;
void* g_ogv_audio;
uint8_t* g_ogv_file;
uint32_t g_ogv_file_size;
// resize_frame_buf and make_rows read these, so a new size is stored here before either is called.
int32_t OGV_SX, OGV_SY;
uint8_t* g_ogv_frame_buf;
uint8_t** g_ogv_rows;
ObjNode* g_ogv_node;
int32_t g_ogv_frame;
int32_t g_ogv_frames;
// Clock value in milliseconds that frame numbers are counted from.
uint32_t g_ogv_start;
// Gate for ogv_timing. It is set after the first frame has been shown, and end_movie clears it.
uint8_t g_ogv_playing;

namespace {

enum OgvParam : uint8_t {
    OGV_P_NAME = 0,
    OGV_P_NAME_NUM = 1,
    OGV_P_FILE = 2,
    OGV_P_WIDTH = 4,
    OGV_P_HEIGHT = 5,
};

// The order matters: cmd_ogv_query walks these ids upwards and answers the first one given.
enum OgvQueryParam : uint8_t {
    OGVQ_P_PLAYING = 0,
    OGVQ_P_SAMPLE = 1,
    OGVQ_P_HEIGHT = 2,
    OGVQ_P_VOLUME = 3,
    OGVQ_P_MPEG_KIND = 4,
    OGVQ_P_OUTPUT = 5,
};

// The library's entries the player calls.
struct TheoraEntries {
    TheoraMCreateFn m_create;
    TheoraMFreeFn m_free;
    TheoraMLoadFn m_load;
    TheoraMSetVReversFn m_setvrevers;
    TheoraMTotalFrameFn m_totalframe;
    TheoraMDecodeFrameFn m_decodeframe;
    TheoraWCreateFn w_create;
    TheoraWFreeFn w_free;
    TheoraWLoadFn w_load;
    TheoraWNowSampleFn w_nowsample;
};
// Entries are valid while g_theora_dll is loaded. util_free_library nulls them, so a null test on
// an entry also tells whether the library is there.
TheoraEntries g_theora;

template <class Fn>
bool resolve(Fn* out, const char* name) {
    *out = reinterpret_cast<Fn>(plat_lib_entry_named(g_theora_dll, name));
    return *out != nullptr;
}

void util_free_library() {
    if (g_theora_dll) plat_lib_free(g_theora_dll);
    g_theora_dll = nullptr;
    g_theora = TheoraEntries{};
}

// ---- the four callbacks ----

uint32_t read_cb(const uint8_t* data, uint8_t* dst, uint32_t offset, uint32_t count) {
    // An offset at or past the end reads nothing, which also keeps the subtraction below from
    // wrapping.
    if (!data || !dst || offset >= g_ogv_file_size) return 0;
    // The count is cut at the end of the file: with 1000 bytes, offset 900 and count 200, 100
    // bytes are copied and 100 is returned.
    const uint32_t n = count < g_ogv_file_size - offset ? count : g_ogv_file_size - offset;
    g_kern_table.kern_copy(dst, data + offset, n);
    return n;
}

uint32_t size_cb() { return g_ogv_file_size; }

uint8_t* row_cb(void*, int32_t row) {
    // A row outside the table, or no table after a failed allocation, takes nothing.
    if (!g_ogv_rows || !g_ogv_frame_buf || row < 0 || row >= OGV_SY) return nullptr;
    return g_ogv_rows[row];
}

// The buffer starts at 1 x 1 in ogv_open, so a movie of another size gets its buffer here. A size
// that already matches keeps the buffer and rows as they are.
int32_t frame_size_cb(void*, int32_t width, int32_t height) {
    if (width == OGV_SX && height == OGV_SY) return height;
    return ogv_alloc_frame(width, height);
}

// Frees the pointer table alone; the pixels belong to g_ogv_frame_buf.
void free_rows() {
    std::free(g_ogv_rows);
    g_ogv_rows = nullptr;
}

// Overwrites g_ogv_rows without freeing it, so callers run free_rows first. Row i starts at i *
// OGV_SX * 4 bytes: at width 640, row 2 starts at byte 5120.
int make_rows() {
    if (OGV_SY <= 0 || !g_ogv_frame_buf) return -1;
    g_ogv_rows = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * size_t(OGV_SY)));
    if (!g_ogv_rows) return -1;
    for (int32_t i = 0; i < OGV_SY; ++i) g_ogv_rows[i] = g_ogv_frame_buf + size_t(i) * size_t(OGV_SX) * 4;
    return 0;
}

// Resizes the frame buffer for OGV_SX x OGV_SY; false (and no buffer) when it cannot be had.
bool resize_frame_buf() {
    // Negative sides count as 0, and an empty buffer is treated as a failure. The largest two
    // int32 sides times 4 still fit 64 bits, so the comparison with the limit sees the true size.
    const uint64_t bytes = uint64_t(OGV_SX > 0 ? OGV_SX : 0) * 4 * uint64_t(OGV_SY > 0 ? OGV_SY : 0);
    void* p = bytes > 0 && bytes <= uint64_t(PIXBUF_MAX_BYTES) ? std::realloc(g_ogv_frame_buf, bytes) : nullptr;
    if (!p) {
        // A failed realloc leaves the old block allocated, and a refused size never reached
        // realloc, so the old block is freed here in both cases.
        std::free(g_ogv_frame_buf);
        g_ogv_frame_buf = nullptr;
        return false;
    }
    g_ogv_frame_buf = static_cast<uint8_t*>(p);
    return true;
}

void alloc_box(const char* format) { err_msgbox("", format, OGV_SX, OGV_SY); }

// Any one of the three counts, so a movie whose decoder could not be created is still closed for
// the sake of its file image.
bool movie_open() { return g_ogv_video != nullptr || g_ogv_audio != nullptr || g_ogv_file != nullptr; }

// ogv_close leaves the target and the playing flag alone; this clears them too, so the clock
// stops.
void end_movie() {
    ogv_close();
    g_ogv_node = nullptr;
    g_ogv_playing = 0;
}

bool loose_file_opens(const char* name) {
    PlatFile* f = plat_file_open(plat_map_path(name));
    if (!f) return false;
    plat_file_close(f);
    return true;
}

void write_answer(int64_t value) {
    if (!arg_has(OGVQ_P_OUTPUT)) return;
    const ArgVar out = arg_var(OGVQ_P_OUTPUT);
    // Without this test the narrowing cast would pick another element: index 4294967296 would
    // become 0.
    if (out.index < INT32_MIN || out.index > INT32_MAX) return;
    var_set_int(out.id, int32_t(out.index), value);
}

}  // namespace

int ogv_bind_dll() {
    // Unloads whatever library was there, so decoders made by it must already be freed.
    util_free_library();
    g_theora_dll = plat_lib_load("TheoraLib.dll");
    if (!g_theora_dll) return 0;
    TheoraEntries& t = g_theora;
    // The single & runs each lookup even after one has failed. The partly filled table does not
    // survive, since a miss unloads the library and clears it.
    const bool all = resolve(&t.m_create, "theoralib_m_create") & resolve(&t.m_free, "theoralib_m_free") &
                     resolve(&t.m_load, "theoralib_m_load") & resolve(&t.m_setvrevers, "theoralib_m_setvrevers") &
                     resolve(&t.m_totalframe, "theoralib_m_totalframe") &
                     resolve(&t.m_decodeframe, "theoralib_m_decodeframe") & resolve(&t.w_create, "theoralib_w_create") &
                     resolve(&t.w_free, "theoralib_w_free") & resolve(&t.w_load, "theoralib_w_load") &
                     resolve(&t.w_nowsample, "theoralib_w_nowsample");
    // A library without an entry the player calls is as good as none.
    if (!all) {
        util_free_library();
        return 0;
    }
    return 1;
}

int ogv_alloc_frame(int32_t width, int32_t height) {
    // The rows go first because realloc may move the buffer they point into.
    free_rows();
    OGV_SX = width;
    OGV_SY = height;
    // Without a height there is no row table, and row_cb then answers null for every row.
    if (height <= 0) return 0;
    alloc_box("メモリ確保します. OGV_SX = %d, OGV_SY = %d");
    if (!resize_frame_buf()) {
        alloc_box("メモリ確保失敗. OGV_SX = %d, OGV_SY = %d");
        return -1;
    }
    return make_rows();
}

int ogv_open(const char* file) {
    // The movie playing before goes first: its decoders live in the library reloaded here.
    if (movie_open()) ogv_close();
    if (ogv_bind_dll() != 1) {
        err_msgbox("", "DLLの読み込みに失敗しました。");
        return -1;
    }
    free_rows();
    // Gives the decoder a small buffer and row table to be loaded with. A failure here is reported
    // but does not stop the open.
    OGV_SX = OGV_SY = 1;
    alloc_box("メモリ確保します. OGV_SX = %d, OGV_SY = %d");
    if (!resize_frame_buf() || make_rows() != 0) alloc_box("メモリ確保失敗. OGV_SX = %d, OGV_SY = %d");
    ResFile rec{};
    if (res_open(&rec, file, 1, 1) != 0) {
        ogv_close();
        return -1;
    }
    // The file image now belongs to g_ogv_file and is released by ogv_close. Both decoders are
    // loaded with this one copy, so it has to outlive them.
    g_ogv_file = rec.data;
    g_ogv_file_size = rec.size;
    g_ogv_video = g_theora.m_create();
    g_theora.m_setvrevers(g_ogv_video, 1);
    g_theora.m_load(g_ogv_video, g_ogv_file, read_cb, size_cb, g_ogv_frame_buf, row_cb, frame_size_cb, 0);
    g_ogv_audio = g_theora.w_create();
    g_theora.w_load(g_ogv_audio, g_ogv_file, read_cb, size_cb);
    g_ogv_frames = g_theora.m_totalframe(g_ogv_video);
    return 0;
}

int ogv_close() {
    // Decoders are freed through the library's own entries, so this comes before the unload below.
    // The null tests and resets make a second call harmless.
    if (g_theora_dll) {
        if (g_ogv_video) g_theora.m_free(g_ogv_video);
        if (g_ogv_audio) g_theora.w_free(g_ogv_audio);
    }
    g_ogv_video = g_ogv_audio = nullptr;
    std::free(g_ogv_frame_buf);
    g_ogv_frame_buf = nullptr;
    // The rows pointed into the buffer just freed.
    free_rows();
    std::free(g_ogv_file);
    g_ogv_file = nullptr;
    g_ogv_file_size = 0;
    util_free_library();
    return 0;
}

void ogv_frame_update(ObjNode* node) {
    if (!g_ogv_video || !g_theora.m_decodeframe) return;
    // With any other result the layer keeps its last picture and is not marked dirty.
    if (g_theora.m_decodeframe(g_ogv_video, g_ogv_frame) != 1) return;
    ObjAttr* a = attr_of(node);
    if (!a) return;
    if (a->pixels && g_ogv_frame_buf && g_ogv_rows && OGV_SX > 0) {
        // The layer's rows are taken to be OGV_SX wide; nothing past its pixel block.
        const uint64_t row_bytes = uint64_t(OGV_SX) * 4;
        const uint64_t block = uint64_t(a->alloc_width > 0 ? a->alloc_width : 0) * 4 *
                               uint64_t(a->alloc_height > 0 ? a->alloc_height : 0);
        // The copy stops at the end of the layer's block. A 100 x 10 layer has 4000 bytes; a movie
        // 120 wide has rows of 480, so rows 0 to 7 are copied whole, row 8 gives its first 160
        // bytes, and row 9 would start at 4320 and ends the loop.
        for (int32_t i = 0; i < OGV_SY; ++i) {
            const uint64_t at = uint64_t(i) * row_bytes;
            if (at >= block) break;
            const uint64_t n = block - at < row_bytes ? block - at : row_bytes;
            g_kern_table.kern_copy(a->pixels + at, g_ogv_frame_buf + at, size_t(n));
        }
    }
    comp_mark_dirty(node);
}

void ogv_timing() {
    if (!g_ogv_playing) return;
    // Unsigned subtraction stays right when the millisecond counter wraps past zero.
    const uint32_t elapsed = plat_time_ms() - g_ogv_start;
    // The frame comes from the clock and not from a count of steps, so a late step skips frames
    // and a quick one shows the same frame again: 40 ms and 60 ms both give frame 1, 1000 ms gives
    // frame 30.
    g_ogv_frame = int32_t(double(elapsed * 30u) / 1000.0);
    if (g_ogv_frame < g_ogv_frames)
        ogv_frame_update(g_ogv_node);
    else
        end_movie();
}

void ogv_shutdown() {
    if (movie_open() || g_theora_dll) end_movie();
}

int32_t cmd_ogv_play() {
    if (arg_fetch(SLOT_OGV_PLAY) != 0) return -1;
    char name[1024] = {};
    char path[TREE_PATH_MAX] = {};
    ObjNode* target = nullptr;
    if (arg_has(OGV_P_NAME)) {
        const int n = arg_has(OGV_P_NAME_NUM)
                          ? std::snprintf(name, sizeof name, "%s.%lld", arg_str(OGV_P_NAME),
                                          static_cast<long long>(arg_int(OGV_P_NAME_NUM)))
                          : std::snprintf(name, sizeof name, "%s", arg_str(OGV_P_NAME));
        // snprintf returns the length the full text needed, so a value at or above the buffer size
        // means the name was cut.
        if (n < 0 || size_t(n) >= sizeof name) {
            err_report_fmt(TREE_ERR_PATH_TOO_LONG, 1, arg_str(OGV_P_NAME));
            return -1;
        }
        if (tree_resolve_path(path, name, g_layer_cwd, 0) < 0) return -1;
        target = tree_find(g_layer_root, path, 0);
        if (!target) {
            err_report_fmt(ERR_PATH_NOT_FOUND, 1, vm_cmd_name(SLOT_OGV_PLAY), path);
            return -1;
        }
    }
    // Sizes are applied before the file is looked at, so a call without a file just changes the
    // movie rectangle.
    if (arg_has(OGV_P_WIDTH))
        g_movie_rect.width = arg_apply_op(arg_op(OGV_P_WIDTH), g_movie_rect.width, arg_int(OGV_P_WIDTH));
    if (arg_has(OGV_P_HEIGHT))
        g_movie_rect.height = arg_apply_op(arg_op(OGV_P_HEIGHT), g_movie_rect.height, arg_int(OGV_P_HEIGHT));
    if (!arg_has(OGV_P_FILE)) return 0;
    char file[MOVIE_PATH_MAX];
    std::snprintf(file, sizeof file, "%s", arg_str(OGV_P_FILE));
    movie_path_form(file);
    // With a file given, a missing side is taken from the first window and not kept from the last
    // movie.
    if (!arg_has(OGV_P_WIDTH)) g_movie_rect.width = g_windows[0] ? g_windows[0]->width : 0;
    if (!arg_has(OGV_P_HEIGHT)) g_movie_rect.height = g_windows[0] ? g_windows[0]->height : 0;
    // The movie must lie in the game folder as a file of its own, though it is then read
    // through the resource lookup.
    if (!loose_file_opens(file)) return 0;
    if (ogv_open(file) != 0) {
        // Whatever played before was closed by the open.
        g_ogv_node = nullptr;
        g_ogv_playing = 0;
        return 0;
    }
    g_ogv_node = target;
    g_ogv_frame = 0;
    // Read after the open, so the time spent loading does not skip the first frames.
    g_ogv_start = plat_time_ms();
    // Frame 0 is shown at once instead of waiting for the next frame step.
    ogv_frame_update(g_ogv_node);
    g_ogv_playing = 1;
    return 0;
}

int32_t cmd_ogv_stop() {
    if (arg_fetch(SLOT_OGV_STOP) != 0) return -1;
    if (movie_open() || g_ogv_playing) end_movie();
    return 0;
}

int32_t cmd_ogv_query() {
    if (arg_fetch(SLOT_OGV_QUERY) != 0) return -1;
    // One call gives one answer: the loop returns after the lowest id present, and further query
    // parameters are ignored.
    for (uint8_t id = OGVQ_P_PLAYING; id <= OGVQ_P_MPEG_KIND; ++id) {
        if (!arg_has(id)) continue;
        switch (id) {
        case OGVQ_P_PLAYING: write_answer(g_movie_playing); break;
        case OGVQ_P_SAMPLE:
            // Without a movie there is no audio decoder to ask.
            write_answer(g_ogv_audio && g_theora.w_nowsample ? g_theora.w_nowsample(g_ogv_audio) : 0);
            break;
        case OGVQ_P_HEIGHT: write_answer(g_movie_rect.height); break;
        case OGVQ_P_VOLUME: write_answer(g_movie_volume); break;
        default: write_answer(movie_probe_kind(arg_str(OGVQ_P_MPEG_KIND))); break;
        }
        return 0;
    }
    return 0;
}

int32_t cmd_movie_arg76() { return arg_fetch(SLOT_MOVIE_ARG76) != 0 ? -1 : 0; }

// Clearing the reference does not touch g_ogv_playing, so the clock runs on and still closes the
// movie at its end.
void ogv_track_target() { obj_track_ref(&g_ogv_node); }
