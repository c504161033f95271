// Arithmetic, comparison, logical and conversion operators of the evaluator, and the
// hexadecimal text helpers. Binary operators replace the left operand (the entry
// below the top) with the result and drop the right one.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "platform/arith.h"
#include "script/expr_internal.h"
#include "script/vm.h"

namespace {
// Applies operators to the evaluator's parallel stacks, where one position has an integer form, a
// real form and a text slot, with slot 0 marking a number. An operator first has expr_need check
// its operands, then picks the form by expr_int_context, writes the result and, if binary, lowers
// g_expr_top last. Arithmetic updates just the form in use, while truth values and converted texts
// fill both. Failures return -1 with the top unchanged. The hexadecimal helpers at the end serve
// the text-to-number conversion.
int mixed() {
    vm_report_at(EXPR_ERR_MIXED);
    return -1;
}

// Leaves the real form as it was, so the entry is valid in integer context only; clearing the slot
// makes it a number.
void set_int(int pos, int64_t v) {
    g_expr_int_stack[pos] = v;
    g_expr_slot_stack[pos] = 0;
}
void set_fp(int pos, double v) {
    g_expr_fp_stack[pos] = v;
    g_expr_slot_stack[pos] = 0;
}
// A truth value, readable in both forms.
void set_truth(int pos, bool v) { expr_set_number(pos, v ? 1 : 0, v ? 1.0 : 0.0); }

// Unordered real comparisons (a NaN) count as equal.
bool fp_equal(double a, double b) { return !(a < b || a > b); }

using IntFn = int64_t (*)(int64_t, int64_t);
using FpFn = double (*)(double, double);

// A numeric binary operator; a null FpFn leaves the left operand in real context.
int numeric(IntFn fi, FpFn ff) {
    if (expr_need(2)) return -1;
    int r = g_expr_top - 1, l = r - 1;
    if (expr_int_context()) {
        set_int(l, fi(g_expr_int_stack[l], g_expr_int_stack[r]));
    } else if (ff) {
        set_fp(l, ff(g_expr_fp_stack[l], g_expr_fp_stack[r]));
    } else {
        // The left value stays, but its slot is cleared so that the entry counts as a number: 7.5
        // mod 2 in real context gives 7.5.
        g_expr_slot_stack[l] = 0;
    }
    // The right operand's index is the new depth: with three entries r is 2 and l is 1, and two
    // entries remain.
    g_expr_top = static_cast<uint16_t>(r);
    return 0;
}

using IntCmp = bool (*)(int64_t, int64_t);
using FpCmp = bool (*)(double, double);
// The result is a truth value in both forms, so it can feed an operator of either context.
int compare(IntCmp fi, FpCmp ff) {
    if (expr_need(2)) return -1;
    int r = g_expr_top - 1, l = r - 1;
    bool v = expr_int_context() ? fi(g_expr_int_stack[l], g_expr_int_stack[r])
                                : ff(g_expr_fp_stack[l], g_expr_fp_stack[r]);
    set_truth(l, v);
    g_expr_top = static_cast<uint16_t>(r);
    return 0;
}

// "=" and "!": texts compare byte for byte, numbers in the context's arithmetic.
int equality(bool want_equal) {
    if (expr_need(2)) return -1;
    int r = g_expr_top - 1, l = r - 1;
    uint16_t ls = g_expr_slot_stack[l], rs = g_expr_slot_stack[r];
    bool eq;
    if (ls || rs) {
        // A text against a number is an error rather than a conversion; scripts must convert one
        // side first.
        if (!ls || !rs) return mixed();
        // Lengths are compared first, so memcmp stays within both texts and bytes after an
        // embedded NUL count too.
        eq = g_expr_str_len[ls] == g_expr_str_len[rs] &&
             std::memcmp(g_expr_str_slots[ls], g_expr_str_slots[rs], g_expr_str_len[ls]) == 0;
    } else if (expr_int_context()) {
        eq = g_expr_int_stack[l] == g_expr_int_stack[r];
    } else {
        eq = fp_equal(g_expr_fp_stack[l], g_expr_fp_stack[r]);
    }
    // One body serves both operators: unequal operands give eq = false, which is true for "!" and
    // false for "=".
    set_truth(l, eq == want_equal);
    g_expr_top = static_cast<uint16_t>(r);
    return 0;
}

int64_t i_sub(int64_t a, int64_t b) { return arith_sub(a, b); }
int64_t i_mul(int64_t a, int64_t b) { return arith_mul(a, b); }
int64_t i_div(int64_t a, int64_t b) { return arith_div(a, b, 0); }
int64_t i_mod(int64_t a, int64_t b) { return arith_mod(a, b, 0); }
int64_t i_and(int64_t a, int64_t b) { return a & b; }
int64_t i_or(int64_t a, int64_t b) { return a | b; }
int64_t i_xor(int64_t a, int64_t b) { return a ^ b; }
double f_sub(double a, double b) { return a - b; }
double f_mul(double a, double b) { return a * b; }
// A zero divisor, including -0.0, gives 0.0 instead of an infinity or a NaN: both 5 / 0 and 0 / 0
// are 0.
double f_div(double a, double b) { return b == 0.0 ? 0.0 : a / b; }
}  // namespace

int expr_op_negate(const uint8_t*, uint32_t) {
    if (expr_need(1)) return -1;
    int t = g_expr_top - 1;
    if (expr_int_context())
        set_int(t, arith_neg(g_expr_int_stack[t]));
    else
        set_fp(t, -g_expr_fp_stack[t]);
    return 0;
}

int expr_op_add(const uint8_t*, uint32_t) {
    if (expr_need(2)) return -1;
    int r = g_expr_top - 1, l = r - 1;
    uint16_t ls = g_expr_slot_stack[l], rs = g_expr_slot_stack[r];
    if (ls || rs) {
        if (!ls || !rs) return mixed();
        // The joined text must fit its slot; otherwise the left text stays as it was.
        uint32_t ln = g_expr_str_len[ls], rn = g_expr_str_len[rs];
        if (ln + rn < EXPR_STR_CAP) {
            // The text grows inside the left entry's own slot, so another entry with the same slot
            // number would change with it. For "ab" and "cd" the copy goes to offset 2, the
            // terminator to offset 4, and the length becomes 4.
            std::memcpy(g_expr_str_slots[ls] + ln, g_expr_str_slots[rs], rn);
            g_expr_str_slots[ls][ln + rn] = '\0';
            g_expr_str_len[ls] = static_cast<uint16_t>(ln + rn);
        }
    } else if (expr_int_context()) {
        // Both slots are known to be 0 here, so the result needs no slot update.
        g_expr_int_stack[l] = arith_add(g_expr_int_stack[l], g_expr_int_stack[r]);
    } else {
        g_expr_fp_stack[l] += g_expr_fp_stack[r];
    }
    g_expr_top = static_cast<uint16_t>(r);
    return 0;
}

// The left operand is the one pushed first: 7 then 2 gives 5.
int expr_op_sub(const uint8_t*, uint32_t) { return numeric(i_sub, f_sub); }
int expr_op_mul(const uint8_t*, uint32_t) { return numeric(i_mul, f_mul); }
int expr_op_div(const uint8_t*, uint32_t) { return numeric(i_div, f_div); }
// Remainder and the bit operators leave the left operand in real context.
int expr_op_mod(const uint8_t*, uint32_t) { return numeric(i_mod, nullptr); }
int expr_op_bitand(const uint8_t*, uint32_t) { return numeric(i_and, nullptr); }
int expr_op_bitor(const uint8_t*, uint32_t) { return numeric(i_or, nullptr); }
int expr_op_bitxor(const uint8_t*, uint32_t) { return numeric(i_xor, nullptr); }

int expr_op_eq(const uint8_t*, uint32_t) { return equality(true); }
int expr_op_ne(const uint8_t*, uint32_t) { return equality(false); }
int expr_op_gt(const uint8_t*, uint32_t) {
    // With a NaN on either side the ordering tests give false in real context.
    return compare([](int64_t a, int64_t b) { return a > b; }, [](double a, double b) { return a > b; });
}
int expr_op_lt(const uint8_t*, uint32_t) {
    return compare([](int64_t a, int64_t b) { return a < b; }, [](double a, double b) { return a < b; });
}
int expr_op_ge(const uint8_t*, uint32_t) {
    return compare([](int64_t a, int64_t b) { return a >= b; }, [](double a, double b) { return a >= b; });
}
int expr_op_le(const uint8_t*, uint32_t) {
    return compare([](int64_t a, int64_t b) { return a <= b; }, [](double a, double b) { return a <= b; });
}
int expr_op_and(const uint8_t*, uint32_t) {
    // Both operands were evaluated before this runs, so there is no short circuit. In real context
    // a NaN counts as true, being unequal to 0.0.
    return compare([](int64_t a, int64_t b) { return a != 0 && b != 0; },
                   [](double a, double b) { return a != 0.0 && b != 0.0; });
}
int expr_op_or(const uint8_t*, uint32_t) {
    return compare([](int64_t a, int64_t b) { return a != 0 || b != 0; },
                   [](double a, double b) { return a != 0.0 || b != 0.0; });
}

// "s": number to text (decimal in integer context, "%f" in real context).
int expr_op_to_string(const uint8_t*, uint32_t) {
    if (expr_need(1)) return -1;
    int t = g_expr_top - 1;
    char buf[512];  // "%f" of the largest double is about 320 bytes
    int n = expr_int_context() ? std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(g_expr_int_stack[t]))
                               : std::snprintf(buf, sizeof buf, "%f", g_expr_fp_stack[t]);
    if (n < 0) n = 0;
    // snprintf returns the length the full text would need, so n is cut back to the bytes that are
    // really in buf.
    if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
    return expr_set_text(t, buf, static_cast<uint32_t>(n));
}

// "i": text to number; "0x" texts are hexadecimal.
int expr_op_to_number(const uint8_t*, uint32_t) {
    if (expr_need(1)) return -1;
    int t = g_expr_top - 1;
    uint16_t slot = g_expr_slot_stack[t];
    if (slot == 0) return 0;  // already a number
    const char* text = g_expr_str_slots[slot];
    uint32_t len = g_expr_str_len[slot];
    int64_t iv = 0;
    double fv = 0.0;
    // Just a lower-case x at the very start selects hexadecimal: "0x10" becomes 16, while "-0x10"
    // fails the scan below at its x.
    if (len >= 2 && text[0] == '0' && text[1] == 'x') {
        char dec[32];
        if (expr_hex_to_decimal(dec, text) < 0) return -1;
        iv = std::strtoll(dec, nullptr, 10);
        fv = static_cast<double>(iv);
    } else {
        uint32_t k = 0;
        bool dot = false;
        for (; k < len; ++k) {
            char c = text[k];
            // The scan checks characters, not their order; a plus sign, a blank or an exponent is
            // refused. strtoll then stops at a misplaced minus, so "12-3" gives 12.
            if (c == '.') dot = true;
            else if (!(c >= '0' && c <= '9') && c != '-') break;
        }
        if (k < len) {
            vm_report_at(ERR_NOT_NUMBER);
            return -1;
        }
        // An empty text is 0, not an error.
        if (len == 0) {
            iv = 0;
            fv = 0.0;
        } else if (dot) {
            // The real form is parsed first and the integer derived from it; without a dot it goes
            // the other way, which keeps integer digits that a double cannot hold.
            fv = std::strtod(text, nullptr);
            iv = arith_f2i(fv);
        } else {
            iv = std::strtoll(text, nullptr, 10);
            fv = static_cast<double>(iv);
        }
    }
    // Fills both forms and drops the slot, so the entry works as a number in either context.
    expr_set_number(t, iv, fv);
    return 0;
}

// Returns how many characters were read, prefix included, or -1: "0x1F" writes "31" and returns 4.
// Reading stops at the first character that is no hexadecimal digit, and what follows is ignored.
int32_t expr_hex_to_decimal(char* out, const char* text) {
    if (!text || text[0] != '0' || text[1] != 'x') return -1;
    // Sixteen digits, the 'h' and the terminator.
    char digits[18];
    int k = 0;
    while (std::isxdigit(static_cast<unsigned char>(text[2 + k]))) {
        // A seventeenth digit would not fit 64 bits.
        if (k == 16) return -1;
        // expr_parse_hex takes upper-case letters only.
        digits[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[2 + k])));
        ++k;
    }
    if (k == 0) return -1;
    digits[k] = 'h';
    digits[k + 1] = '\0';
    // `out` needs 21 bytes: the longest result, -9223372036854775808, has 20 characters. Values
    // from 0x8000000000000000 up come out negative, so sixteen F digits give "-1".
    std::snprintf(out, 21, "%lld", static_cast<long long>(expr_parse_hex(digits)));
    return 2 + k;
}

// Reads up to an 'h' or the end: "1Fh" is 1, then 1 * 16 + 15 = 31. An empty text gives 0, and
// another character, lower-case a to f included, gives -1.
int64_t expr_parse_hex(const char* text) {
    // Unsigned, so that shifting into the top bit is well defined; beyond sixteen digits the
    // leading ones are shifted out.
    uint64_t v = 0;
    for (const char* p = text; *p && *p != 'h' && *p != 'H'; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') v = v << 4 | uint64_t(c - '0');
        else if (c >= 'A' && c <= 'F') v = v << 4 | uint64_t(c - 'A' + 10);
        else return -1;
    }
    return static_cast<int64_t>(v);
}

int64_t expr_parse_hex_upper(const char* text) {
    char copy[1024];
    size_t n = strnlen(text, sizeof copy);
    // A text of 1024 characters or more leaves no room for the terminator and is refused.
    if (n >= sizeof copy) return -1;
    // Runs through k == n to copy the terminator too. The cast matters because toupper is
    // undefined for negative char values.
    for (size_t k = 0; k <= n; ++k) copy[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
    return expr_parse_hex(copy);
}
