// The message-box request as the box process reads it from its standard input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui_box_apart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    PlatBoxRequest r;
    if (!plat_box_decode(bytes, &r)) return 0;
    if (r.buttons.empty() || r.buttons.size() > 3) __builtin_trap();
    // What was taken is handed on as bytes that read back the same.
    const std::string again = plat_box_encode(r);
    PlatBoxRequest back;
    if (!plat_box_decode(again, &back) || plat_box_encode(back) != again) __builtin_trap();
    return 0;
}
