// The evaluator: tables of expression bytes to results in every mode, index lists,
// references, conversions, and byte code that must be refused without reading past
// its arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "script/expr.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tests/support/recording_ui.h"
#include "tools/writer/kvwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes tok(uint8_t op, Bytes payload = {}) {
    Bytes b{op, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    for (uint8_t c : payload) b.push_back(c);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes var(uint8_t op, uint16_t id, uint8_t sigil = 0) {
    return tok(op, {sigil, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
}
Bytes byte(int8_t v) { return tok('B', {static_cast<uint8_t>(v)}); }
Bytes real(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Bytes p;
    for (int k = 0; k < 8; ++k) p.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    return tok('F', p);
}
Bytes text(const std::string& s) {
    Bytes p{'"'};
    p.insert(p.end(), s.begin(), s.end());
    p.push_back('"');
    return tok('M', p);
}
Bytes expr(const char* infix) {
    Bytes b = kv_expr_bytes(infix);
    EXPECT_FALSE(b.empty()) << infix;
    return b;
}

std::string eval_text(const Bytes& b, int kind = 3) {
    char buf[EXPR_STR_CAP];
    int32_t n = g_expr_str_evals[kind](buf, b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
    return std::string(buf, static_cast<size_t>(n));
}
int64_t eval_i(const Bytes& b) { return expr_eval_int(b.data(), static_cast<uint32_t>(b.size())); }
double eval_f(const Bytes& b) { return expr_eval_fp(b.data(), static_cast<uint32_t>(b.size())); }

class ExprTest : public ::testing::Test {
protected:
    RecordingUiScope ui;
    void SetUp() override {
        g_quit.store(0);
        g_vm_last_error = 0;
        err_reset_state();
        expr_init_op_table(1);
        ASSERT_EQ(var_table_make(1300), 0);
    }
    void TearDown() override {
        var_table_free();
        expr_init_op_table(1);
        err_reset_state();
        g_quit.store(0);
    }
    // An integer variable with the given shape whose element i holds i * 10.
    void make_int(int id, std::initializer_list<int32_t> dims) {
        ScriptVar* v = g_vars[id];
        v->dim_count = static_cast<uint8_t>(dims.size());
        int k = 0;
        for (int32_t d : dims) v->dims[k++] = d;
        ASSERT_EQ(var_alloc_int(id, 0), 0);
        for (int64_t i = 0; i < v->count; ++i) v->ints[i] = i * 10;
    }
};

TEST_F(ExprTest, IntegerAndRealArithmetic) {
    struct Case {
        const char* infix;
        int64_t mode1;
        double mode2;
    } cases[] = {
        {"-7 / 2", -3, -3.5},  {"-7 % 2", -1, -7.0},       // real remainder leaves the left operand
        {"7 / 0", 0, 0.0},     {"7 % 0", 0, 7.0},          {"2 + 3 * 4", 14, 14.0},
        {"1 < 2 && 3 > 2", 1, 1.0}, {"0 || 0", 0, 0.0},    {"6 & 3", 2, 6.0},
        {"6 | 3", 7, 6.0},     {"6 ^ 3", 5, 6.0},          {"5 >= 5", 1, 1.0},
        {"5 <= 4", 0, 0.0},    {"3 != 3", 0, 0.0},         {"-(2 - 5)", 3, 3.0},
        {"7.5 / 2", 3, 3.75},  {"-9223372036854775808 / -1", std::numeric_limits<int64_t>::min(), 9.223372036854775808e18},
        {"-9223372036854775808 % -1", 0, -9.223372036854775808e18},
        {"9223372036854775807 + 1", std::numeric_limits<int64_t>::min(), 9.223372036854775808e18},
    };
    for (const Case& c : cases) {
        Bytes b = expr(c.infix);
        EXPECT_EQ(eval_i(b), c.mode1) << c.infix;
        EXPECT_DOUBLE_EQ(eval_f(b), c.mode2) << c.infix;
    }
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_F(ExprTest, UnorderedRealsCompareEqualAndTruncateByTheX86Rule) {
    Bytes nan_eq = cat({real(std::nan("")), real(1.0), tok('=')});
    EXPECT_EQ(eval_f(nan_eq), 1.0);
    Bytes nan_ne = cat({real(std::nan("")), real(1.0), tok('!')});
    EXPECT_EQ(eval_f(nan_ne), 0.0);
    // Mode 2 truncated to an integer: NaN and out-of-range values give INT64_MIN.
    Bytes nan = real(std::nan(""));
    EXPECT_EQ(expr_eval_fp_to_int(nan.data(), static_cast<uint32_t>(nan.size())), std::numeric_limits<int64_t>::min());
    Bytes big = real(1e300);
    EXPECT_EQ(expr_eval_fp_to_int(big.data(), static_cast<uint32_t>(big.size())), std::numeric_limits<int64_t>::min());
    Bytes f = real(-2.9);
    EXPECT_EQ(eval_i(f), -2);  // a real literal in integer context is truncated
}

TEST_F(ExprTest, TextsAndConversions) {
    struct Case {
        Bytes code;
        int kind;
        std::string want;
    } cases[] = {
        {cat({text("1"), text("2"), tok('+')}), 3, "12"},
        {tok('M', {'"', 'a', '\\', 'n', 'b', '"'}), 3, "a\nb"},
        {tok('M', {'"', 'a', '\\', 'q', 'b', '"'}), 3, "aqb"},
        {tok('M', {'"', 'a', '\\', '"', 'b', '"'}), 3, "a"},  // a delimiter after a backslash still ends
        {tok('M', {'|', 'x', '"', 'y', '|'}), 3, "x\"y"},       // any byte may delimit
        {tok('M', {'"', 0x82, '"', 'z', '"'}), 3, "\x82\"z"},   // a trail byte is never a delimiter
        {cat({byte(-5), tok('s')}), 3, "-5"},
        {cat({real(1.5), tok('s')}), 4, "1.500000"},
        {cat({real(1.5), tok('s')}), 3, "1"},
        {expr("str(2 + 3) + \"x\""), 3, "5x"},
        {byte(7), 3, ""},  // a number result writes no text
        {expr("str(7 / 2)"), 3, "3"},
        {expr("str(7 / 2.0)"), 4, "3.500000"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval_text(c.code, c.kind), c.want);

    struct Num {
        const char* in;
        int64_t mode1;
        double mode2;
    } nums[] = {{"0x1F", 31, 31.0}, {"12.9", 12, 12.9}, {"-40", -40, -40.0}, {"", 0, 0.0},
                {"0xFFFFFFFFFFFFFFFF", -1, -1.0}};
    for (const Num& n : nums) {
        Bytes b = cat({text(n.in), tok('i')});
        EXPECT_EQ(eval_i(b), n.mode1) << n.in;
        EXPECT_DOUBLE_EQ(eval_f(b), n.mode2) << n.in;
    }
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_F(ExprTest, ConversionFailures) {
    Bytes bad = cat({text("1a"), tok('i')});
    EXPECT_EQ(expr_run(bad.data(), static_cast<uint32_t>(bad.size())), -1);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(ERR_NOT_NUMBER));

    g_vm_last_error = 0;
    for (const char* h : {"0xG", "0x", "0x11112222333344445"}) {
        Bytes b = cat({text(h), tok('i')});
        EXPECT_EQ(expr_run(b.data(), static_cast<uint32_t>(b.size())), -1) << h;
    }
    EXPECT_EQ(g_vm_last_error, 0u);  // stops without a report

    char out[32];
    EXPECT_EQ(expr_hex_to_decimal(out, "0x1Fzz"), 4);
    EXPECT_STREQ(out, "31");
    EXPECT_EQ(expr_parse_hex_upper("ffh"), 255);
    EXPECT_EQ(expr_parse_hex("FG"), -1);
    EXPECT_EQ(expr_parse_hex_upper(std::string(1024, '1').c_str()), -1);
}

TEST_F(ExprTest, MixingTextAndNumberIsRefused) {
    for (Bytes b : {cat({text("a"), byte(1), tok('+')}), cat({byte(1), text("a"), tok('=')}),
                    cat({text("a"), byte(1), tok('!')})}) {
        g_vm_last_error = 0;
        EXPECT_EQ(expr_run(b.data(), static_cast<uint32_t>(b.size())), -1);
        EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_MIXED));
    }
    EXPECT_EQ(eval_i(cat({text("ab"), text("ab"), tok('=')})), 1);
    EXPECT_EQ(eval_i(cat({text("ab"), text("abc"), tok('=')})), 0);
    EXPECT_DOUBLE_EQ(eval_f(cat({text("ab"), text("ab"), tok('=')})), 1.0);  // readable in real context too
}

TEST_F(ExprTest, ConcatenationThatWouldNotFitLeavesTheLeftText) {
    std::string left(4000, 'a'), right(96, 'b');
    EXPECT_EQ(eval_text(cat({text(left), text(right), tok('+')})), left);  // 4096 bytes: no
    EXPECT_EQ(eval_text(cat({text(left), text(right.substr(1)), tok('+')})).size(), 4095u);
    // The writer never emits a literal the engine would have to cut.
    EXPECT_FALSE(kv_expr_bytes("\"" + std::string(4095, 'a') + "\"").empty());
    EXPECT_TRUE(kv_expr_bytes("\"" + std::string(4096, 'a') + "\"").empty());
}

TEST_F(ExprTest, IndexListsAreRowMajorIntegersAndChecked) {
    make_int(1200, {3, 4});
    // (2, 1) is element 9, even in real mode where the index 2.7 counts as 2.
    Bytes e = cat({var('V', 1200), byte(2), byte(1), tok(')')});
    EXPECT_EQ(eval_i(e), 90);
    EXPECT_EQ(g_expr_var_id, 1200u);
    EXPECT_EQ(g_expr_var_index, 9);
    EXPECT_EQ(g_expr_index_count, 2);
    Bytes r = cat({var('V', 1200), real(2.7), real(1.2), tok(')')});
    EXPECT_DOUBLE_EQ(eval_f(r), 90.0);
    Bytes nested = cat({var('V', 1200), var('V', 1200), byte(0), byte(1), tok(')'), byte(10), tok('/'), byte(3),
                        tok(')')});
    EXPECT_EQ(eval_i(nested), 70);  // index (10 / 10, 3) = element 7

    struct Bad {
        Bytes code;
        uint32_t err;
    } bad[] = {
        {cat({var('V', 1200), byte(3), byte(0), tok(')')}), EXPR_ERR_INDEX},
        {cat({var('V', 1200), byte(-1), byte(0), tok(')')}), EXPR_ERR_INDEX},
        {cat({var('V', 1200), text("1"), byte(0), tok(')')}), EXPR_ERR_MIXED},
        {cat({var('H', 1299 + 1)}), ERR_NO_VARIABLE},
    };
    for (const Bad& b : bad) {
        g_vm_last_error = 0;
        EXPECT_EQ(expr_run(b.code.data(), static_cast<uint32_t>(b.code.size())), -1);
        EXPECT_EQ(g_vm_last_error, b.err);
    }
    // Missing trailing indexes count as 0.
    EXPECT_EQ(eval_i(cat({var('V', 1200), byte(2), tok(')')})), 80);

    // Indexes beyond the dimension count pass against the unused entries, which are 0,
    // and do not enter the element: a scalar read with an index reads the scalar, a
    // table read with a third index reads the element of the first two.
    make_int(1201, {});
    g_vars[1201]->ints[0] = 33;
    make_int(1202, {4});
    g_vars[1202]->ints[2] = 44;
    struct Extra {
        Bytes code;
        int64_t value;
        int64_t element;
    } extra[] = {
        {cat({var('V', 1201), byte(1), tok(')')}), 33, 0},
        {cat({var('V', 1201), byte(-1), byte(7), tok(')')}), 33, 0},
        {cat({var('V', 1202), byte(2), byte(9), tok(')')}), 44, 2},
        {cat({var('V', 1200), byte(2), byte(1), byte(5), tok(')')}), 90, 9},
    };
    for (const Extra& x : extra) {
        g_vm_last_error = 0;
        EXPECT_EQ(eval_i(x.code), x.value);
        EXPECT_EQ(g_expr_var_index, x.element);
        EXPECT_EQ(g_vm_last_error, 0u);
    }
    // An unused entry that holds a size still bounds its index.
    g_vars[1200]->dims[2] = 3;
    Bytes third = cat({var('V', 1200), byte(0), byte(0), byte(3), tok(')')});
    EXPECT_EQ(expr_run(third.data(), static_cast<uint32_t>(third.size())), -1);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_INDEX));
}

TEST_F(ExprTest, ReferencesAndIndirectElements) {
    make_int(1200, {10});
    Bytes ref = cat({var('V', 1200, '`'), byte(5), tok(')')});
    EXPECT_EQ(eval_i(ref), 5153960755205);  // 1200 x 2^32 + 5
    EXPECT_DOUBLE_EQ(eval_f(cat({var('H', 1200, '#')})), 1200.0 * 4294967296.0);
    EXPECT_EQ(g_expr_var_sigil, 2);

    // System variable 50 reads the referenced element and names it as the last operand.
    g_vars[50]->type = VAR_INT;
    g_vars[50]->dim_count = 1;
    g_vars[50]->dims[0] = 1;
    Bytes ind = cat({var('V', 50), var('V', 1200, '`'), byte(7), tok(')'), tok(')')});
    EXPECT_EQ(eval_i(ind), 70);
    EXPECT_EQ(g_expr_var_id, 1200u);
    EXPECT_EQ(g_expr_var_index, 7);
    // With two indexes the second addresses the element. A reference is far above a
    // 1-D target's size, so the element is not compared: one outside reads 0.
    EXPECT_EQ(eval_i(cat({var('V', 50), var('H', 1200, '`'), byte(4), tok(')')})), 40);
    Bytes out = cat({var('V', 50), var('H', 1200, '`'), byte(10), tok(')')});
    EXPECT_EQ(eval_i(out), 0);
    EXPECT_EQ(g_expr_var_id, 1200u);
    EXPECT_EQ(g_expr_var_index, 10);
    EXPECT_EQ(g_vm_last_error, 0u);
    // Only a first index below the 1-D target's size has the second compared with it:
    // a reference to element 3 of system variable 0, shaped [16].
    g_vars[0]->dim_count = 1;
    g_vars[0]->dims[0] = 16;
    EXPECT_EQ(eval_i(cat({var('V', 50), byte(3), byte(15), tok(')')})), 0);
    EXPECT_EQ(g_vm_last_error, 0u);
    Bytes low = cat({var('V', 50), byte(3), byte(16), tok(')')});
    EXPECT_EQ(expr_run(low.data(), static_cast<uint32_t>(low.size())), -1);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_INDEX));
    // Three indexes on a 1-D target are one too many.
    g_vm_last_error = 0;
    Bytes many = cat({var('V', 50), var('H', 1200, '`'), byte(1), byte(1), tok(')')});
    EXPECT_EQ(expr_run(many.data(), static_cast<uint32_t>(many.size())), -1);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_INDEX_COUNT));
    // A reference to an id without a record, or to a system variable, reads 0.
    Bytes none = cat({var('V', 50), tok('L', {0, 0, 0, 0, 0xFF, 0xFF, 0, 0}), tok(')')});
    EXPECT_EQ(eval_i(none), 0);
}

TEST_F(ExprTest, DamagedByteCodeIsRefusedAndReported) {
    Bytes long_text(5000, 'x');
    std::vector<Bytes> bad = {
        tok(')'),                                   // no open list
        cat({byte(1), tok('+')}),                   // one operand
        cat({var('V', 1200), byte(1), tok('-')}),   // operands across the list's placeholder
        Bytes{'B', 2, 0, 1},                        // payload past the end
        Bytes{'B', 1},                              // header past the end
        tok('B'),                                   // payload too short for its literal
        tok('L', {1, 2, 3}),
        tok('H', {0, 1}),
    };
    Bytes deep;
    for (int k = 0; k < EXPR_DEPTH_CAP + 1; ++k) deep = cat({deep, var('V', 1200)});
    bad.push_back(deep);
    Bytes nine = var('V', 1200);
    for (int k = 0; k < 9; ++k) nine = cat({nine, byte(0)});
    bad.push_back(cat({nine, tok(')')}));
    Bytes stack;
    for (int k = 0; k < EXPR_STACK_CAP + 1; ++k) stack = cat({stack, byte(1)});
    bad.push_back(stack);
    Bytes slots;
    for (int k = 0; k < EXPR_SLOT_CAP; ++k) slots = cat({slots, text("s"), tok(',')});
    bad.push_back(slots);
    make_int(1200, {4});
    for (const Bytes& b : bad) {
        g_vm_last_error = 0;
        EXPECT_EQ(expr_run(b.data(), static_cast<uint32_t>(b.size())), -1) << b.size();
        EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_DAMAGED)) << b.size();
    }
    g_vm_last_error = 0;
    Bytes unknown = tok(0xFF);
    EXPECT_EQ(expr_run(unknown.data(), 3), -1);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_INVALID_OP));
    // 1023 strings fit; a text literal without its closing delimiter ends with its token;
    // one longer than a slot is cut to the slot.
    Bytes fit;
    for (int k = 0; k < EXPR_SLOT_CAP - 1; ++k) fit = cat({fit, text("s"), tok(',')});
    EXPECT_EQ(expr_run(fit.data(), static_cast<uint32_t>(fit.size())), 0);
    EXPECT_EQ(eval_text(cat({tok('M', {'"', 'a', 'b'}), text("c"), tok('+')})), "abc");
    EXPECT_EQ(eval_text(text(std::string(long_text.begin(), long_text.end()))).size(), size_t(EXPR_STR_CAP - 1));
    // Entry 0 of a run that pushed nothing reads 0.
    EXPECT_EQ(eval_i(Bytes{}), 0);
}

TEST_F(ExprTest, LoadTimeTableRefusesVariables) {
    make_int(1200, {1});
    expr_init_op_table(0);
    g_expr_var_seen = 0;
    Bytes b = cat({text("x"), var('H', 1200), tok('+')});
    EXPECT_EQ(expr_run(b.data(), static_cast<uint32_t>(b.size())), -1);
    EXPECT_EQ(g_expr_var_seen, 1);
    EXPECT_EQ(g_vm_last_error, 0u);
    expr_init_op_table(1);
}

TEST_F(ExprTest, DefinitionModeLeavesTheIndexListForTheDefiner) {
    Bytes target = cat({var('V', 1250), byte(3), byte(4), tok(')')});  // no record content needed
    g_expr_def_mode = 1;
    EXPECT_EQ(expr_run(target.data(), static_cast<uint32_t>(target.size())), 0);
    g_expr_def_mode = 0;
    EXPECT_EQ(g_expr_var_id, 1250u);
    ASSERT_EQ(g_expr_index_count, 2);
    EXPECT_EQ(g_expr_index_list[0], 3);
    EXPECT_EQ(g_expr_index_list[1], 4);
}

}  // namespace
