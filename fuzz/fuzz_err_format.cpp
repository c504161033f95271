// Error texts come from the game's error-text file and are used as formats: any
// text, with any arguments, must format within the buffer without reading or
// writing past anything.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/err.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First byte: how many arguments and of which kinds; second: the buffer size.
    if (size < 2) return 0;
    const uint8_t kinds = data[0];
    const size_t out_size = 1 + data[1] * 5;
    const std::string format(reinterpret_cast<const char*>(data + 2), size - 2);
    static const char* const texts[] = {"name.png", "表示", "", "%s%n", "\x81"};
    ErrArg args[4];
    const size_t nargs = kinds & 3;
    for (size_t k = 0; k < nargs; ++k) {
        switch ((kinds >> (2 + 2 * k)) & 3) {
        case 0: args[k] = err_arg(int64_t{-1} << (k * 13)); break;
        case 1: args[k] = err_arg(UINT64_MAX >> k); break;
        case 2: args[k] = err_arg(k == 0 ? 1e308 : -0.5); break;
        default: args[k] = err_arg(texts[(kinds + k) % 5]); break;
        }
    }
    char out[1300];
    std::memset(out, 0x7F, sizeof out);
    const size_t n = err_format(out, out_size, format.c_str(), std::span<const ErrArg>(args, nargs));
    if (n >= out_size || out[n] != '\0' || std::strlen(out) != n) __builtin_trap();
    if (out[out_size] != 0x7F) __builtin_trap();  // wrote past the buffer
    // The dialog text of the same message stays within its buffer too.
    char dialog[ERR_DIALOG_TEXT_SIZE];
    const size_t d = err_set_dialog_text(dialog, sizeof dialog, out);
    if (d >= sizeof dialog || std::strlen(dialog) != d) __builtin_trap();
    return 0;
}
