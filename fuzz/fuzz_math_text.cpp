// The integer text expression takes a script's text: any bytes, of any length, must
// evaluate without reading past them or trapping on a division.
#include <cstddef>
#include <cstdint>

#include "script/math.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    volatile int64_t v = math_eval_int_text_n(reinterpret_cast<const char*>(data), size);
    (void)v;
    return 0;
}
