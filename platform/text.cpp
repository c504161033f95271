#include "platform/text.h"

#include <iconv.h>

#include <mutex>

namespace {
std::string convert(const char* to, const char* from, std::string_view in) {
    std::string out;
    if (in.empty()) return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    out.resize(in.size() * 4 + 8);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    const bool from_utf8 = std::string_view(from) == "UTF-8";
    size_t dst_left = out.size();
    while (src_left > 0) {
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        if (r != static_cast<size_t>(-1)) break;
        if (dst_left < 4) break;  // cannot happen with 4x room, but never overrun
        // An invalid or incomplete sequence, or a character the target lacks: emit '?'
        // and step one byte; from UTF-8, over the character's continuation bytes too.
        *dst++ = '?';
        --dst_left;
        ++src;
        --src_left;
        while (from_utf8 && src_left > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
            ++src;
            --src_left;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(out.size() - dst_left);
    iconv_close(cd);
    return out;
}
}  // namespace

std::string plat_cp932_to_utf8(std::string_view cp932) { return convert("UTF-8", "CP932", cp932); }
std::string plat_utf8_to_cp932(std::string_view utf8) { return convert("CP932", "UTF-8", utf8); }

bool plat_utf8_to_cp932_exact(std::string_view utf8, std::string* out) {
    *out = plat_utf8_to_cp932(utf8);
    // CP932 gives several Unicode characters one code: only a name that comes back as
    // it went in names the same file.
    if (plat_cp932_to_utf8(*out) == utf8) return true;
    out->clear();
    return false;
}
