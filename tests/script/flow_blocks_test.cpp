// IF chains, leave and re-test, loops with their counts, break and continue, run from
// writer-built games; the refusals of closing statements without open blocks.
#include <string>
#include <vector>

#include "tests/script/flow_fixture.h"

namespace {

// Runs writer-built scripts through if, loop, leave, retest, break and continue, and compares the
// numbers they log. Two tables feed two parameterized suites: a scenario must finish with its
// exact log and all depths back at 0, while a fault must stop with its error code and an empty
// log. Some faults need a closing statement with no open block, so their compiled nop is patched
// before the game starts. The last test writes bad depths straight into the task and runs a single
// pass.
struct Scenario {
    // Becomes part of the test's name, so it must be unique in its table and use only letters,
    // digits and underscores.
    const char* name;
    std::string body;  // statements after *SYSTEM_START; the test appends "probe" and "end"
    std::vector<int64_t> log;
};

// Conditions are script text. Each branch logs its own number, and note 5 follows the endif, so
// the log shows that one branch at most ran. With "0", "1", "1" it is 2, 5: the third condition
// also holds but comes too late. Both spellings, "elseif" and "else if", must share the single
// endif.
std::string if_chain(const char* a, const char* b, const char* c, bool with_else) {
    std::string s = std::string("  if ") + a + "\n    note 1\n  elseif " + b + "\n    note 2\n  else if " + c +
                    "\n    note 3\n";
    if (with_else) s += "  else\n    note 4\n";
    return s + "  endif\n  note 5\n";
}

// "reach done, N" logs the round number and makes done true at N; with 99 it merely counts.
// Statements that must be jumped over log 8 or 9, which no expected log contains.
// ContinueTwoStartsTheOuterRound logs 1, 5, restarts the outer loop for 2, 5, and then closes it,
// since no round is left.
const Scenario k_scenarios[] = {
    {"LoopThreeRunsRoundsOneToThree", "  loop 3\n    reach done, 99\n  endloop\n", {1, 2, 3}},
    {"LoopZeroSkipsTheBody", "  loop 0\n    note 9\n  endloop\n  note 1\n", {1}},
    {"LoopWithoutCountRunsUntilBreak",
     "  loop\n    reach done, 4\n    if done\n      break\n    endif\n  endloop\n", {1, 2, 3, 4}},
    {"NegativeCountRunsOnce", "  loop -5\n    reach done, 99\n  endloop\n", {1}},
    {"ContinueInLastRoundClosesTheLoop",
     "  loop 2\n    reach done, 99\n    continue\n    note 9\n  endloop\n  note 7\n", {1, 2, 7}},
    {"BreakTwoClosesTheOuterLoop",
     "  loop 3\n    note 1\n    loop 3\n      note 2\n      break 2\n    endloop\n    note 9\n  endloop\n  note 4\n",
     {1, 2, 4}},
    {"ContinueTwoStartsTheOuterRound",
     "  loop 2\n    reach done, 99\n    loop 3\n      note 5\n      continue 2\n    endloop\n    note 9\n"
     "  endloop\n",
     {1, 5, 2, 5}},
    {"BreakFromInsideIfBlocksClosesThem",
     "  loop\n    if 1\n      if 1\n        break\n      endif\n    endif\n  endloop\n  note 1\n", {1}},
    {"LeaveOneJumpsToEndIf", "  if 1\n    note 1\n    leave\n    note 9\n  endif\n  note 2\n", {1, 2}},
    {"LeaveTwoClosesBothBlocks",
     "  if 1\n    if 1\n      leave 2\n      note 9\n    endif\n    note 8\n  endif\n  note 1\n", {1}},
    {"LeaveZeroDoesNothing", "  if 1\n    leave 0\n    note 1\n  endif\n", {1}},
    {"LeaveFromALoopInsideTheBlockClosesTheLoop",
     "  if 1\n    loop\n      leave\n    endloop\n    note 9\n  endif\n  note 1\n", {1}},
    {"RetestEvaluatesTheConditionAgain", "  if n\n    countdown n\n    retest\n  endif\n  note 100\n",
     {2, 1, 0, 100}},
    {"IfThenBranch", if_chain("1", "1", "1", true), {1, 5}},
    {"FirstElseIf", if_chain("0", "1", "1", true), {2, 5}},
    {"SecondElseIf", if_chain("0", "0", "1", true), {3, 5}},
    {"ElseBranch", if_chain("0", "0", "0", true), {4, 5}},
    {"NoBranchTaken", if_chain("0", "0", "0", false), {5}},
    {"NestedIfInsideALoop",
     "  loop 2\n    reach done, 2\n    if done\n      note 20\n    else\n      if 1\n        note 10\n      endif\n"
     "    endif\n  endloop\n",
     {1, 10, 2, 20}},
};

class FlowScenario : public FlowTest, public ::testing::WithParamInterface<Scenario> {};

// Every scenario ends at depth 0 of every stack, without an error, through "end".
TEST_P(FlowScenario, RunsToTheExpectedLog) {
    const Scenario& s = GetParam();
    // Bodies share these two variables. With n = 3 the retest scenario logs 2, 1, 0 and leaves
    // once the condition reads 0.
    run_game("int done = 0\nint n = 3\nscript main\n*SYSTEM_START\n" + s.body + "  probe\n  end\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(g_flow_log, s.log);
    // Guards the index below, and also shows that probe ran exactly once.
    ASSERT_EQ(g_flow_snaps.size(), 1u);
    EXPECT_EQ(g_flow_snaps[0], (FlowSnap{0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Blocks, FlowScenario, ::testing::ValuesIn(k_scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

struct Fault {
    const char* name;
    std::string body;
    uint32_t code;
    // -1 keeps the file as compiled; rows that omit the field get this default.
    int patch_nop_to = -1;  // the body's "nop" becomes this slot in the compiled file
};

// The counts come from the variable three, so they are known only when the script runs. In the
// SixtyFourth rows *deeper opens a block and calls itself before closing it, so nesting grows
// until it is refused. A stray loop end has its own code, FLOW_ERR_NO_LOOP.
const Fault k_faults[] = {
    {"LeaveMoreBlocksThanOpen", "  if 1\n    if 1\n      leave three\n    endif\n  endif\n", FLOW_ERR_NOT_OPEN},
    {"RetestMoreBlocksThanOpen", "  if 1\n    retest three\n  endif\n", FLOW_ERR_NOT_OPEN},
    {"BreakMoreLoopsThanOpen", "  loop 2\n    break three\n  endloop\n", FLOW_ERR_NOT_OPEN},
    {"ContinueWithoutALoop", "  continue three\n", FLOW_ERR_NOT_OPEN},
    {"SixtyFourthIfBlock", "  call *deeper\n*deeper\n  if 1\n    call *deeper\n  endif\n  return\n",
     FLOW_ERR_TOO_DEEP},
    {"SixtyFourthLoop", "  call *deeper\n*deeper\n  loop 1\n    call *deeper\n  endloop\n  return\n",
     FLOW_ERR_TOO_DEEP},
    {"EndIfWithoutIf", "  nop\n", FLOW_ERR_NOT_OPEN, SLOT_ENDIF},
    {"ElseWithoutIf", "  nop\n", FLOW_ERR_NOT_OPEN, SLOT_ELSE},
    {"BranchEndWithoutIf", "  nop\n", FLOW_ERR_NOT_OPEN, SLOT_IF_BRANCH_END},
    {"LoopEndWithoutLoop", "  nop\n", FLOW_ERR_NO_LOOP, SLOT_LOOP_END},
};

class FlowFault : public FlowTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FlowFault, IsReportedAndEndsTheRun) {
    const Fault& f = GetParam();
    // Writing and starting are separate steps here, so the compiled file can be patched in
    // between.
    write_game("int three = 3\nscript main\n*SYSTEM_START\n" + f.body + "  note 1\n  end\n");
    // A fatal assertion in a helper returns only from that helper, so the test has to stop itself.
    ASSERT_FALSE(HasFatalFailure());
    if (f.patch_nop_to >= 0) {
        int at = find_instr("ksbin\\kst00000.kbn", 0);
        ASSERT_GE(at, 0);
        patch_instr("ksbin\\kst00000.kbn", at, f.patch_nop_to);
    }
    start_and_run();
    EXPECT_EQ(g_vm_last_error, f.code);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_TRUE(g_flow_log.empty());  // nothing after the refused statement ran
}

INSTANTIATE_TEST_SUITE_P(Blocks, FlowFault, ::testing::ValuesIn(k_faults),
                         [](const auto& info) { return std::string(info.param.name); });

// Depth bytes also arrive from task state strings and saves: one outside 0-63 is
// refused before it can index a stack.
TEST_F(FlowTest, DepthsOutsideTheStacksAreRefused) {
    struct Case {
        // A pointer to member lets one loop damage any of the three depth fields.
        int8_t TaskCtx::*field;
        int8_t value;
    };
    // 64 is the first value above the range, -1 the first below it and -128 the lowest an int8_t
    // holds.
    const Case cases[] = {{&TaskCtx::if_depth, 100},  {&TaskCtx::if_depth, -1},   {&TaskCtx::loop_depth, 64},
                          {&TaskCtx::loop_depth, -128}, {&TaskCtx::call_depth, 70}, {&TaskCtx::call_depth, -3}};
    // There is no call in this script, yet a bad call_depth must be refused as well.
    write_game("script main\n*SYSTEM_START\n  if 1\n  endif\n  loop 1\n  endloop\n  end\n");
    ASSERT_FALSE(HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        // The previous case ended with an error and g_quit set, so each case starts the system
        // afresh from the same written game.
        vm_unload_all();
        g_quit.store(0);
        g_vm_last_error = 0;
        ASSERT_EQ(vm_start_system(), 0);
        TaskCtx* t = system_task();
        // The other depths are zeroed so that the error can come only from the field under test.
        t->if_depth = t->loop_depth = t->call_depth = 0;
        t->*c.field = c.value;
        // The pass is driven by hand because the depth must change after the start but before the
        // first statement runs.
        ++g_pass_count;
        task_run_tree(g_task_root);
        EXPECT_EQ(g_vm_last_error, uint32_t(FLOW_ERR_TOO_DEEP));
        EXPECT_EQ(g_quit.load(), 1);
    }
}

}  // namespace
