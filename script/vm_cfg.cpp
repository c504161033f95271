// Project settings, "ksbin\kscfg.kbn": window 0's logical size, extension orders,
// frame-thread and debug modes, the caption.
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "platform/bytes.h"
#include "script/vm.h"

EngineCfg g_engine_cfg;

namespace {
constexpr const char* k_cfg = "ksbin\\kscfg.kbn";
constexpr uint16_t k_caption_cap = 128;
}  // namespace

int vm_load_engine_cfg() {
    ResFile f;
    if (vm_read_file(&f, k_cfg, 1) != 0) return -1;
    ByteReader r(f.data, f.size);
    EngineCfg c = g_engine_cfg;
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
    if (!r.ok) {
        std::free(f.data);
        vm_report_damaged(k_cfg);
        return 1;
    }
    bool size_ok = (c.width == 0 && c.height == 0) ||
                   (c.width >= 128 && c.width <= 8192 && c.height >= 16 && c.height <= 8192);
    if (!size_ok) {
        std::free(f.data);
        vm_report(VM_ERR_CFG_VALUE);
        return 1;
    }
    g_engine_cfg.width = c.width;
    g_engine_cfg.height = c.height;
    g_engine_cfg.shown = c.shown;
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
    std::memcpy(c.caption, caption, caption_len);
    c.caption[caption_len] = '\0';
    if (caption_len == 0) std::strcpy(c.caption, " ");
    std::free(f.data);
    g_engine_cfg = c;
    g_err_debug_mode.store(c.debug_mode);
    return 0;
}
