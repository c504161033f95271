// Sequence files as untrusted input: the table check, the unscramble of every part and
// the decode of one frame with its alpha part into a layer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "fuzz/fuzz_silent_ui.h"
#include "imaging/anim.h"
#include "platform/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silent = (plat_ui_set(&g_fuzz_silent_ui), true);
    (void)silent;
    if (size > (1u << 22)) return 0;
    ObjAttr attr{};
    attr.width = attr.height = 1;
    ObjNode node{};
    node.payload = &attr;
    auto* file = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(file, data, size);
    if (anim_attach(&attr, file, size, "fuzz.anm") == 0) {
        // Word 7 is not read by the engine: it picks the frame here.
        const int32_t frame = size >= 32 ? int32_t(data[28]) - 8 : 0;
        anim_show_frame(&node, frame);
    }
    anim_free_record(&attr);
    std::free(attr.base_pixels);
    if (attr.xform_pixels != attr.base_pixels) std::free(attr.xform_pixels);
    err_reset_state();
    return 0;
}
