// The Flash commands (slots 22-24) over the host's child window and control, and the
// desktop composition switch.
#include "media/flash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/shell.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "media/movie.h"
#include "platform/arith.h"
#include "platform/file.h"
#include "platform/flash_host.h"
#include "platform/path.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/vars.h"

// Runs a Flash movie in a child window over window 0 and answers script queries about it. The open
// command merges its arguments into the shared rectangle and file name, then, when asked to
// create, makes the window and has flash_create host a control that loads and plays the movie.
// Closing releases the control first and destroys its window after. The rectangle survives
// closing, so a later command can still change it relative to its last values.
PlatFlashWindow* g_flash_window;
FlashRect g_flash_rect;
char g_flash_file[FLASH_FILE_MAX];
uint8_t g_flash_open;
int32_t g_flash_frames;
int32_t g_flash_user;
PlatFlashControl* g_flash;
int32_t g_flash_count;
uint8_t g_atl_loaded;

namespace {

// FLASH_P_X to FLASH_P_H must stay consecutive and in this order, because cmd_flash_open uses
// their distance from FLASH_P_X as an index into its list of rectangle fields.
enum FlashParam : uint8_t {
    FLASH_P_FILE = 0,
    FLASH_P_CREATE = 1,
    FLASH_P_X = 2,
    FLASH_P_Y = 3,
    FLASH_P_W = 4,
    FLASH_P_H = 5,
    FLASH_P_USER = 6,
};

// The order is also the precedence: cmd_flash_query answers the lowest id present. FLASHQ_RESULT
// names where the answer goes and must stay outside the range the query loop walks.
enum FlashQueryParam : uint8_t {
    FLASHQ_PLAYING = 0,
    FLASHQ_VARIABLE = 1,
    FLASHQ_X = 2,
    FLASHQ_Y = 3,
    FLASHQ_W = 4,
    FLASHQ_H = 5,
    FLASHQ_FRAME = 6,
    FLASHQ_USER = 7,
    FLASHQ_TOTAL = 8,
    FLASHQ_RESULT = 9,
};

// Result of the single load attempt; it means something only once g_atl_loaded is set.
uint8_t g_atl_present;

int32_t logical_w() { return g_windows[0] ? g_windows[0]->width : 0; }
int32_t logical_h() { return g_windows[0] ? g_windows[0]->height : 0; }

// Game pixels to view pixels, truncated: a width of 640 with a view 1920 wide over a logical 1280
// gives 960. The product is formed in 64 bits so that it cannot overflow before the division.
// Without a window 0 the size stays unscaled, which also avoids dividing by zero.
int32_t scaled_w() {
    const int32_t lw = logical_w();
    return lw != 0 ? int32_t(int64_t(g_flash_rect.width) * g_view.w / lw) : g_flash_rect.width;
}
int32_t scaled_h() {
    const int32_t lh = logical_h();
    return lh != 0 ? int32_t(int64_t(g_flash_rect.height) * g_view.h / lh) : g_flash_rect.height;
}

// An integer written as the whole text (sign and decimal digits), as the movie keeps it.
bool parse_integer(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must reach the terminator: "12" passes, "12.5" stops at the point and fails,
    // and a text without digits leaves end at the start.
    if (errno != 0 || !end || *end != '\0' || end == text.c_str()) return false;
    *out = v;
    return true;
}

}  // namespace

// The window and its control go together.
void flash_close_window() {
    // The control goes before the window that hosts it. Both steps accept that nothing is open, so
    // this can be called repeatedly.
    flash_release();
    if (g_flash_window) plat_flash_host()->destroy_window(g_flash_window);
    g_flash_window = nullptr;
}

int32_t flash_create(PlatFlashWindow* window, const char* path) {
    const PlatFlashHost* host = plat_flash_host();
    if (!g_atl_loaded) {
        // Set before the attempt, so a failed load is neither retried nor reported again; later
        // calls return 0 at the g_atl_present test.
        g_atl_loaded = 1;
        g_atl_present = host->load() == 1 ? 1 : 0;
        if (!g_atl_present) {
            err_msgbox(nullptr, "ATL.DLLが見つかりませんでした。");
            return 0;
        }
    }
    if (!g_atl_present) return 0;
    PlatFlashControl* control = host->create_control(window);
    if (!control) return 0;  // hosting failures are silent
    // Overwrites the handle without releasing an older one, so the caller must have run
    // flash_release first, as cmd_flash_open does through flash_close_window.
    g_flash = control;
    host->put_movie(control, plat_map_path(path));
    const int32_t frames = host->total_frames(control);
    host->play(control);
    g_flash_count += 1;
    return frames;
}

void flash_release() {
    // The count rises with each control flash_create hosts and falls here, so the host's release
    // is called once per hosted control.
    if (g_flash && g_flash_count > 0) {
        plat_flash_host()->release(g_flash);
        g_flash_count -= 1;
    }
    // A released control is never asked again.
    g_flash = nullptr;
}

int32_t flash_current_frame() { return g_flash ? plat_flash_host()->current_frame(g_flash) : 0; }

// The host reports true as -1, the COM convention for booleans; scripts get 1 instead.
int32_t flash_is_playing() { return g_flash && plat_flash_host()->is_playing(g_flash) == -1 ? 1 : 0; }

int64_t flash_get_variable(const char* name) {
    if (!g_flash) return 0;
    std::string text;
    int64_t value = 0;
    // A variable that is absent and one that holds no plain integer end in the same message and a
    // 0. With no control the function has already returned 0 without a message.
    if (!plat_flash_host()->get_variable(g_flash, name, &text) || !parse_integer(text, &value)) {
        err_msgbox(nullptr,
                   "変数 %s が見つかりませんでした。\r\nルートの変数になっているか、また整数が格納されているか、\r\n"
                   "確認してください。",
                   name);
        return 0;
    }
    return value;
}

int32_t sys_dwm_off() {
    const PlatDwmApi* dwm = plat_dwm();
    if (dwm->load() != 1) return -1;
    int32_t on = 0;
    // The switch is touched only when the state query succeeds (0) and reports composition on;
    // otherwise there is nothing to do and the result is 0.
    if (dwm->is_enabled(&on) == 0 && on) return dwm->enable(0);
    return 0;
}

void flash_relayout(double sx, double sy) {
    if (!g_flash_window) return;
    // With sx 1.5, a rectangle x of 100, a full-screen width of 1920 and a view width of 1440, x
    // becomes 150 + 240 = 390.
    const int32_t x = arith_clamp32(int64_t(sx * g_flash_rect.x + (g_view.fullscreen_w - g_view.w) / 2));
    const int32_t y = arith_clamp32(int64_t(sy * g_flash_rect.y + (g_view.fullscreen_h - g_view.h) / 2));
    plat_flash_host()->move_window(g_flash_window, x, y, scaled_w(), scaled_h());
}

int32_t cmd_flash_open() {
    if (arg_fetch(SLOT_FLASH_OPEN) != 0) return -1;
    int32_t* fields[] = {&g_flash_rect.x, &g_flash_rect.y, &g_flash_rect.width, &g_flash_rect.height};
    // Each given value is combined with the stored one by the argument's operator, so a script can
    // set a coordinate or shift it.
    for (uint8_t id = FLASH_P_X; id <= FLASH_P_H; ++id)
        if (arg_has(id))
            *fields[id - FLASH_P_X] = arith_clamp32(arg_apply_op(arg_op(id), *fields[id - FLASH_P_X], arg_int(id)));
    if (arg_has(FLASH_P_FILE)) {
        char name[FLASH_FILE_MAX];
        std::snprintf(name, sizeof name, "%s", arg_str(FLASH_P_FILE));
        movie_path_form(name);
        // A new file resets the coordinates that were not given, to the whole of window 0. Given
        // ones keep the result computed above, and without a file argument nothing is reset.
        if (!arg_has(FLASH_P_X)) g_flash_rect.x = 0;
        if (!arg_has(FLASH_P_Y)) g_flash_rect.y = 0;
        if (!arg_has(FLASH_P_W)) g_flash_rect.width = logical_w();
        if (!arg_has(FLASH_P_H)) g_flash_rect.height = logical_h();
        // Opened only to prove that the file exists. On failure the stored file name stays as it
        // was, though the rectangle has already changed.
        PlatFile* f = plat_file_open(plat_map_path(name));
        if (!f) {
            err_report_fmt(ERR_FILE_MISSING, 1, name);
            return -1;
        }
        plat_file_close(f);
        std::snprintf(g_flash_file, sizeof g_flash_file, "%s", name);
        // Until a window is created for the new file, the frame, user and total queries answer 0.
        g_flash_open = 0;
    }
    // Without a create argument of exactly 1 the command only records the rectangle and file for a
    // later call.
    if (!arg_has(FLASH_P_CREATE) || arg_int(FLASH_P_CREATE) != 1) return 0;
    const int32_t x = arith_clamp32(int64_t(g_view.x) + g_flash_rect.x);
    const int32_t y = arith_clamp32(int64_t(g_view.y) + g_flash_rect.y);
    // Created before the old window is closed, so a failure here leaves the movie already showing
    // untouched.
    PlatFlashWindow* window = plat_flash_host()->create_window(x, y, scaled_w(), scaled_h());
    if (!window) {
        err_msgbox(nullptr, "ウィンドウを生成できませんでした。");
        return 0;
    }
    // Only the newest window is kept: the one shown before goes with its control.
    flash_close_window();
    // The old window must be closed before this assignment and before flash_create, or the close
    // would take the new window and control instead.
    g_flash_window = window;
    char path[PATH_BUF + FLASH_FILE_MAX];
    std::snprintf(path, sizeof path, "%s%s", g_project_dir, g_flash_file);
    // 0 when no control could be hosted; the window is kept all the same and counts as open.
    g_flash_frames = flash_create(window, path);
    g_flash_user = int32_t(arg_int(FLASH_P_USER));
    g_flash_open = 1;
    return 0;
}

int32_t cmd_flash_close() {
    if (arg_fetch(SLOT_FLASH_CLOSE) != 0) return -1;
    flash_close_window();
    g_flash_file[0] = '\0';
    g_flash_open = 0;
    g_flash_user = 0;
    g_flash_frames = 0;
    return 0;
}

int32_t cmd_flash_query() {
    if (arg_fetch(SLOT_FLASH_QUERY) != 0) return -1;
    for (uint8_t id = FLASHQ_PLAYING; id <= FLASHQ_TOTAL; ++id) {
        // One question is answered per command: the loop returns after the first argument present,
        // even when no result variable was given.
        if (!arg_has(id)) continue;
        int64_t v = 0;
        switch (id) {
        case FLASHQ_PLAYING: v = flash_is_playing(); break;
        case FLASHQ_VARIABLE: v = flash_get_variable("kavrin"); break;
        case FLASHQ_X: v = g_flash_rect.x; break;
        case FLASHQ_Y: v = g_flash_rect.y; break;
        case FLASHQ_W: v = g_flash_rect.width; break;
        case FLASHQ_H: v = g_flash_rect.height; break;
        case FLASHQ_FRAME: v = g_flash_open ? flash_current_frame() : 0; break;
        case FLASHQ_USER: v = g_flash_open ? g_flash_user : 0; break;
        default: v = g_flash_open ? g_flash_frames : 0; break;
        }
        if (arg_has(FLASHQ_RESULT)) {
            const ArgVar out = arg_var(FLASHQ_RESULT);
            // An index outside 32 bits is dropped instead of cast, since 4294967296 would
            // otherwise wrap to element 0.
            if (out.index >= INT32_MIN && out.index <= INT32_MAX) var_set_int(out.id, int32_t(out.index), v);
        }
        return 0;
    }
    return 0;
}
