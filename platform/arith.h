// Script arithmetic as the engine defines it on x86: two's-complement wrapping,
// no trap on division, and the x86 conversion of double to int64.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

inline int64_t arith_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t arith_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t arith_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t arith_neg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }

// Quotient truncated toward zero; INT64_MIN / -1 wraps to INT64_MIN.
// The caller decides what a zero divisor means; here it yields `on_zero`.
inline int64_t arith_div(int64_t a, int64_t b, int64_t on_zero = 0) {
    if (b == 0) return on_zero;
    if (b == -1) return arith_neg(a);
    return a / b;
}
// Remainder with the sign of the dividend; x % -1 is 0 (never traps).
inline int64_t arith_mod(int64_t a, int64_t b, int64_t on_zero = 0) {
    if (b == 0) return on_zero;
    if (b == -1) return 0;
    return a % b;
}

// a + b held at the int64 limits instead of wrapping (positions translated by any
// script value must not turn a rectangle inside out).
inline int64_t arith_add_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
// A wide value held at the int32 limits (sums of two int64 values fit the argument).
inline int32_t arith_clamp32(__int128 v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// x86 cvttsd2si: NaN or out of range gives INT64_MIN ("integer indefinite").
inline int64_t arith_f2i(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}
// The same rule for a 32-bit result.
inline int32_t arith_f2i32(double d) {
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}
