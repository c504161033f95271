// The maths command and the zoom command.
#include <cmath>
#include <cstring>
#include <utility>

#include "core/hash.h"
#include "platform/arith.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/expr.h"
#include "script/math.h"
#include "script/rand.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vars.h"

namespace {
// A raw operand's expression, checked whole against the script's data (the argument
// fetch checks only where a raw record starts). False when absent or unusable.
struct RawOperand {
    // Points into the running task's data section; nothing is copied or owned here.
    const uint8_t* data;
    uint32_t length;
    // Has passed expr_kind_ok, so it can index the evaluator tables directly.
    uint32_t kind;
};
bool raw_operand(uint8_t id, RawOperand* out) {
    // Presence is tested first because the record is dereferenced without a null check below.
    if (!arg_has(id) || !g_cur_task) return false;
    const ArgRec* r = arg_record(id);
    const uint64_t end = uint64_t(r->offset) + r->length;
    if (end > g_cur_task->data_size || !expr_kind_ok(static_cast<uint32_t>(r->kind))) return false;
    *out = {g_cur_task->data + r->offset, r->length, static_cast<uint32_t>(r->kind)};
    return true;
}
// A forced_kind of 0 keeps the record's own kind; another value picks that evaluator instead. When
// the operand is unusable, *out is left untouched.
bool eval_fp(uint8_t id, uint32_t forced_kind, double* out) {
    RawOperand r;
    if (!raw_operand(id, &r)) return false;
    *out = g_expr_fp_evals[forced_kind ? forced_kind : r.kind](r.data, r.length);
    return true;
}
bool eval_int(uint8_t id, int64_t* out) {
    RawOperand r;
    if (!raw_operand(id, &r)) return false;
    *out = g_expr_int_evals[r.kind](r.data, r.length);
    return true;
}

// The result element: an element number outside int32 names no element.
bool result_slot(int* id, int32_t* element) {
    const ArgVar v = arg_var(0);
    // Without the range test the cast below would turn element 4294967296 into 0 and overwrite an
    // unrelated element.
    if (!arg_has(0) || v.index < INT32_MIN || v.index > INT32_MAX) return false;
    *id = v.id;
    *element = static_cast<int32_t>(v.index);
    return true;
}
// Without a usable result argument the value is dropped silently, and the command still succeeds.
void store_fp(double value) {
    int id;
    int32_t e;
    if (result_slot(&id, &e)) var_set_fp(id, e, value);
}
void store_int(int64_t value) {
    int id;
    int32_t e;
    if (result_slot(&id, &e)) var_set_int(id, e, value);
}

using Fn1 = double (*)(double);
struct Unary {
    uint8_t sel;
    Fn1 fn;
    bool real_always;  // x evaluated with real arithmetic whatever its kind
};
// Each lambda captures nothing, so it converts to Fn1, and its double parameter settles which
// overload of the library function is called. Angles are in radians.
constexpr Unary k_unary[] = {
    {MATH_SIN, [](double x) { return std::sin(x); }, true},
    {MATH_COS, [](double x) { return std::cos(x); }, true},
    {MATH_TAN, [](double x) { return std::tan(x); }, false},
    {MATH_ASIN, [](double x) { return std::asin(x); }, false},
    {MATH_ACOS, [](double x) { return std::acos(x); }, false},
    {MATH_SINH, [](double x) { return std::sinh(x); }, false},
    {MATH_COSH, [](double x) { return std::cosh(x); }, false},
    {MATH_TANH, [](double x) { return std::tanh(x); }, false},
    {MATH_ATAN, [](double x) { return std::atan(x); }, false},
    {MATH_SQRT, [](double x) { return std::sqrt(x); }, false},
    {MATH_EXP, [](double x) { return std::exp(x); }, false},
    {MATH_LOG, [](double x) { return std::log(x); }, false},
    {MATH_LOG10, [](double x) { return std::log10(x); }, false},
};

void run_unary(const Unary& u) {
    double x;
    // Input outside a function's domain is not filtered: the square root of -1 hands a NaN to
    // store_fp.
    if (eval_fp(1, u.real_always ? 2 : 0, &x)) store_fp(u.fn(x));
}

// Runs selector `sel`; false when it is not present.
bool run_selector(uint8_t sel) {
    // The return value tells only whether the selector was present. One whose operands are
    // unusable still returns true, so cmd_math stops there with nothing stored.
    if (!arg_has(sel)) return false;
    for (const Unary& u : k_unary)
        if (u.sel == sel) return run_unary(u), true;
    switch (sel) {
        case MATH_ATAN2:
        case MATH_POW: {
            double x, y;
            // Argument 1 is the base and argument 2 the exponent; for atan2, argument 1 is the
            // ordinate. An unusable first operand leaves the second unevaluated.
            if (eval_fp(1, 0, &x) && eval_fp(2, 0, &y)) store_fp(sel == MATH_POW ? std::pow(x, y) : std::atan2(x, y));
            break;
        }
        case MATH_ABS: {
            // Integer and real operands give their absolute value; a text operand none.
            RawOperand r;
            if (raw_operand(1, &r) && r.kind <= 2) store_fp(std::fabs(g_expr_fp_evals[r.kind](r.data, r.length)));
            break;
        }
        case MATH_RANDOM: {
            int64_t x, y;
            // The random number is drawn only once both bounds are known, so a missing bound does
            // not advance the generator.
            if (eval_int(1, &x) && eval_int(2, &y)) store_int(math_random_between(x, y, rand_next_u32()));
            break;
        }
        case MATH_CRC32: {
            if (!arg_has(3)) break;
            const char* s = arg_str(3);
            store_int(static_cast<int64_t>(hash_crc32(s, std::strlen(s))));
            break;
        }
        case MATH_EVAL_TEXT:
            if (arg_has(3)) store_int(math_eval_int_text(arg_str(3)));
            break;
        default: break;
    }
    return true;
}

// Sets which selector wins when several are present, and differs from the enum's order: cosine is
// tried before arcsine. A selector missing from this list would never run.
constexpr uint8_t k_order[] = {MATH_SIN,  MATH_COS,  MATH_TAN,   MATH_ASIN, MATH_ACOS,   MATH_SINH,   MATH_COSH,
                               MATH_TANH, MATH_ATAN, MATH_ATAN2, MATH_SQRT, MATH_ABS,    MATH_EXP,    MATH_LOG,
                               MATH_LOG10, MATH_POW, MATH_RANDOM, MATH_CRC32, MATH_EVAL_TEXT};
}  // namespace

// Bounds 5 and -2 with r = 10 are swapped to -2 and 5, the span is 8, 10 % 8 is 2 and the result
// is 0. Equal bounds give a span of 1 and so return that bound.
int64_t math_random_between(int64_t x, int64_t y, uint32_t r) {
    int64_t lo = x, hi = y;
    if (hi < lo) std::swap(lo, hi);
    // The span taken unsigned: the full range wraps to 0 and then every draw fits.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1u;
    const uint64_t off = span == 0 ? r : r % span;
    return arith_add(lo, static_cast<int64_t>(off));
}

int32_t cmd_math() {
    if (arg_fetch(SLOT_MATH) != 0) return -1;
    // Only the first selector found runs; with none present the command does nothing and still
    // returns 0.
    for (uint8_t sel : k_order)
        if (run_selector(sel)) break;
    return 0;
}

// Only reads the arrays; cmd_zoom_calc does the writing. The real elements read here end at 30,
// below the results at 31-34, so repeating the command on unchanged inputs gives the same answer.
ZoomResult math_zoom_transform(int int_id, int real_id, int mode) {
    (void)mode;
    auto I = [&](int k) { return var_get_int(int_id, k); };
    auto R = [&](int k) { return var_get_fp(real_id, k); };
    ZoomResult z{};
    // A nonzero integer 7 bypasses the powers and the scaling. With R(13) = 200, R(18) = 50 and
    // R(16) = 100, x is 200 - 50 * 100 / 100 = 150.
    if (I(7) != 0) {
        z.x = R(13) - R(18) * R(16) / 100;
        z.y = R(14) - R(19) * R(17) / 100;
        z.z16 = R(16);
        z.z17 = R(17);
        return z;
    }
    const double s20 = R(20) / 100, s21 = R(21) / 100;
    const double t = R(5) + R(30);
    // Exponents are in hundredths, so adding 100 to R(27) doubles the factor and subtracting 100
    // halves it.
    const double p1 = std::pow(2.0, (R(27) - R(8) + t) / 100);
    double p2 = std::pow(2.0, (R(27) - R(15) + t) / 100);
    // The halving is done in real arithmetic, so an odd I(5) keeps its half. With I(5) = 640, I(1)
    // equal to I(2) and the reals all 0, x ends as 320.
    z.x = R(11) * s20 + double(I(5)) * 0.5 + (R(6) - R(9) - (R(3) + R(28)) * s20) * p1;
    z.y = R(12) * s21 + double(I(6)) * 0.5 + (R(7) - R(10) - (R(4) + R(29)) * s21) * p1;
    if (I(1) != I(2)) {
        // Cancels the R(9) subtracted inside the bracket above; the next line does the same for
        // R(10).
        z.x += R(9) * p1;
        z.y += R(10) * p1;
        if (I(4) == 0) {
            z.x += (R(13) * s20 - R(18)) * p2;
            z.y += (R(14) * s21 - R(19)) * p2;
        } else {
            // Replaces p2 before its first use, with R(24) in place of R(15). The closing lines
            // below use the new factor too, so this must stay ahead of them.
            p2 = std::pow(2.0, (R(27) - R(24) + t) / 100);
            z.x += ((R(13) + R(22)) * s20 - R(18) - R(25)) * p2;
            z.y += ((R(14) + R(23)) * s21 - R(19) - R(26)) * p2;
        }
    }
    // R(16) and R(17) act as percentages: at 100 the term vanishes, and at 50 with R(18) = 40 and
    // p2 = 1 it adds 20.
    z.x += R(18) * (100 - R(16)) * p2 / 100;
    z.y += R(19) * (100 - R(17)) * p2 / 100;
    z.z16 = R(16) * p2;
    z.z17 = R(17) * p2;
    return z;
}

int32_t cmd_zoom_calc() {
    if (arg_fetch(SLOT_ZOOM_CALC) != 0) return -1;
    if (!arg_has(0) || !arg_has(1)) return 0;
    const int ints = arg_var(0).id, reals = arg_var(1).id;
    // Both must name variables; elements outside them read as 0 and are not written.
    if (!var_at(ints) || !var_at(reals)) return 0;
    const ZoomResult z = math_zoom_transform(ints, reals, 0);
    const double out[4] = {z.x, z.y, z.z16, z.z17};
    // x, y, z16 and z17 go to real elements 31, 32, 33 and 34, after the whole result has been
    // computed.
    for (int k = 0; k < 4; ++k) var_set_fp(reals, 31 + k, out[k]);
    return 0;
}
