// Project settings, "ksbin\kscfg.kbn": window 0's logical size, extension orders,
// frame-thread and debug modes, the caption.
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/res.h"
#include "core/window.h"
#include "platform/bytes.h"
#include "script/flow.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vm.h"

// Parses the settings file into a local ProjectCfg, checks it, and passes the values on to the
// modules that use them. The size and shown flag reach g_project_cfg and window 0 once the size
// passes; the remaining settings are stored together after the last check. The file's bytes are
// released on each way out.
ProjectCfg g_project_cfg;
uint8_t g_debug_mode;

namespace {
constexpr const char* k_cfg = "ksbin\\kscfg.kbn";
// One less than the caption array's 129 bytes, which leaves room for the NUL.
constexpr uint16_t k_caption_cap = 128;
uint8_t s_snd_mode = 1;
}  // namespace

VmSoundHooks g_vm_sound_hooks = {[](uint8_t mode) { s_snd_mode = mode; }, [] { return s_snd_mode; }};

// Installed sound hooks stay in place; only the mode value kept here returns to 1.
void vm_cfg_reset_state() {
    std::memset(&g_project_cfg, 0, sizeof g_project_cfg);
    g_debug_mode = 0;
    s_snd_mode = 1;
}

int vm_load_engine_cfg() {
    ResFile f;
    // A file that can't be read returns -1; contents that are refused return 1.
    if (vm_read_file(&f, k_cfg, 1) != 0) return -1;
    ByteReader r(f.data, f.size);
    ProjectCfg c = g_project_cfg;
    r.seek(16);
    c.width = r.i32();
    c.height = r.i32();
    c.shown = static_cast<uint8_t>(r.i32());
    r.read(c.image_ext_order, 8);
    r.read(c.sound_ext_order, 4);
    c.frame_thread_mode = r.i32();
    c.debug_mode = static_cast<uint8_t>(r.i32());
    c.snd_mode = static_cast<uint8_t>(r.i32());
    c.sizing_border = static_cast<uint8_t>(r.i32());
    c.window_style_mode = static_cast<uint8_t>(r.i32());
    c.unused_60 = static_cast<uint8_t>(r.i32());
    c.prefer_loose_debug = static_cast<uint8_t>(r.i32());
    c.prefer_loose_release = static_cast<uint8_t>(r.i32());
    r.skip(4);
    uint16_t caption_len = r.u16();
    // Tested once for all the fields above, before any of their values is used.
    if (!r.ok) {
        std::free(f.data);
        vm_report_damaged(k_cfg);
        return 1;
    }
    // Zero is accepted only for both sides together: 0 by 0 and 640 by 480 pass, 0 by 480 is
    // refused.
    bool size_ok = (c.width == 0 && c.height == 0) ||
                   (c.width >= 128 && c.width <= 8192 && c.height >= 16 && c.height <= 8192);
    if (!size_ok) {
        std::free(f.data);
        vm_report(VM_ERR_CFG_VALUE);
        return 1;
    }
    g_project_cfg.width = c.width;
    g_project_cfg.height = c.height;
    g_project_cfg.shown = c.shown;
    // Window 0 may not exist yet; then the values wait in g_project_cfg.
    if (WindowRec* w0 = g_windows[0]) {
        w0->width = c.width;
        w0->height = c.height;
        w0->shown = c.shown;
    }
    // Must precede the copy below, which relies on the length fitting c.caption.
    if (caption_len > k_caption_cap) {
        std::free(f.data);
        vm_report(VM_ERR_CFG_CAPTION);
        return 1;
    }
    const uint8_t* caption = r.take(caption_len);
    if (!caption) {
        std::free(f.data);
        vm_report_damaged(k_cfg);
        return 1;
    }
    if (c.frame_thread_mode != 0 && c.frame_thread_mode != 1) {
        std::free(f.data);
        vm_report(VM_ERR_CFG_VALUE);
        return 1;
    }
    // The caption still points into the file's bytes, so it is copied before they are freed.
    std::memcpy(c.caption, caption, caption_len);
    c.caption[caption_len] = '\0';
    // A zero-length caption becomes a single space, so the stored caption is never empty.
    if (caption_len == 0) std::strcpy(c.caption, " ");
    std::free(f.data);
    g_project_cfg = c;
    // Their owners read these.
    res_lookup_set(c.image_ext_order, c.sound_ext_order, c.prefer_loose_debug, c.prefer_loose_release);
    frame_thread_mode_set(static_cast<uint8_t>(c.frame_thread_mode));
    g_debug_mode = c.debug_mode;
    err_debug_mode_set(c.debug_mode);
    g_vm_sound_hooks.set_mode(c.snd_mode);
    // Read before window 0 is made: they choose its frame.
    wnd_style_switches_set(c.sizing_border, c.window_style_mode);
    return 0;
}

