// Sequence files as untrusted input: the table check and the unscramble of every part.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "graphics/attr.h"
#include "imaging/anim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ObjAttr attr{};
    auto* file = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(file, data, size);
    anim_attach(&attr, file, size, "fuzz.anm");
    anim_free_record(&attr);
    err_reset_state();
    return 0;
}
