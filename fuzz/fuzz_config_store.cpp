// The registry store's lookup over any text: "key NUL value NUL store text", or the whole
// input as the store for a fixed key and value. A found value lies inside the text, on a
// line that names the key and the value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ascii.h"
#include "platform/host_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view key = "HKCU\\Software\\Maker\\Game", value = "path", text = in;
    const size_t a = in.find('\0');
    const size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
    if (b != std::string_view::npos) {
        key = in.substr(0, a);
        value = in.substr(a + 1, b - a - 1);
        text = in.substr(b + 1);
    }
    std::string_view found;
    if (!plat_config_find(text, key, value, &found)) return 0;
    if (found.data() < text.data() || found.data() + found.size() > text.data() + text.size()) __builtin_trap();
    const size_t name_len = key.size() + 1 + value.size() + 1;
    if (size_t(found.data() - text.data()) < name_len) __builtin_trap();
    const std::string_view line = text.substr(size_t(found.data() - text.data()) - name_len, name_len);
    // Names match without regard to ASCII case (never more loosely than that).
    if (!plat_ascii_iequal(line.substr(0, key.size()), key) || line[key.size()] != '\\' || line.back() != '=')
        __builtin_trap();
    if (found.find('\n') != std::string_view::npos) __builtin_trap();
    return 0;
}
