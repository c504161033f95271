// Settings-file bytes, trailer bytes and the screen-saver preview bitmap.
#include <cstddef>
#include <cstdint>

#include "core/cfg.h"
#include "core/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cfg_reset_defaults();
    cfg_apply_bytes(data, size);
    if (g_scale_mode > 3 || g_present_filter > 3 || (g_worker_cap != 1 && g_worker_cap != 4)) __builtin_trap();
    if (cfg_save_mode_from_bytes(data, size) > 3) __builtin_trap();

    uint32_t base = 0, saver = 0;
    app_parse_trailer(data, size, &base, &saver);
    SaverPreview pv;
    if (app_saver_parse_preview(data, size, &pv) == 0 && size < 54 + pv.pixels.size()) __builtin_trap();
    // The bitmap as it follows a trailer.
    if (size > 16) app_saver_parse_preview(data + 16, size - 16, &pv);
    return 0;
}
