// The maths commands: one function of one or two evaluated operands, a random integer,
// a text's CRC-32 or an integer expression written as text; and the fixed zoom formula
// over an integer and a real array.
#pragma once
#include <cstddef>
#include <cstdint>

// Selector argument ids of the maths command.
enum MathSel : uint8_t {
    MATH_SIN = 4, MATH_ASIN, MATH_SINH, MATH_COS, MATH_ACOS, MATH_COSH, MATH_TAN, MATH_ATAN,
    MATH_ATAN2, MATH_TANH, MATH_SQRT, MATH_ABS, MATH_EXP, MATH_LOG, MATH_LOG10, MATH_POW,
    MATH_RANDOM, MATH_CRC32, MATH_EVAL_TEXT,
};

// The value of an integer expression in text: decimal numbers, + - * / % and
// parentheses over int64, wrapping; a zero divisor leaves the left value; the first
// token that is none of these ends the evaluation with the value so far.
int64_t math_eval_int_text(const char* text);
// The same over `len` bytes (the text also ends at a NUL or line feed).
int64_t math_eval_int_text_n(const char* text, size_t len);

// lo + (r mod (hi - lo + 1)) with the bounds ordered; a full 64-bit range takes r.
int64_t math_random_between(int64_t x, int64_t y, uint32_t r);

struct ZoomResult {
    double x, y, z16, z17;
};
// The zoom-and-offset formula over integer array `int_id` and real array `real_id`.
ZoomResult math_zoom_transform(int int_id, int real_id, int mode);
