// Shared driver of the image decoder fuzz targets: a silent UI, the codec table bound
// once, one decode of the input into a fresh record, then the alpha pass over the result.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/codecs.h"
#include "graphics/gif_decode.h"
#include "graphics/img_decode.h"
#include "graphics/kcg.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/ui.h"

namespace fuzz_decode {

inline void setup() {
    static bool done = [] {
        plat_ui_set(&g_fuzz_silent_ui);
        codec_bind_zlib();
        codec_bind_png();
        codec_bind_snappy();
        app_load_webp_dll();
        return true;
    }();
    (void)done;
}

inline int run(int type, const uint8_t* data, size_t size) {
    setup();
    if (size > (1u << 22)) return 0;
    ResFile f{};
    f.size = uint32_t(size);
    f.data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(f.data, data, size);
    auto* a = static_cast<ObjAttr*>(std::calloc(1, sizeof(ObjAttr)));
    a->width = a->height = 1;
    img_decode_dispatch(type, &f, a, "fuzz");
    img_fix_zero_alpha(a);
    std::free(f.data);
    img_gif_free_frames(a);
    attr_free(a);
    return 0;
}

}  // namespace fuzz_decode
