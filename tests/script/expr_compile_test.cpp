// Translated expressions against the byte-code evaluator: a table of expressions run
// both ways in both arithmetic modes, again after the variables they name change type
// and shape, refusals at the same point with the same code, and writer-built games
// whose assignments and loops run translated through the scheduler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "script/expr.h"
#include "script/expr_compile.h"
#include "script/expr_internal.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tests/script/vm_fixture.h"
#include "tests/support/recording_ui.h"
#include "tools/writer/kvwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A token is one operator byte, the payload length as two bytes with the low one first, then the
// payload. A token without payload is therefore three bytes long.
Bytes tok(uint8_t op, Bytes payload = {}) {
    Bytes b{op, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The payload is the sigil byte followed by the variable id, low byte first. A sigil of 0 means
// that none was written. In the cases below, 'V' is followed by its index tokens and a closing
// ')', while 'H' stands alone.
Bytes var(uint8_t op, uint16_t id, uint8_t sigil = 0) {
    return tok(op, {sigil, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
}
Bytes byte(int8_t v) { return tok('B', {static_cast<uint8_t>(v)}); }

// Infix through the writer, with the literal 12345 standing for variable 1002 ("x").
Bytes with_x(const char* infix) {
    Bytes in = kv_expr_bytes(infix), out;
    EXPECT_FALSE(in.empty()) << infix;
    // Walks token by token, a three-byte header plus n payload bytes at a time. The result is
    // appended to a new buffer because a replacement can change the length: a 'W' literal with 2
    // payload bytes takes 5 bytes, the variable token takes 6.
    for (size_t k = 0; k + 3 <= in.size();) {
        size_t n = in[k + 1] | (in[k + 2] << 8);
        int64_t v = 0;
        // Both literal widths are checked, so the marker is found whichever of the two the writer
        // chose for 12345.
        bool literal = in[k] == 'W' || in[k] == 'I';
        if (in[k] == 'W' && n >= 2) v = static_cast<int16_t>(in[k + 3] | (in[k + 4] << 8));
        // The top byte is widened to unsigned before the shift, so it is not shifted into the sign
        // bit of an int. The cast of the whole then restores negative values.
        if (in[k] == 'I' && n >= 4) v = static_cast<int32_t>(in[k + 3] | (in[k + 4] << 8) | (in[k + 5] << 16) | (uint32_t(in[k + 6]) << 24));
        Bytes t = literal && v == 12345 ? var('H', 1002) : Bytes(in.begin() + k, in.begin() + k + 3 + n);
        out.insert(out.end(), t.begin(), t.end());
        k += 3 + n;
    }
    return out;
}

// Everything a run leaves for its callers.
struct After {
    int64_t i;
    double f;
    int rc;
    uint64_t var_id;
    int64_t var_index;
    int sigil, target, index_count;
    std::vector<int64_t> list;
    int top;
    uint32_t error;
    bool operator==(const After& o) const {
        // Two NaN results count as equal although NaN never equals itself. Other values are
        // compared by their bytes, so 0.0 and -0.0 count as different.
        bool same_f = (std::isnan(f) && std::isnan(o.f)) || std::memcmp(&f, &o.f, sizeof f) == 0;
        return i == o.i && same_f && rc == o.rc && var_id == o.var_id && var_index == o.var_index &&
               sigil == o.sigil && target == o.target && index_count == o.index_count && list == o.list &&
               top == o.top && error == o.error;
    }
};
// Lets a failed comparison print both states in full, so the field that differs can be read from
// the test output.
std::ostream& operator<<(std::ostream& os, const After& a) {
    os << "i=" << a.i << " f=" << a.f << " rc=" << a.rc << " id=" << a.var_id << " index=" << a.var_index
       << " sigil=" << a.sigil << " target=" << a.target << " count=" << a.index_count << " top=" << a.top
       << " error=" << a.error << " list=";
    for (int64_t x : a.list) os << x << ",";
    return os;
}

class ExprCompile : public ::testing::Test {
protected:
    // As a member it is constructed before SetUp and destroyed after TearDown, so it covers the
    // whole test.
    RecordingUiScope ui;
    void SetUp() override {
        g_quit.store(0);
        g_vm_last_error = 0;
        err_reset_state();
        // 1 selects the running state. With 0, the loading state, translations step aside, as a
        // later test checks.
        expr_init_op_table(1);
        make_table();
    }
    static void make_table() {
        // The table has 1100 records. Id 1099 thus has a record that is given no shape here, while
        // 1200 lies past the end, and the refusal cases use both.
        ASSERT_EQ(var_table_make(1100), 0);
        shape(1000, VAR_INT, {3, 4}, 7);
        shape(1001, VAR_REAL, {5}, 10);
        shape(1002, VAR_INT, {}, 3);
        shape(1003, VAR_REAL, {}, -6);
        shape(1004, VAR_STR, {2}, 0);
        shape(108, VAR_INT, {}, 0);
        shape(10, VAR_REAL, {}, 0);
    }
    void TearDown() override {
        var_table_free();
        err_reset_state();
        g_quit.store(0);
    }
    // Gives a variable a type, a shape and a different value in each numeric element, so a wrong
    // element offset changes the result. Integers hold value + e and reals (value + e) / 4, and
    // quarters are exact in binary. Variable 1000 from make_table runs from 7 to 18, so its
    // element [2, 1] is 7 + 9 = 16.
    static void shape(int id, VarType type, std::initializer_list<int32_t> dims, int64_t value) {
        ScriptVar* v = g_vars[id];
        v->dim_count = static_cast<uint8_t>(dims.size());
        // The dimensions are cleared first so that a smaller shape keeps nothing of an earlier,
        // larger one.
        std::memset(v->dims, 0, sizeof v->dims);
        int k = 0;
        for (int32_t d : dims) v->dims[k++] = d;
        if (type == VAR_INT) {
            ASSERT_EQ(var_alloc_int(id, value), 0);
        }
        if (type == VAR_REAL) {
            ASSERT_EQ(var_alloc_fp(id, static_cast<double>(value) / 4), 0);
        }
        if (type == VAR_STR) {
            ASSERT_EQ(var_alloc_string(id, "ab", 2), 0);
        }
        if (type == VAR_NONE) v->type = VAR_NONE;
        for (int64_t e = 0; e < v->count; ++e) {
            if (type == VAR_INT) var_set_int(id, static_cast<int32_t>(e), value + e);
            if (type == VAR_REAL) var_set_fp(id, static_cast<int32_t>(e), static_cast<double>(value + e) / 4);
        }
    }
    static void clear_state() {
        // Both ways of running start from the same odd values, so a field that only one of them
        // writes shows up as a difference.
        g_expr_var_id = 77;
        g_expr_var_index = 5;
        g_expr_index_count = 0;
        for (int64_t& x : g_expr_index_list) x = -9;
        g_vm_last_error = 0;
        g_quit.store(0);
    }
    // Copies the evaluator's globals into a value, because the next run overwrites them. Mode 1
    // reads the integer stack, the other mode the real stack.
    static After state(int mode) {
        After a{};
        a.i = g_expr_int_stack[0];
        a.f = g_expr_fp_stack[0];
        // Only the form the mode's callers read is the result.
        if (mode == 1) a.f = 0;
        else a.i = 0;
        a.rc = g_expr_last_rc;
        a.var_id = g_expr_var_id;
        a.var_index = g_expr_var_index;
        a.sigil = g_expr_var_sigil;
        a.target = g_expr_var_target;
        a.index_count = g_expr_index_count;
        // The whole index list is copied, not only the part in use, so stray writes past
        // index_count are also compared.
        a.list.assign(g_expr_index_list, g_expr_index_list + EXPR_INDEX_CAP);
        a.top = g_expr_top;
        a.error = g_vm_last_error;
        return a;
    }
    static After reference(const Bytes& b, int mode) {
        clear_state();
        g_expr_mode = static_cast<uint8_t>(mode);
        expr_run(b.data(), static_cast<uint32_t>(b.size()));
        return state(mode);
    }
    // As the running instruction's records do it: the translation when it runs, the
    // evaluator when it steps aside. `ran` tells which.
    static After translated(const ExprCode* c, const Bytes& b, int mode, bool* ran) {
        clear_state();
        *ran = expr_code_run(c, static_cast<uint8_t>(mode));
        // The state is not cleared again before falling back. Anything the translation wrote
        // before stepping aside stays in place for the evaluator and can show up in the
        // comparison.
        if (!*ran) {
            g_expr_mode = static_cast<uint8_t>(mode);
            expr_run(b.data(), static_cast<uint32_t>(b.size()));
        }
        return state(mode);
    }
};

struct Case {
    const char* name;
    Bytes code;
};

// x is 3 here, and the hand-built cases are in postfix order. In "comparisons" each test has its
// own power of two: 4 + 8 + 16 + 64 + 128 = 220, so a wrong total tells which operator failed.
// "list then plain" reads element 1 * 4 + 2 = 6 of variable 1000, which is 13, and multiplies it
// by 3 to get 39.
std::vector<Case> cases() {
    return {
        {"literal", kv_expr_bytes("-7")},
        {"arithmetic", with_x("(12345 * 31 + 5) % 65521 - 9 / 2")},
        {"real literal", with_x("2.75 * 2 + 12345")},
        {"comparisons", with_x("(12345 > 3) + (12345 < 3) * 2 + (12345 >= 3) * 4 + (12345 <= 3) * 8 + (12345 == 3) * 16 + "
                                   "(12345 != 3) * 32 + (12345 > 2) * 64 + (12345 < 4) * 128 + (12345 >= 4) * 256 + "
                                   "(12345 <= 2) * 512")},
        {"logic and bits", with_x("(12345 && 0) + (12345 || 0) * 2 + (12345 & 6) + (12345 | 8) + (12345 ^ 1)")},
        {"zero divisors", with_x("12345 / 0 + 12345 % 0")},
        {"negation", cat({var('H', 1003), tok('R'), var('H', 1002), tok('R'), tok('-')})},
        {"element", cat({var('V', 1000), byte(2), byte(1), tok(')'), var('H', 1001), tok('+')})},
        {"nested lists", cat({var('V', 1000), var('V', 1000), byte(0), byte(1), tok(')'), byte(3), tok(')')})},
        {"real index", cat({var('V', 1001), tok('F', {0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0x05, 0x40}), tok(')')})},
        {"list then plain", cat({var('V', 1000), byte(1), byte(2), tok(')'), var('H', 1002), tok('*')})},
        {"reference", cat({var('H', 1000, '`'), var('V', 1001, '#'), byte(3), tok(')'), tok('+')})},
        {"target", cat({var('v', 1001), var('H', 1002), tok('+')})},
        {"system variables", cat({var('H', 108), var('H', 10), tok('*'), var('H', 999), tok('+')})},
        {"two results", cat({byte(4), byte(5)})},
        {"separators", cat({tok(','), byte(4), tok(','), byte(2), tok('-')})},
        {"empty", {}},
        // Refused on the evaluator's terms, at the same token.
        {"index outside", cat({var('V', 1000), byte(3), byte(0), tok(')')})},
        {"no such variable", cat({byte(1), var('H', 1099), tok('+'), var('H', 1200)})},
        {"text value", cat({var('H', 1004), byte(1), tok('+')})},
        {"operand missing", cat({byte(1), tok('+')})},
        {"unknown operator", cat({byte(1), tok('?')})},
        {"token cut short", Bytes{'B', 4, 0, 1}},
    };
}

TEST_F(ExprCompile, TranslationsAgreeWithTheEvaluatorInBothModes) {
    // x is variable 1002.
    for (const Case& c : cases()) {
        for (int mode : {1, 2}) {
            // A translation is made for one context, integer or real, so each mode compiles its
            // own.
            ExprCode* code = expr_compile(c.code.data(), static_cast<uint32_t>(c.code.size()), mode == 1);
            bool ran = false;
            After want = reference(c.code, mode);
            After got = translated(code, c.code, mode, &ran);
            EXPECT_EQ(got, want) << c.name << " mode " << mode;
            expr_code_free(code);
        }
    }
}

// The comparison above also holds when a translation steps aside, since the evaluator then gives
// both results. This test closes that gap by demanding that ordinary expressions really run
// translated.
TEST_F(ExprCompile, CommonExpressionsRunTranslated) {
    for (const char* infix : {"(12345 * 31 + 5) % 65521", "12345 > 30000", "12345 + 1", "-12345"}) {
        Bytes b = with_x(infix);
        for (int mode : {1, 2}) {
            ExprCode* code = expr_compile(b.data(), static_cast<uint32_t>(b.size()), mode == 1);
            ASSERT_NE(code, nullptr) << infix;
            bool ran = false;
            translated(code, b, mode, &ran);
            EXPECT_TRUE(ran) << infix << " mode " << mode;
            expr_code_free(code);
        }
    }
}

// The same translation after the variables it names are redefined: new type, new
// shape, a text, no type at all, a new table of records.
TEST_F(ExprCompile, RedefinitionBetweenRunsIsSeen) {
    // This is element [1, 2] of variable 1000 plus x. At first it gives 13 + 3 = 16. With the
    // wider 4 by 5 shape the element is 1 * 5 + 2 = 7, which gives 9 + 3 = 12, while an offset
    // kept from the old row length of 4 would give 11.
    const Bytes b = cat({var('V', 1000), byte(1), byte(2), tok(')'), var('H', 1002), tok('+')});
    struct Change {
        const char* name;
        void (*apply)();
    };
    // The changes add up, each one starting from what the previous one left. Variable 1000 is
    // still a text when 1002 becomes real and when it loses its type, and "back" restores both.
    // Reordering the rows changes what they test.
    const Change changes[] = {
        {"as defined", [] {}},
        {"real", [] { shape(1000, VAR_REAL, {3, 4}, 9); }},
        {"smaller", [] { shape(1000, VAR_INT, {2, 2}, 1); }},
        {"one dimension", [] { shape(1000, VAR_INT, {12}, 1); }},
        {"wider", [] { shape(1000, VAR_INT, {4, 5}, 2); }},
        {"text", [] { shape(1000, VAR_STR, {3, 4}, 0); }},
        {"plain real operand", [] { shape(1002, VAR_REAL, {}, 5); }},
        {"no type", [] { g_vars[1002]->type = VAR_NONE; }},
        {"back", [] {
             shape(1000, VAR_INT, {3, 4}, 7);
             shape(1002, VAR_INT, {}, 3);
         }},
        // A new table of records (the old ones are freed): nothing may be read through
        // the translation's earlier look-ups.
        {"new table", [] {
             ASSERT_EQ(var_table_make(1100), 0);
             shape(1000, VAR_REAL, {3, 4}, 2);
             // The new records give (2 + 6) / 4 - 4 = -2, unlike any value the old table could
             // have supplied for this expression as first defined.
             shape(1002, VAR_INT, {}, -4);
         }},
        {"table without the variables", [] { ASSERT_EQ(var_table_make(1001), 0); }},
    };
    for (int mode : {1, 2}) {
        // The last change leaves a table too small for the expression, so each mode rebuilds the
        // variables before it compiles.
        make_table();
        // Compiled once, outside the loop over the changes. Compiling again for each row would
        // hide look-ups that went stale.
        ExprCode* code = expr_compile(b.data(), static_cast<uint32_t>(b.size()), mode == 1);
        ASSERT_NE(code, nullptr);
        for (const Change& ch : changes) {
            ch.apply();
            bool ran = false;
            After want = reference(b, mode);
            After got = translated(code, b, mode, &ran);
            EXPECT_EQ(got, want) << ch.name << " mode " << mode;
        }
        expr_code_free(code);
    }
}

TEST_F(ExprCompile, StepsAsideWhileLoadingAndInDefinitionMode) {
    const Bytes b = with_x("12345 + 1");
    ExprCode* code = expr_compile(b.data(), static_cast<uint32_t>(b.size()), true);
    ASSERT_NE(code, nullptr);
    expr_init_op_table(0);
    EXPECT_FALSE(expr_code_run(code, 1));
    // The running state is restored before the next check, so that each refusal has a single
    // cause.
    expr_init_op_table(1);
    g_expr_def_mode = 1;
    EXPECT_FALSE(expr_code_run(code, 1));
    // The flag is a global that would outlast this test, and while it is set translations refuse
    // to run.
    g_expr_def_mode = 0;
    EXPECT_FALSE(expr_code_run(code, 2));  // a translation runs in its own context only
    // Mode 3 accepts the translation made for mode 1, so the two share a context and mode 2 does
    // not belong to it.
    EXPECT_TRUE(expr_code_run(code, 3));
    expr_code_free(code);
}

// The shipped path: writer-built games whose assignments, loops and conditions run
// translated, with definitions changing variables between the same statements' runs.
class CompiledGame : public VmTest {
protected:
    void TearDown() override {
        // One test turns translation off. Turning it on again here keeps that from reaching later
        // tests, even if the test ends early on a failed assertion.
        g_expr_translate = 1;
        VmTest::TearDown();
    }
    void run(const std::string& source) {
        build(source);
        ASSERT_EQ(vm_start_system(), 0);
        // No handler is replaced here. The loop ends when g_quit is raised, or after ten passes.
        for (int pass = 0; pass < 10 && !g_quit.load(); ++pass) task_run_tree(g_task_root);
    }
    // Type, shape and every element of the first `n` user variables.
    static std::vector<double> dump(int n) {
        std::vector<double> out;
        for (int id = 1000; id < 1000 + n; ++id) {
            const ScriptVar* v = g_vars[id];
            out.push_back(v->type);
            out.push_back(static_cast<double>(v->count));
            // The unused dimension slots are included too, so a leftover from an earlier shape
            // makes two dumps differ.
            for (int k = 0; k < VAR_DIM_CAP; ++k) out.push_back(v->dims[k]);
            for (int32_t e = 0; e < v->count; ++e)
                out.push_back(v->type == VAR_INT ? static_cast<double>(var_get_int(id, e)) : var_get_fp(id, e));
        }
        return out;
    }
};

TEST_F(CompiledGame, RedefinedVariablesInALoopAsTheEvaluatorRunsThem) {
    // The ids are acc 1000, i 1001, arr 1002, r 1003 and seen 1004. The same statements meet arr
    // as [4] in rounds 1 and 2, as [4, 1] in rounds 3 and 4, and as [4] again in rounds 5 and 6,
    // while r starts again from 0.25 after round 4. A translation that held on to a shape or an
    // address would drift from the evaluator.
    const char* source = R"(
int acc = 0
int i = 0
int arr[4] = 0
real r = 0.5
int seen[6] = 0
script main
*SYSTEM_START
  loop 6
    acc = (acc * 31 + i) % 65521
    i += 1
    arr[i % 4] = acc > 40
    r += i
    seen[i - 1] = arr[1] * 100 + arr[2] * 10 + arr[3] + r
    if i == 2
      define int arr[4, 1] = 5
    endif
    if i == 4
      define real r = 0.25
      define int arr[4] = 1
    endif
  endloop
  end
)";
    g_expr_translate = 0;
    run(source);
    ASSERT_EQ(g_vm_last_error, 0u);
    // The values are copied out now because the teardown that follows ends this run's engine
    // state.
    const std::vector<double> by_evaluator = dump(5);
    // The second run gets a fresh engine, so the two runs differ only in g_expr_translate.
    VmTest::TearDown();
    VmTest::SetUp();
    g_expr_translate = 1;
    run(source);
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(dump(5), by_evaluator);
    // Works out acc without the script, so an error shared by both ways of running is caught as
    // well. It goes 0, 1, 33, 1026, 31810, and then 31810 * 31 + 5 = 986115, which leaves 3300.
    int64_t acc = 0;
    for (int i = 0; i < 6; ++i) acc = (acc * 31 + i) % 65521;
    EXPECT_EQ(var_get_int(1000, 0), acc);
    EXPECT_EQ(var_get_int(1001, 0), 6);
    EXPECT_EQ(g_vars[1002]->count, 4);  // the second define's shape
    EXPECT_DOUBLE_EQ(var_get_fp(1003, 0), 0.25 + 5 + 6);
}

TEST_F(CompiledGame, IndexOutsideItsDimensionStopsAtTheSameStatement) {
    // i is raised before the write, so the rounds store arr[1] = 1 and arr[2] = 2, and the third
    // tries arr[3] in an array whose last index is 2. The refusal must stop the script there: with
    // i still at 3, rounds 4 and 5 did not run.
    run(R"(
int arr[3] = 0
int i = 0
script main
*SYSTEM_START
  loop 5
    i += 1
    arr[i] = i
  endloop
  end
)");
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_INDEX));
    EXPECT_EQ(var_get_int(1001, 0), 3);  // the round that reached arr[3] stopped there
    EXPECT_EQ(var_get_int(1000, 1), 1);
    EXPECT_EQ(var_get_int(1000, 2), 2);
}

}  // namespace
