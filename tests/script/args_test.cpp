// Argument decoding: positions, the 28 check codes with their messages, damaged
// records, and the operator family.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/err.h"
#include "core/quit.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/vars.h"
#include "tests/script/vm_fixture.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Texts that show every argument the decoder passes.
const char* const k_texts = R"SRC(
error 101000 "%s|%s|%I64d|%d|%d"
error 101010 "%s|%s|%I64d|%d"
error 101020 "%s|%s|%I64d"
error 101030 "%s|%s|%I64d"
error 101210 "%s|%s|%I64d|%d"
error 101220 "%s|%s|%I64d"
command 30 show text:str x:num/20 y:num/3 z:raw w:num
)SRC";

// Builds a small script around each test's statements and decodes them in place. Argument ids
// follow the declaration order of command 30: text is 0, x is 1, y is 2, z is 3 and w is 4.
// g_arg_pos maps such an id to the argument's 1-based place in the statement, 0 meaning absent,
// while the value arrays are indexed by that place and not by the id.
class Args : public VmTest {
protected:
    void start(const std::string& body) {
        // The two variables declared here, name and then count, are the ids 1000 and 1001 the
        // tests expect.
        build(std::string(k_texts) + "str name = \"nm\"\nint count = 7\nscript main \"main.ks\"\n*SYSTEM_START\n" +
              body + "  end\n");
        ASSERT_EQ(vm_start_system(), 0);
        // Taken only after vm_start_system succeeds, since the decoder reads the instruction's
        // records and data through this task.
        g_cur_task = task_of(system_node());
    }
    // Decodes the n-th statement after SYSTEM_START (1 = the first).
    int fetch(int n, uint8_t slot = 30) {
        // The task's pc is left alone, so n counts from the same first statement on every call and
        // fetch(1) decodes the instruction at pc itself.
        g_cur_instr = g_cur_task->pc + n - 1;
        return arg_fetch(slot);
    }
};

TEST_F(Args, PositionsKindsAndAbsentIds) {
    // The written order differs from the declared one on purpose: y has id 2 but is written
    // fourth, so g_arg_pos[2] is 4 and its value is found in g_arg_int[4].
    start("  show name, x=5, z=1 + 2, y=1\n  show w+=count\n  show\n");
    ASSERT_EQ(fetch(1), 0);
    EXPECT_EQ(g_arg_count, 4);
    EXPECT_EQ(g_arg_pos[0], 1);
    EXPECT_EQ(g_arg_pos[1], 2);
    EXPECT_EQ(g_arg_pos[3], 3);
    EXPECT_EQ(g_arg_pos[2], 4);
    EXPECT_EQ(g_arg_pos[4], 0);
    EXPECT_STREQ(g_arg_str[1], "nm");
    EXPECT_EQ(g_arg_int[2], 5);
    EXPECT_EQ(g_arg_int[4], 1);
    // A raw argument is not evaluated: the decoder hands out a pointer to its bytes in the task's
    // data, at the record's offset.
    EXPECT_EQ(g_arg_raw[3], g_cur_task->data + g_arg_off[3]);
    EXPECT_EQ(g_arg_var_id[1], 1000);  // the text's last variable operand
    ASSERT_EQ(fetch(2), 0);
    EXPECT_EQ(g_arg_pos[4], 1);
    // Operator 1 is the add of arg_apply_op. The decoder only reports it beside the operand's
    // value 7 and does not apply it.
    EXPECT_EQ(g_arg_op[1], 1);
    EXPECT_EQ(g_arg_int[1], 7);
    EXPECT_EQ(g_arg_var_id[1], 1001);
    EXPECT_EQ(g_arg_var_index[1], 0);
    ASSERT_EQ(fetch(3), 0);  // no arguments: every id absent
    EXPECT_EQ(g_arg_count, 0);
    for (int id = 0; id < 256; ++id) EXPECT_EQ(g_arg_pos[id], 0);
}

TEST_F(Args, FailedCheckStopsBeforeLaterArguments) {
    // Here x passes its check and y=2 breaks the 0 to 1 range of check code 3. Arguments are taken
    // in written order, and y already has its position when its check fails.
    start("  show x=5, y=2, text=\"later\"\n");
    EXPECT_EQ(fetch(1), -1);
    EXPECT_EQ(g_vm_last_error, 101000u);
    EXPECT_EQ(g_arg_pos[1], 1);
    EXPECT_EQ(g_arg_pos[2], 2);
    EXPECT_EQ(g_arg_pos[0], 0);  // not evaluated, not entered
    // Located at the running instruction.
    EXPECT_NE(std::strstr(g_err_message, "show|y|2|0|1"), nullptr);
    EXPECT_STREQ(g_err_file, "main.ks");
    EXPECT_EQ(g_err_line, 13);
    EXPECT_EQ(g_quit.load(), 1);
}

TEST_F(Args, CheckCodes) {
    start("");
    g_cur_task = nullptr;  // plain messages: no task runs
    // Codes 26 and 27 take their upper bound from the project size, one less than it: 639 and 479
    // here.
    g_project_cfg.width = 640;
    g_project_cfg.height = 480;
    struct Case {
        uint8_t code;
        int64_t value;
        uint32_t error;  // 0: accepted
        const char* message;
    };
    // Code 3 sees 4294967297, which is 2^32 + 1, as 1 and accepts it. Code 28 must not cut its
    // value that way: the low half of kMax is -1 when signed, which would give 101220 in place of
    // 101210. Codes 24 and 25 share the top 16777215, but only 24 admits -1.
    const Case cases[] = {
        {0, kMin, 0, ""},
        {1, 0, 0, ""},
        {1, -1, 101010, "show|x|-1|0"},
        {2, 1, 0, ""},
        {2, 0, 101010, "show|x|0|1"},
        {2, kMin, 101010, "show|x|-9223372036854775808|1"},
        {3, 1, 0, ""},
        {3, 2, 101000, "show|x|2|0|1"},
        {3, 4294967297, 0, ""},  // only the low half is compared
        {3, -1, 101000, "show|x|-1|0|1"},
        {6, 0, 101000, "show|x|0|1|3"},
        {11, 18, 0, ""},
        {11, 19, 101000, "show|x|19|0|18"},
        {12, 256, 0, ""},
        {13, 0, 101000, "show|x|0|1|256"},
        {17, 127, 101000, "show|x|127|128|1024"},
        {17, 1024, 0, ""},
        {22, 16, 0, ""},
        {23, 8193, 101000, "show|x|8193|128|8192"},
        {24, -1, 0, ""},
        {24, 16777215, 0, ""},
        {24, 16777216, 101020, "show|x|16777216"},
        {24, -2, 101020, "show|x|-2"},
        {25, 0, 0, ""},
        {25, -1, 101030, "show|x|-1"},
        {25, 16777216, 101030, "show|x|16777216"},
        {26, 639, 0, ""},
        {26, 640, 101000, "show|x|640|0|639"},
        {27, 479, 0, ""},
        {27, 480, 101000, "show|x|480|0|479"},
        {28, 3, 0, ""},
        {28, -1, 101220, "show|x|-1"},
        {28, 4, 101210, "show|x|4|3"},
        {28, kMax, 101210, "show|x|9223372036854775807|3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " value " + std::to_string(c.value));
        // A refused case leaves its error and the quit flag set, so both are cleared before each
        // case or the next accepted one would seem to fail.
        g_vm_last_error = 0;
        err_reset_state();
        g_quit.store(0);
        // The code is passed directly, so the one declared for x does not matter; slot 30 and id 1
        // only supply the names show and x in the messages.
        EXPECT_EQ(arg_check(30, 1, c.code, c.value), c.error ? -1 : 0);
        EXPECT_EQ(g_vm_last_error, c.error);
        if (c.error) {
            EXPECT_STREQ(g_err_message, c.message);
            EXPECT_EQ(g_quit.load(), 1);
        }
    }
}

// Records a damaged file could carry: each refused with its error, nothing read
// outside the data.
TEST_F(Args, DamagedRecordsAreRefused) {
    start("");
    uint8_t data[8] = {'B', 1, 0, 5, 0, 0, 0, 0};
    struct Case {
        const char* what;
        uint8_t argc;
        ArgRec rec;
        uint32_t error;
    };
    // The fields that vary are the argument id, the kind (third), the length (fifth) and the
    // offset (last). With 4 bytes of data, length 8 at offset 4 runs past the end. For the raw
    // argument z the length is not checked, so 1000 passes, but its offset still is.
    const Case cases[] = {
        {"a good record", 1, {1, 0, 1, 0, 4, 0}, 0},
        {"evaluator kind 0", 1, {1, 0, 0, 0, 4, 0}, VM_ERR_ARG_KIND},
        {"evaluator kind 5", 1, {1, 0, 5, 0, 4, 0}, VM_ERR_ARG_KIND},
        {"argument id beyond the command", 1, {5, 0, 1, 0, 4, 0}, VM_ERR_ARG_ID},
        {"argument id 255", 1, {255, 0, 1, 0, 4, 0}, VM_ERR_ARG_ID},
        {"expression past the data", 1, {1, 0, 1, 0, 8, 4}, VM_ERR_ARG_RANGE},
        {"offset past the data", 1, {3, 0, 1, 0, 0, 9}, VM_ERR_ARG_RANGE},
        {"raw record with a jump in its length", 1, {3, 0, 1, 0, 1000, 0}, 0},
        {"100 arguments", 100, {1, 0, 1, 0, 4, 0}, VM_ERR_ARG_COUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each record is repeated argc times, so even the count of 100 is backed by real records
        // and it is the count itself that gets refused.
        std::vector<ArgRec> recs(c.argc, c.rec);
        ArgRec* first = recs.data();
        uint8_t argc = c.argc;
        TaskCtx t{};
        t.arg_counts = &argc;
        t.args = &first;
        t.data = data;
        t.data_size = 4;
        t.instr_count = 1;
        g_cur_task = &t;
        g_cur_instr = 0;
        g_vm_last_error = 0;
        EXPECT_EQ(arg_fetch(30), c.error ? -1 : 0);
        EXPECT_EQ(g_vm_last_error, c.error);
    }
    // The task lived on the stack of the loop body, so the global must not keep pointing at it.
    g_cur_task = nullptr;
}

// The call form reads every text argument as a text, whatever its kind byte says
// (the label record's kind byte holds part of the label index).
TEST_F(Args, CallFormEvaluatesTextsAsTexts) {
    start("");
    uint8_t data[] = {'M', 3, 0, '"', 'a', '"'};
    // Kind 0x12 is none the plain form accepts. The same record goes through both forms below, so
    // only the form called decides the result.
    ArgRec rec{0, 0, 0x12, 0x34, sizeof data, 0};
    ArgRec* first = &rec;
    uint8_t argc = 1;
    TaskCtx t{};
    t.arg_counts = &argc;
    t.args = &first;
    t.data = data;
    t.data_size = sizeof data;
    t.instr_count = 1;
    g_cur_task = &t;
    g_cur_instr = 0;
    EXPECT_EQ(arg_fetch_call(30), 0);
    EXPECT_STREQ(g_arg_str[1], "a");
    EXPECT_EQ(arg_fetch(30), -1);  // the plain form refuses the kind byte
    EXPECT_EQ(g_vm_last_error, VM_ERR_ARG_KIND);
    g_cur_task = nullptr;
}

TEST(ArgOps, ApplyOp) {
    struct Case {
        int op;
        int64_t cur, operand, want;
    };
    // Overflow wraps, as in kMax + 1 giving kMin. Division truncates toward zero, so 7 / -2 is -3;
    // a zero divisor leaves the value as it was, and kMin / -1 yields kMin. Unknown operators also
    // leave the value unchanged.
    const Case cases[] = {
        {0, 5, 9, 9},       {1, 5, 9, 14},     {2, 5, 9, -4},          {3, 5, 9, 45},
        {4, 7, -2, -3},     {4, 7, 0, 7},      {4, kMin, -1, kMin},    {1, kMax, 1, kMin},
        {2, kMin, 1, kMax}, {3, kMax, 2, -2},  {5, 5, 9, 5},           {-1, 5, 9, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arg_apply_op(c.op, c.cur, c.operand), c.want) << c.op << " " << c.cur << " " << c.operand;
}

TEST(ArgOps, ApplyOpClampedAndFloor) {
    struct Case {
        int op;
        int64_t cur, operand, min, max, want;
    };
    // Set is not clamped at all, while multiply and divide are held to both bounds. A division by
    // zero returns the value untouched, 50 even under a minimum of 60. kMin / -1 wraps to kMin
    // first and is then raised to 0, not cut to 100.
    const Case clamped[] = {
        {1, 90, 20, 0, 100, 100},   {2, 10, 20, 0, 100, 0},  {4, 50, 0, 60, 100, 50}, {0, 0, 500, 0, 100, 500},
        {1, -50, 20, 0, 100, -30},  // add has no lower bound
        {2, 500, 20, 0, 100, 480},  // subtract has no upper bound
        {3, 30, 5, 0, 100, 100},    {3, -30, 5, 0, 100, 0},  {4, 500, 2, 0, 100, 100}, {4, kMin, -1, 0, 100, 0},
        {7, 42, 1, 0, 100, 42},
    };
    for (const Case& c : clamped)
        EXPECT_EQ(arg_apply_op_clamped(c.op, c.cur, c.operand, c.min, c.max), c.want) << c.op << " " << c.cur;
    // Only subtract, multiply and divide are raised to the minimum: 5 - 9 is -4 and becomes 1,
    // whereas 5 + -9 stays -4. Division by zero and unknown operators return the value even when
    // it lies below the minimum. This form takes no maximum, so that column is 0.
    const Case floor[] = {
        {0, 5, -9, 1, 0, -9}, {1, 5, -9, 1, 0, -4}, {2, 5, 9, 1, 0, 1},       {3, 5, -2, 1, 0, 1},
        {4, 5, 0, 10, 0, 5},  {4, 50, 2, 1, 0, 25}, {4, kMin, -1, 1, 0, 1},   {9, 5, 9, 100, 0, 5},
    };
    for (const Case& c : floor) EXPECT_EQ(arg_apply_op_floor(c.op, c.cur, c.operand, c.min), c.want) << c.op;
}

}  // namespace
