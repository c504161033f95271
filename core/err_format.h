// A printf-style formatter for texts that come from game files. Each conversion is
// parsed and matched against the typed argument it is given, so a text whose
// conversions do not fit its arguments still prints something safe:
// - a missing argument, an unknown conversion ("%n", "%p", "%*d", "%S" ...) or a
//   text that ends inside a conversion is printed literally;
// - "%d" given a text prints the text, "%s" given a number prints the number;
// - sizes follow the original 32-bit build: no modifier, "l", "I32", "I", "z", "t"
//   read 32 bits; "ll", "I64", "j", "L", "q" read 64 bits; "h" 16, "hh" 8;
// - widths and precisions above ERR_FMT_MAX_WIDTH are lowered to it;
// - the result is cut to the buffer on a CP932 character boundary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

enum ErrArgKind : uint8_t { ERR_ARG_INT, ERR_ARG_UINT, ERR_ARG_REAL, ERR_ARG_TEXT };

// One argument with its kind. A text is not owned; a null text prints "(null)".
struct ErrArg {
    ErrArgKind kind = ERR_ARG_INT;
    int64_t i = 0;  // ERR_ARG_INT value, ERR_ARG_UINT bits
    double d = 0.0;
    const char* s = nullptr;
    size_t len = 0;
};

constexpr int ERR_FMT_MAX_WIDTH = 512;

inline ErrArg err_arg(const char* s) {
    ErrArg a;
    a.kind = ERR_ARG_TEXT;
    a.s = s;
    a.len = s ? std::strlen(s) : 0;
    return a;
}
inline ErrArg err_arg(std::string_view s) {
    ErrArg a;
    a.kind = ERR_ARG_TEXT;
    a.s = s.data() ? s.data() : "";
    a.len = s.size();
    return a;
}
inline ErrArg err_arg(const std::string& s) { return err_arg(std::string_view(s)); }
inline ErrArg err_arg(std::nullptr_t) { return err_arg(static_cast<const char*>(nullptr)); }
template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
ErrArg err_arg(T v) {
    ErrArg a;
    if constexpr (std::is_enum_v<T>) {
        return err_arg(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_signed_v<T>) {
        a.kind = ERR_ARG_INT;
        a.i = static_cast<int64_t>(v);
    } else {
        a.kind = ERR_ARG_UINT;
        a.i = static_cast<int64_t>(static_cast<uint64_t>(v));
    }
    return a;
}
template <class T>
    requires std::is_floating_point_v<T>
ErrArg err_arg(T v) {
    ErrArg a;
    a.kind = ERR_ARG_REAL;
    a.d = static_cast<double>(v);
    return a;
}

// Formats into out (out_size > 0; always NUL-terminated); returns the length written.
size_t err_format(char* out, size_t out_size, const char* format, std::span<const ErrArg> args);

// The longest prefix of s[0..len) that ends on a character boundary and fits max bytes.
size_t err_cut_length(const char* s, size_t len, size_t max);
