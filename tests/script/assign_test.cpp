// The assignment and define statements in writer-built scripts run headless, and the
// variable store's edge cases behind them.
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/input.h"
#include "core/quit.h"
#include "core/window.h"
#include "script/expr.h"
#include "script/flow.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vars.h"
#include "tests/script/vm_fixture.h"

namespace {

// Installed at slot 13 by the tests below. Raising g_quit is what ends their pass loops before the
// limit of ten.
int32_t end_run() {
    g_quit.store(1);
    return 1;
}

class Assign : public VmTest {
protected:
    // The base fixture is set up first, then system variables and input are put back to defaults,
    // so values a previous test wrote, such as key counters, do not leak in.
    void SetUp() override {
        VmTest::SetUp();
        sysvar_reset_defaults();
        input_reset();
    }
    void TearDown() override {
        sysvar_reset_defaults();
        input_reset();
        // SystemVariables installs a drop list. It is emptied here so that the next test starts
        // with no names.
        wnd_drop_list_set(nullptr, 0);
        VmTest::TearDown();
    }
    // Builds `source`, starts it and runs passes until the script ends or fails.
    void run(const std::string& source) {
        build(source);
        // The replacements go in after the build and before the start, so the first pass already
        // meets them.
        vm_replace_cmd(51, vm_nop);
        vm_replace_cmd(13, end_run);
        ASSERT_EQ(vm_start_system(), 0);
        // A script that never raises g_quit stops after ten passes, so a broken flow shows up as a
        // failed expectation and not as a hang.
        for (int pass = 0; pass < 10 && !g_quit.load(); ++pass) task_run_tree(g_task_root);
    }
    // The first half of run(). Together with go() it lets a test change variables or the drop list
    // after the script has started but before its first pass.
    void start(const std::string& source) {
        build(source);
        vm_replace_cmd(51, vm_nop);
        vm_replace_cmd(13, end_run);
        ASSERT_EQ(vm_start_system(), 0);
    }
    void go() {
        for (int pass = 0; pass < 10 && !g_quit.load(); ++pass) task_run_tree(g_task_root);
    }
};

TEST_F(Assign, EveryOperatorOnIntegersRealsAndTexts) {
    // User variables take ids from 1000 in the order they are declared: a is 1000, r 1001, s 1002,
    // grid 1003, m 1004, w 1005, names 1006 and rs 1007. The two integer statements with a zero
    // divisor must leave a at 7 and report no error.
    run(R"(
int a = 5
real r = 7.5
str s = "ab"
int grid[3, 4] = 1
real m = 7.5
int w[2] = 4
str names[3] = "n"
real rs[2] = 1.5
script main
*SYSTEM_START
  names[*] = "z" + "y"
  rs[*] = 7 / 2.0
  a += 10
  a *= 3
  a %= 7
  a -= -4
  a /= 0
  a %= 0
  a |= 8
  a ^= 1
  a &= 14
  r /= 0
  r *= 2
  r -= 0.5
  r /= 2
  m %= 2.9
  s += "cd"
  grid[2, 1] = a * 2
  grid[0, 3] -= 5
  w[*] = 9
  end
)");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1000, 0), 14);  // ((5+10)*3)%7 = 3, +4 = 7, |8 = 15, ^1 = 14, &14 = 14
    // Division by zero leaves 7.5, then 7.5 * 2 = 15, 15 - 0.5 = 14.5 and 14.5 / 2 = 7.25.
    EXPECT_DOUBLE_EQ(var_get_fp(1001, 0), 7.25);
    EXPECT_STREQ(var_get_string(1002, 0), "abcd");
    // Elements are stored row by row, so grid[2, 1] of a 3 by 4 array is element 2 * 4 + 1 = 9,
    // and it holds 14 * 2. In the same way grid[0, 3] is element 3, where 1 - 5 = -4.
    EXPECT_EQ(var_get_int(1003, 9), 28);
    EXPECT_EQ(var_get_int(1003, 3), -4);
    EXPECT_EQ(var_get_int(1003, 0), 1);
    EXPECT_DOUBLE_EQ(var_get_fp(1004, 0), 1.0);  // 7 % 2 on the truncated values
    EXPECT_EQ(var_get_int(1005, 0), 9);
    EXPECT_EQ(var_get_int(1005, 1), 9);
    EXPECT_STREQ(var_get_string(1006, 2), "zy");
    // The real operand makes 7 / 2.0 a real division, and [*] stores the 3.5 in both elements.
    EXPECT_DOUBLE_EQ(var_get_fp(1007, 1), 3.5);
}

TEST_F(Assign, RealRemainderByAHalfDoesNothing) {
    run(R"(
real x = 7.5
script main
*SYSTEM_START
  x %= 0.5
  end
)");
    // The remainder works on truncated values, so 0.5 becomes a divisor of 0 and the statement
    // leaves x as it was.
    EXPECT_DOUBLE_EQ(var_get_fp(1000, 0), 7.5);
}

TEST_F(Assign, DefinitionsGiveShapeAndValueAllOrNothing) {
    // big and t are declared, so they are 1000 and 1001, and the run-time definitions of grid and
    // ok take 1002 and 1003. Defining t again reuses its id with a new shape. The limit is
    // inclusive: 2000 * 2000 = 4000000 elements pass, while 2001 * 2000 = 4002000 are refused.
    run(R"(
error 101100 "too many elements: %d"
int big[2] = 3
str t[10] = "x"
script main
*SYSTEM_START
  define int grid[3, 4] = 7
  define real ok[2000, 2000] = 0.5
  define str t[3] = "y"
  define int big[2001, 2000] = 0
  end
)");
    const ScriptVar* grid = g_vars[1002];
    EXPECT_EQ(grid->type, VAR_INT);
    EXPECT_EQ(grid->count, 12);
    EXPECT_EQ(var_get_int(1002, 11), 7);
    EXPECT_EQ(g_vars[1003]->count, 4000000);
    EXPECT_DOUBLE_EQ(var_get_fp(1003, 3999999), 0.5);
    EXPECT_EQ(g_vars[1001]->count, 3);
    EXPECT_STREQ(var_get_string(1001, 2), "y");
    // The refused definition reports its limit and leaves the old variable whole.
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(VAR_ERR_TOO_MANY));
    // The number put into the message is the limit, not the 4002000 elements asked for.
    EXPECT_NE(std::strstr(g_err_message, "4000000"), nullptr) << g_err_message;
    const ScriptVar* big = g_vars[1000];
    EXPECT_EQ(big->dim_count, 1);
    EXPECT_EQ(big->dims[0], 2);
    EXPECT_EQ(big->count, 2);
    EXPECT_EQ(var_get_int(1000, 1), 3);
}

TEST_F(Assign, DefinitionWithoutElementsIsRefused) {
    // One dimension of zero is enough to refuse the whole shape, since 3 * 0 leaves no elements.
    for (const char* dims : {"0", "-2", "3, 0"}) {
        // Each round needs a fresh engine. The first TearDown pairs with the SetUp the test
        // framework already ran, and the last SetUp is paired by the framework's own TearDown.
        TearDown();
        SetUp();
        run(std::string("int v = 4\nscript main\n*SYSTEM_START\n  define int v[") + dims + "] = 1\n  end\n");
        EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(VAR_ERR_NO_ELEMENTS)) << dims;
        EXPECT_EQ(g_vars[1000]->count, 1);
        EXPECT_EQ(var_get_int(1000, 0), 4);
    }
}

TEST_F(Assign, AppendLimitTestsTheEvaluatedText) {
    start(R"(
str s[2] = ""
str ten = "0123456789"
script main
*SYSTEM_START
  s[0] += ten
  s[1] += ten
  end
)");
    // The appended text has 10 characters, although the expression that names it is only "ten".
    // 4090 + 10 = 4100 is too long and leaves the element unchanged, while 4085 + 10 = 4095 is
    // stored whole.
    std::string near(4090, 'a'), fits(4085, 'b');
    // The long texts are stored after the start and before the first pass, so the script's appends
    // find them in place.
    ASSERT_EQ(var_set_string(1000, 0, near.c_str()), 0);
    ASSERT_EQ(var_set_string(1000, 1, fits.c_str()), 0);
    go();
    EXPECT_EQ(std::string(var_get_string(1000, 0)), near);  // 4100 bytes would not fit
    EXPECT_EQ(std::string(var_get_string(1000, 1)), fits + "0123456789");
}

TEST_F(Assign, SystemVariables) {
    // Variables declared with an id live at that number and use up none of the user ids, so got,
    // before and first are 1000, 1001 and 1002.
    start(R"(
error 101150 "read only"
int keyslot[256] id 144
int drops id 15
str dropname[4] id 14
real pi id 10
int version id 108
int got = 0
int before = 0
str first = ""
script main
*SYSTEM_START
  pi = 1.0
  before = drops
  drops = 9
  drops = 1
  first = dropname[0]
  keyslot[3] = 5
  keyslot[4] = -5
  got = version
  version = 1
  end
)");
    const char* names[] = {"a.png", "b.png", "c.png"};
    // Three names are in place before the script runs. It reads a count of 3 into before, then
    // writes 9 and then 1.
    wnd_drop_list_set(names, 3);
    go();
    EXPECT_EQ(var_get_int(1000, 0), 555);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(SYSVAR_ERR_READ_ONLY));
    // The assignment of 1.0 has no effect on the constant.
    EXPECT_DOUBLE_EQ(var_get_fp(10, 0), 3.141592653589793);
    // A script's count never exceeds the real list; a smaller one keeps that many names.
    EXPECT_EQ(var_get_int(1001, 0), 3);
    EXPECT_EQ(g_drop_count, 1);
    EXPECT_STREQ(var_get_string(1002, 0), "a.png");
    // Key 3 is up: only a negative counter is kept.
    EXPECT_EQ(g_sysvalue_table[3], 0);
    EXPECT_EQ(g_sysvalue_table[4], -5);
    // Reading a name past the real list is refused.
    char buf[EXPR_STR_CAP];
    // The script has already left an error code. It is cleared so that the next check sees only
    // what this read reports.
    g_vm_last_error = 0;
    // The count is now 1, so index 1 is the first one outside the list.
    sysvar_read_string(14, buf, 1);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(EXPR_ERR_INDEX));
    EXPECT_STREQ(buf, "");
}

TEST_F(Assign, IndirectVariablesReadAndWriteTheReferencedElement) {
    run(R"(
int ind[1] id 50
real indr[1] id 51
str inds[1] id 52
int kind[1] id 70
int a[4] = 1
real r = 0.5
str s = "q"
int t = 0
script main
*SYSTEM_START
  ind[`a, 2] = 40
  ind[`a, 3] += 2
  indr[`r] = 2.5
  inds[`s] = "text"
  t = ind[`a, 2] + kind[`r]
  end
)");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1000, 2), 40);
    EXPECT_EQ(var_get_int(1000, 3), 3);
    EXPECT_DOUBLE_EQ(var_get_fp(1001, 0), 2.5);
    EXPECT_STREQ(var_get_string(1002, 0), "text");
    // 40 is read back through ind, and the remaining 2 is what kind gives for the real variable r.
    EXPECT_EQ(var_get_int(1003, 0), 42);
}

TEST_F(Assign, IndirectWriteFollowsTheReferencedTypeAndRefusesNonVariables) {
    run(R"(
error 108230 "wrong type"
int ind[1] id 50
real r = 0.5
script main
*SYSTEM_START
  ind[`r] = 4
  ind[5] = 4
  end
)");
    // Reading 50 names the referenced real as the target: it takes the value as a real.
    EXPECT_DOUBLE_EQ(var_get_fp(1000, 0), 4.0);
    // A plain number references no user variable: nothing is written anywhere.
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(SYSVAR_ERR_INDIRECT_TYPE));
}

class Vars : public Assign {};

TEST_F(Vars, ElementsOutsideAreNeverErrors) {
    ASSERT_EQ(var_table_make(1010), 0);
    ScriptVar* v = g_vars[1000];
    // The allocator is given only an id and a fill value, so the shape has to be in the record
    // before the call.
    v->dim_count = 1;
    v->dims[0] = 3;
    ASSERT_EQ(var_alloc_int(1000, 7), 0);
    EXPECT_EQ(var_get_int(1000, -1), 0);
    EXPECT_EQ(var_get_int(1000, 3), 0);
    EXPECT_EQ(var_set_int(1000, 3, 1), -1);
    EXPECT_EQ(var_get_string(1000, 0), nullptr);  // not a string
    EXPECT_EQ(g_vm_last_error, 0u);
    // Setters convert between integer and real elements.
    ASSERT_EQ(var_alloc_fp(1000, 0.0), 0);
    EXPECT_EQ(var_get_int(1000, 0), 0);  // only the current type's array exists
    EXPECT_EQ(var_set_int(1000, 1, 9), 0);
    EXPECT_DOUBLE_EQ(var_get_fp(1000, 1), 9.0);
    ASSERT_EQ(var_alloc_int(1000, 0), 0);
    var_set_fp(1000, 0, 2.9);
    var_set_fp(1000, 1, -2.9);
    // Conversion cuts toward zero: 2.9 becomes 2 and -2.9 becomes -2, where rounding down would
    // give -3.
    EXPECT_EQ(var_get_int(1000, 0), 2);
    EXPECT_EQ(var_get_int(1000, 1), -2);
    // Integer callbacks never trap.
    var_set_int(1000, 2, INT64_MIN);
    g_var_assign_table[4].int_op(1000, 2, -1);
    EXPECT_EQ(var_get_int(1000, 2), INT64_MIN);
    g_var_assign_table[5].int_op(1000, 2, -1);
    EXPECT_EQ(var_get_int(1000, 2), 0);
    g_var_assign_table[0].int_op(1000, 5, 1);  // outside: nothing
}

TEST_F(Vars, ResizeKeepsAndFills) {
    ASSERT_EQ(var_table_make(1010), 0);
    ScriptVar* s = g_vars[1001];
    s->dim_count = 1;
    s->dims[0] = 3;
    ASSERT_EQ(var_alloc_string(1001, "x", 1), 0);
    // Growing from 3 to 5 keeps the old elements but fills the new ones with empty text, not with
    // the "x" of the first allocation.
    ASSERT_EQ(var_resize_1d(1001, 5), 0);
    EXPECT_EQ(s->count, 5);
    EXPECT_STREQ(var_get_string(1001, 2), "x");
    EXPECT_STREQ(var_get_string(1001, 4), "");
    ASSERT_EQ(var_resize_1d(1001, 2), 0);
    EXPECT_EQ(var_get_string(1001, 2), nullptr);
    ScriptVar* n = g_vars[1002];
    n->dim_count = 1;
    n->dims[0] = 5;
    ASSERT_EQ(var_alloc_int(1002, 6), 0);
    ASSERT_EQ(var_resize_1d(1002, 3), 0);
    EXPECT_EQ(var_get_int(1002, 2), 6);
    ASSERT_EQ(var_resize_1d(1002, 4), 0);
    // The same rule for integers: the added element is 0, not the earlier fill value 6.
    EXPECT_EQ(var_get_int(1002, 3), 0);
    // One element over the limit is refused and the array keeps its 4 elements.
    EXPECT_EQ(var_resize_1d(1002, 4000001), -1);
    EXPECT_EQ(n->count, 4);
}

TEST_F(Vars, GroupReinitialisationFollowsTheMasks) {
    start(R"(
int g1 = 1 group 1
int g2 = 2 group 2
int g5 = 5 group 5
int kept = 3 group 2 keep
real r2 = 0.5 group 2
script main
*SYSTEM_START
  g1 = 10
  g2 = 20
  g5 = 50
  kept = 30
  r2 = 9.5
  end
)");
    go();
    // This proves that the script changed the values first. Otherwise the reset below could pass
    // without doing anything.
    ASSERT_EQ(var_get_int(1001, 0), 20);
    // Group n is bit n - 1 of a mask, so the integer mask 2 selects group 2 alone and 15 selects
    // all four groups.
    ASSERT_EQ(var_reinit_kinds(-1, 2, 0, 0), 0);
    EXPECT_EQ(var_get_int(1000, 0), 10);  // group 1 not selected
    EXPECT_EQ(var_get_int(1001, 0), 2);   // group 2 reset
    EXPECT_EQ(var_get_int(1002, 0), 5);   // a group outside 1-4 is always reset
    EXPECT_EQ(var_get_int(1003, 0), 30);  // kept out of group resets
    EXPECT_DOUBLE_EQ(var_get_fp(1004, 0), 9.5);  // the real mask selects nothing
    ASSERT_EQ(var_reinit_kinds(3, 15, 15, 15), 0);  // only key -1 applies
    EXPECT_EQ(var_get_int(1000, 0), 10);
}

TEST_F(Assign, SystemVariablesInsideExpressions) {
    // Built by hand instead of through run(), so slot 51 keeps its own handler here. Inside the
    // loop %48 counts 1, 2, 3, which fills seen[1] to seen[3] with 10, 20, 30 and picks characters
    // 65 to 67.
    build(R"(
int rounds[3] id 48
str chr[256] id 127
int pi_int = 0
real pi id 10
int seen[4] = 0
str letters = ""
script main
*SYSTEM_START
  loop 3
    seen[%48] = %48 * 10
    letters += chr[64 + %48]
  endloop
  seen[0] = %48
  pi_int = pi * 100
  end
)");
    vm_replace_cmd(13, end_run);
    ASSERT_EQ(vm_start_system(), 0);
    for (int pass = 0; pass < 10 && !g_quit.load(); ++pass) task_run_tree(g_task_root);
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1001, 1), 10);
    EXPECT_EQ(var_get_int(1001, 3), 30);
    EXPECT_EQ(var_get_int(1001, 0), 0);  // no loop open
    EXPECT_STREQ(var_get_string(1002, 0), "ABC");
    // 3.14159 * 100 is about 314.16, and storing it in an integer drops the fraction.
    EXPECT_EQ(var_get_int(1000, 0), 314);
}

}  // namespace
