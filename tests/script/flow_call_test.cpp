// Goto, call and return with parameters and results, label-exists and the end
// command, run from writer-built games.
#include <cstring>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/tree.h"
#include "tests/script/flow_fixture.h"

namespace {

const char* const k_script = "ksbin\\kst00000.kbn";

TEST_F(FlowTest, CallParametersAndTheirGivenFlags) {
    run_game(
        "script main\n*SYSTEM_START\n"
        "  call *f i1=5, i3=7, r2=2.5, r5=-0.25, s1=\"ab\", s3=\"xyz\"\n"
        "  end\n"
        "*f\n"
        "  return 11, i3=-4, 2.25, s2=\"res\"\n");
    ASSERT_EQ(g_vm_last_error, 0u);
    const CallFrame* in = system_task()->calls[1];
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->arg_int_count, 3);
    EXPECT_EQ(in->arg_real_count, 5);  // bits 0-2 and 14-15 of the operand word together
    EXPECT_EQ(in->arg_str_count, 3);
    EXPECT_EQ(std::vector<int64_t>(in->arg_int + 1, in->arg_int + 4), (std::vector<int64_t>{5, 0, 7}));
    EXPECT_EQ(std::vector<int>(in->arg_int_set, in->arg_int_set + 3), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(std::vector<double>(in->arg_real + 1, in->arg_real + 6),
              (std::vector<double>{0.0, 2.5, 0.0, 0.0, -0.25}));
    EXPECT_EQ(std::vector<int>(in->arg_real_set, in->arg_real_set + 5), (std::vector<int>{0, 1, 0, 0, 1}));
    EXPECT_STREQ(in->arg_str[1], "ab");
    EXPECT_EQ(in->arg_str[2], nullptr);
    EXPECT_STREQ(in->arg_str[3], "xyz");
    EXPECT_EQ(std::vector<int>(in->arg_str_set, in->arg_str_set + 3), (std::vector<int>{1, 0, 1}));

    const CallFrame* out = system_task()->calls[0];
    EXPECT_EQ(out->res_int_count, 3);
    EXPECT_EQ(out->res_real_count, 1);
    EXPECT_EQ(out->res_str_count, 2);
    EXPECT_EQ(std::vector<int64_t>(out->res_int + 1, out->res_int + 4), (std::vector<int64_t>{11, 0, -4}));
    EXPECT_EQ(std::vector<int>(out->res_int_set, out->res_int_set + 3), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(out->res_real[1], 2.25);
    EXPECT_STREQ(out->res_str[2], "res");
    EXPECT_EQ(out->res_str_set[0], 0);
    EXPECT_EQ(system_task()->call_depth, 0);
}

// The callee reads its parameters, their "given" flags and the caller the results
// through the system variables; a recursive function returns from inside its IF.
class FlowScripted : public FlowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlowScripted, ParametersResultsAndRecursion) {
    KvOptions opt;
    opt.return_in_place = GetParam();
    run_game(
        "int a = 0 id 1000\n"
        "int given = 0 id 1001\n"
        "real r = 0 id 1002\n"
        "str s = \"\" id 1003\n"
        "int res = 0 id 1004\n"
        "int fact = 0 id 1005\n"
        "int arg[17] id 53\n"
        "real rarg[17] id 54\n"
        "str sarg[17] id 55\n"
        "int given_arg[17] id 57\n"
        "int result[17] id 60\n"
        "int given_result[17] id 64\n"
        "script main\n*SYSTEM_START\n"
        "  call *f i1=5, i3=7, r2=2.5, s1=\"ab\"\n"
        "  res = result[1] * 10 + given_result[1] + given_result[2] * 2\n"
        "  call *fact 10\n"
        "  fact = result[1]\n"
        "  probe\n"
        "  end\n"
        "*f\n"
        "  a = arg[1] + arg[2] * 100 + arg[3] * 10\n"
        "  given = given_arg[1] * 100 + given_arg[2] * 10 + given_arg[3]\n"
        "  r = rarg[2] + rarg[1]\n"
        "  s = sarg[1] + sarg[2] + \"!\"\n"
        "  return arg[1] + 1\n"
        "*fact\n"
        "  if arg[1] <= 1\n"
        "    return 1\n"
        "  endif\n"
        "  call *fact arg[1] - 1\n"
        "  return result[1] * arg[1]\n",
        opt);
    ASSERT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_vars[1000]->ints[0], 75);
    EXPECT_EQ(g_vars[1001]->ints[0], 101);
    EXPECT_EQ(g_vars[1002]->reals[0], 2.5);
    EXPECT_STREQ(g_vars[1003]->strs[0], "ab!");
    EXPECT_EQ(g_vars[1004]->ints[0], 61);
    EXPECT_EQ(g_vars[1005]->ints[0], 3628800);
    EXPECT_EQ(g_flow_snaps, (std::vector<FlowSnap>{{0, 0, 0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowScripted, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InPlace" : "ThroughLabel"; });

// A second call reuses the frame: parameters it leaves out read 0 / empty again, and
// a string buffer keeps serving shorter and longer texts.
TEST_F(FlowTest, ASecondCallClearsWhatItLeavesOut) {
    run_game(
        "script main\n*SYSTEM_START\n"
        "  call *f 1, 2, 0.5, \"long text\"\n"
        "  call *f i2=9, s1=\"a\"\n"
        "  probe\n"
        "  call *f s1=\"longer than before\"\n"
        "  end\n"
        "*f\n"
        "  probe\n"
        "  return\n");
    ASSERT_EQ(g_vm_last_error, 0u);
    const CallFrame* in = system_task()->calls[1];
    EXPECT_EQ(in->arg_int[1], 0);
    EXPECT_EQ(in->arg_int[2], 9);
    EXPECT_EQ(in->arg_int_set[0], 0);
    EXPECT_EQ(in->arg_real_count, 0);
    EXPECT_STREQ(in->arg_str[1], "longer than before");
    ASSERT_EQ(g_flow_snaps.size(), 4u);
    EXPECT_EQ(g_flow_snaps[0], (FlowSnap{0, 0, 1, 0}));
    EXPECT_EQ(g_flow_snaps[2], (FlowSnap{0, 0, 0, 0}));
}

// Five bits of the operand word reach 31 for each list; the frames hold 16.
TEST_F(FlowTest, OperandCountsAboveSixteenAreClamped) {
    write_game(
        "script main\n*SYSTEM_START\n"
        "  call *f 4, 2.5, \"x\"\n"
        "  end\n"
        "*f\n"
        "  return 11, 1.5, \"y\"\n");
    ASSERT_FALSE(HasFatalFailure());
    patch_instr(k_script, find_instr(k_script, SLOT_CALL), -1, 0xFFFF);
    patch_instr(k_script, find_instr(k_script, SLOT_RETURN), -1, 0xFFFF);
    start_and_run();
    ASSERT_EQ(g_vm_last_error, 0u);
    const CallFrame* in = system_task()->calls[1];
    const CallFrame* out = system_task()->calls[0];
    for (uint8_t n : {in->arg_int_count, in->arg_real_count, in->arg_str_count, out->res_int_count,
                      out->res_real_count, out->res_str_count})
        EXPECT_EQ(n, FLOW_PARAM_MAX);
    EXPECT_EQ(in->arg_int[1], 4);
    EXPECT_EQ(in->arg_real[1], 2.5);
    EXPECT_STREQ(in->arg_str[1], "x");
    EXPECT_EQ(in->arg_int_set[15], 0);
    EXPECT_EQ(out->res_int[1], 11);
    EXPECT_EQ(out->res_real[1], 1.5);
    EXPECT_STREQ(out->res_str[1], "y");
}

TEST(FlowOperand, CountsOfEachListAreClamped) {
    struct Case {
        uint16_t word;
        FlowCounts want;
    };
    const Case cases[] = {
        {0x0000, {0, 0, 0}},
        {3 << 3 | 2 << 9, {3, 0, 2}},
        {1 | 1u << 14, {0, 5, 0}},          // reals: high part 1 (x4) plus low part 1
        {16 << 3 | 4 | 16 << 9, {16, 16, 16}},
        {0xFFFF, {16, 16, 16}},             // 31 of each
        {17 << 3 | 4 | 1u << 14, {16, 16, 0}},
    };
    for (const Case& c : cases) {
        FlowCounts n = flow_operand_counts(static_cast<int16_t>(c.word));
        EXPECT_EQ((std::vector<int>{n.ints, n.reals, n.strs}),
                  (std::vector<int>{c.want.ints, c.want.reals, c.want.strs}))
            << std::hex << c.word;
    }
}

// A return from inside the callee's blocks: each call must leave the caller at the
// block depths it called from. Left as the callee left them, 1,000 calls would open
// 1,000 IF blocks and the 64th would end the run.
class FlowReturnDepth : public FlowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlowReturnDepth, ThousandCallsReturningFromInsideBlocks) {
    KvOptions opt;
    opt.return_in_place = GetParam();
    run_game(
        "script main\n*SYSTEM_START\n"
        "  if 1\n"
        "    loop 1000\n"
        "      call *f\n"
        "    endloop\n"
        "    probe\n"
        "  endif\n"
        "  probe\n"
        "  end\n"
        "*f\n"
        "  if 1\n"
        "    loop\n"
        "      if 1\n"
        "        return\n"
        "      endif\n"
        "    endloop\n"
        "  endif\n"
        "  return\n",
        opt);
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_flow_snaps, (std::vector<FlowSnap>{{1, 0, 0, 0}, {0, 0, 0, 0}}));
}

// Recursion 50 deep, every level returning from inside its IF block after the inner
// call came back.
TEST_P(FlowReturnDepth, RecursionReturningFromInsideAnIf) {
    KvOptions opt;
    opt.return_in_place = GetParam();
    run_game(
        "int depth = 50\n"
        "script main\n*SYSTEM_START\n"
        "  call *rec\n"
        "  probe\n"
        "  end\n"
        "*rec\n"
        "  countdown depth\n"
        "  if depth\n"
        "    call *rec\n"
        "    probe\n"
        "    return\n"
        "  endif\n"
        "  return\n",
        opt);
    EXPECT_EQ(g_vm_last_error, 0u);
    ASSERT_EQ(g_flow_log.size(), 50u);
    EXPECT_EQ(g_flow_log.back(), 0);
    ASSERT_EQ(g_flow_snaps.size(), 50u);
    // Level k (1-49) sees the k IF blocks of levels 1 to k open after its call returns.
    for (int k = 49; k >= 1; --k) EXPECT_EQ(g_flow_snaps[49 - k], (FlowSnap{k, 0, k, 0})) << k;
    EXPECT_EQ(g_flow_snaps.back(), (FlowSnap{0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowReturnDepth, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InPlace" : "ThroughLabel"; });

// A goto inside a subroutine counts label depths from the block depths at which the
// call began: from depth 2 of a call made at IF depth 1 to a label at IF depth 1.
TEST_F(FlowTest, GotoInsideACallCountsFromTheCallsDepths) {
    run_game(
        "script main\n*SYSTEM_START\n"
        "  if 1\n"
        "    call *sub\n"
        "    probe\n"
        "  endif\n"
        "  probe\n"
        "  end\n"
        "script lib \"lib.ks\"\n"
        "*sub\n"
        "  if 1\n"
        "    if 1\n"
        "      goto *inner\n"
        "    endif\n"
        "    note 9\n"
        "*inner\n"
        "    probe\n"
        "  endif\n"
        "  return\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_TRUE(g_flow_log.empty());
    EXPECT_EQ(g_flow_snaps, (std::vector<FlowSnap>{{2, 0, 1, 1}, {1, 0, 0, 0}, {0, 0, 0, 0}}));
}

// Landing inside blocks the task never opened: the closing statements find entries
// (zeroed: a loop entry of count 0 closes at its LOOP END).
TEST_F(FlowTest, GotoIntoBlocksNeverOpened) {
    run_game(
        "str where = \"deep\"\n"
        "script main\n*SYSTEM_START\n"
        "  goto where\n"
        "  if 0\n"
        "    loop 0\n"
        "      if 0\n"
        "        if 0\n"
        "*deep\n"
        "          probe\n"
        "        endif\n"
        "      endif\n"
        "    endloop\n"
        "    note 1\n"
        "  endif\n"
        "  probe\n"
        "  end\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{1}));
    EXPECT_EQ(g_flow_snaps, (std::vector<FlowSnap>{{3, 1, 0, 0}, {0, 0, 0, 0}}));
}

// The game may start inside blocks too: the start label's depths come with entries.
TEST_F(FlowTest, StartLabelInsideBlocks) {
    run_game(
        "script main\n"
        "  note 9\n"
        "  if 0\n"
        "    loop 0\n"
        "*SYSTEM_START\n"
        "      note 1\n"
        "    endloop\n"
        "  endif\n"
        "  probe\n"
        "  end\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{1}));
    EXPECT_EQ(g_flow_snaps, (std::vector<FlowSnap>{{0, 0, 0, 0}}));
}

TEST_F(FlowTest, ComputedGoto) {
    struct Case {
        const char* target;
        uint32_t code;
        std::vector<int64_t> log;
    };
    const Case cases[] = {{"there", 0, {2}}, {"nowhere", FLOW_ERR_NO_LABEL, {}}, {"", FLOW_ERR_NO_LABEL, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TearDown();
        SetUp();
        run_game(std::string("str where = \"") + c.target +
                 "\"\nscript main\n*SYSTEM_START\n  goto where\n  note 1\n  end\n*there\n  note 2\n  end\n");
        EXPECT_EQ(g_vm_last_error, c.code);
        EXPECT_EQ(g_quit.load(), 1);
        EXPECT_EQ(g_flow_log, c.log);
    }
}

TEST_F(FlowTest, ComputedCallToAMissingLabel) {
    run_game("str where = \"gone\"\nscript main\n*SYSTEM_START\n  call (where) 1\n  note 1\n  end\n");
    EXPECT_EQ(g_vm_last_error, uint32_t(FLOW_ERR_NO_LABEL));
    EXPECT_TRUE(g_flow_log.empty());
    EXPECT_EQ(system_task()->call_depth, 0);
}

// A call label resolved at load time to index 0 cannot be told from an unresolved one:
// it is looked up again by its name and reaches the same label.
TEST_F(FlowTest, CallToLabelIndexZeroIsFoundByName) {
    // A name whose hash sorts before every other label of the game takes index 0.
    uint32_t start_top = hash_murmur2("SYSTEM_START", 12) >> 24;
    std::string name;
    for (char c = 'a'; c <= 'z' && name.empty(); ++c)
        for (char d = 'a'; d <= 'z' && name.empty(); ++d) {
            std::string n{c, d};
            if ((hash_murmur2(n.data(), n.size()) >> 24) < start_top) name = n;
        }
    ASSERT_FALSE(name.empty());
    run_game("script main\n*SYSTEM_START\n  call *" + name + "\n  note 2\n  end\n*" + name +
             "\n  note 1\n  return\n");
    EXPECT_EQ(vm_find_label(name.c_str(), int32_t(name.size())), 0);
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{1, 2}));
}

TEST_F(FlowTest, ReturnAtDepthZero) {
    // SYSTEM cannot end itself this way.
    run_game("script main\n*SYSTEM_START\n  return\n");
    EXPECT_EQ(g_vm_last_error, uint32_t(FLOW_ERR_NOT_OPEN));

    // Any other task ends: it leaves the tree, and runs nothing after the return.
    TearDown();
    SetUp();
    write_game("script main\n*SYSTEM_START\n  end\n*work\n  note 1\n  return\n  note 2\n  end\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(vm_start_system(), 0);
    system_task()->run_switch_1 = 0;
    ObjNode* worker = add_task(g_task_root, "worker", 50, "work");
    ++g_pass_count;
    task_run_tree(g_task_root);
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{1}));
    EXPECT_EQ(tree_find(g_task_root, "worker", 0), nullptr);
    (void)worker;  // freed with the pass's ended tasks (LeakSanitizer checks it)
    task_free_retired();
}

TEST_F(FlowTest, LabelExists) {
    struct Case {
        const char* decl;
        const char* statement;
        uint32_t code;
        double want;
    };
    const Case cases[] = {
        {"int found = 7", "labelexists \"SYSTEM_START\", `found, 1", 0, 1},
        {"int found = 7", "labelexists \"missing\", `found, 1", 0, 0},
        {"int found = 7", "labelexists \"SYSTEM_START\", `found", 0, 7},  // no request: untouched
        {"real found = 7.5", "labelexists \"SYSTEM_START\", `found, 1", 0, 1},
        {"str found = \"x\"", "labelexists \"SYSTEM_START\", `found, 1", ERR_VAR_WRONG_TYPE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        TearDown();
        SetUp();
        run_game(std::string(c.decl) + " id 1000\nscript main\n*SYSTEM_START\n  " + c.statement + "\n  end\n");
        EXPECT_EQ(g_vm_last_error, c.code);
        if (c.code) continue;
        const ScriptVar* v = g_vars[1000];
        EXPECT_EQ(v->type == VAR_REAL ? v->reals[0] : double(v->ints[0]), c.want);
    }
}

TEST_F(FlowTest, EndStopsTheRunAndAsksForARelaunch) {
    struct Case {
        const char* statement;
        uint8_t relaunch;
    };
    const Case cases[] = {{"end", 0}, {"end 1", 1}, {"end 0x102", 2}, {"end 0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        TearDown();
        SetUp();
        run_game(std::string("script main\n*SYSTEM_START\n  note 1\n  ") + c.statement + "\n  note 2\n  end\n");
        EXPECT_EQ(g_vm_last_error, 0u);
        EXPECT_EQ(g_quit.load(), 1);
        EXPECT_EQ(g_relaunch, c.relaunch);
        EXPECT_EQ(g_flow_log, (std::vector<int64_t>{1}));
    }
}

TEST(FlowStrings, AssignGrowsOnlyForLongerTexts) {
    char* slot = nullptr;
    ASSERT_EQ(vm_str_assign(&slot, nullptr), 0);  // nothing to empty
    EXPECT_EQ(slot, nullptr);
    ASSERT_EQ(vm_str_assign(&slot, "abcdef"), 0);
    EXPECT_STREQ(slot, "abcdef");
    ASSERT_EQ(vm_str_assign(&slot, "xy"), 0);
    EXPECT_STREQ(slot, "xy");
    ASSERT_EQ(vm_str_assign(&slot, nullptr), 0);
    EXPECT_STREQ(slot, "");
    // The string held is now empty: a longer text must get a buffer that fits it.
    ASSERT_EQ(vm_str_assign(&slot, "a text longer than the first one"), 0);
    EXPECT_STREQ(slot, "a text longer than the first one");
    std::free(slot);
}

}  // namespace
