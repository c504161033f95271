// Tasks and task state strings: the string's letters and its refusals (the task left
// exactly as it was), the task commands as a table of small games, and a game where
// one task stores another's place, ends it, and starts it again from the string.
#include <cstring>
#include <string>
#include <vector>

#include "core/frame_hooks.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vars.h"
#include "tests/script/flow_fixture.h"

namespace {

// Writes the low n hex digits of v as letters a to p, highest digit first. For example 300 is
// 0x12c, so eight letters give "aaaaabcm". n must not exceed 8, or the shift would reach the width
// of v.
std::string letters(uint32_t v, int n) {
    std::string s;
    for (int k = n - 1; k >= 0; --k) s += char('a' + ((v >> (4 * k)) & 15));
    return s;
}
const std::string k_header = "\x01\x02\x03\x04\x05\x06\x07\x08";

class TaskTest : public FlowTest {
protected:
    // Two scripts, "main.ks" (5 letters... "ab.ks") and "lib.ks".
    void two_scripts() {
        // The scripts get indexes 0 and 1 in this order, and the tests use those numbers for
        // script and ret_script. The capital in "Lib.ks" matters to the name comparisons.
        write_game("script main \"ab.ks\"\n*SYSTEM_START\n  end\nscript lib \"Lib.ks\"\n*other\n  end\n");
        // A fatal assertion returns just from the function it is in, so a failure inside
        // write_game has to be checked for here before going on.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(vm_start_system(), 0);
    }
    std::string format(const TaskCtx* ctx) {
        std::vector<char> buf(TASK_STATE_MAX);
        const int n = task_state_format(buf.data(), ctx);
        // ASSERT macros cannot be used in a function that returns a value, so a failed format is
        // recorded and an empty string returned. The text's length comes from n, not from a
        // terminator.
        EXPECT_GE(n, 0);
        return n < 0 ? std::string() : std::string(buf.data(), size_t(n));
    }
    // Everything a state string can change, as bytes, to see that a refusal left it alone.
    static std::string snapshot(const TaskCtx* t) {
        // The raw bytes of the task include its entry pointers, so a replaced entry shows up as
        // well as a changed one. For that reason a snapshot can be compared just with another of
        // the same task.
        std::string s(reinterpret_cast<const char*>(t), sizeof *t);
        for (int i = 0; i < BLOCK_STACK_CAP; ++i) {
            if (t->ifs[i]) s.append(reinterpret_cast<const char*>(t->ifs[i]), sizeof(IfEntry));
            if (t->calls[i]) s.append(reinterpret_cast<const char*>(t->calls[i]), sizeof(CallFrame));
            if (t->loops[i]) s.append(reinterpret_cast<const char*>(t->loops[i]), sizeof(LoopEntry));
            s += '|';
        }
        return s;
    }
};

TEST_F(TaskTest, StateStringLettersAndRoundTrip) {
    two_scripts();
    TaskCtx* t = system_task();
    t->if_depth = t->call_depth = t->loop_depth = 0;
    t->text_mark_1 = 0;
    t->pc = 300;
    t->script = 0;
    const std::string s = format(t);
    // 8 header bytes, three depths of 2 letters, then text mark, pc and name length of 8 letters
    // each, and the 5 letters of the name: 8 + 6 + 24 + 5 = 43.
    EXPECT_EQ(s.size(), 43u);
    EXPECT_EQ(s, k_header + "aaaaaa" + "aaaaaaaa" + "aaaaabcm" + "aaaaaaaf" + "ab.ks");

    // A loop without end, a call frame into the other script and an IF survive the trip.
    ObjNode* node = add_task(g_task_root, "w", 3);
    TaskCtx* w = task_of(node);
    // One entry of each kind is filled with differing numbers, so that swapped fields would be
    // noticed after the trip.
    w->if_depth = 1;
    *w->ifs[0] = IfEntry{2, 17, 40};
    w->call_depth = 1;
    w->calls[0]->if_base = 1;
    w->calls[0]->loop_base = 0;
    w->calls[0]->ret_pc = 9;
    w->calls[0]->ret_script = 1;
    w->calls[0]->ret_line = 77;
    w->loop_depth = 1;
    *w->loops[0] = LoopEntry{1, 5, 12, 3, -1};
    // Negative values travel as their 32-bit pattern: -2 becomes "pppppppo", and the loop's count
    // of -1 becomes "pppppppp".
    w->text_mark_1 = -2;
    w->pc = 1;
    w->script = 1;
    std::string text = format(w);
    // 38 fixed characters, 18 for the IF entry, 20 for the call frame, 34 for the loop and 6 for
    // the name, 116 in total.
    ASSERT_EQ(text.size(), size_t(38 + 18 + 20 + 34 + 6));
    // The replacement is as long as the old name, so the length letters in front of it still hold.
    // The parse must find script 1 regardless of case.
    text.replace(text.size() - 6, 6, "lIB.KS");  // the name in another case
    TaskCtx* fresh = task_of(add_task(g_task_root, "x", 4));
    fresh->calls[0]->ret_line = 55;
    EXPECT_EQ(task_state_parse(text.data(), text.size(), fresh), int(text.size()));
    EXPECT_EQ(fresh->script, 1);
    EXPECT_EQ(fresh->pc, 1);
    EXPECT_EQ(fresh->text_mark_1, -2);
    EXPECT_EQ(fresh->loops[0]->count, -1);
    EXPECT_EQ(fresh->loops[0]->round, 3);
    EXPECT_EQ(fresh->ifs[0]->end, 40);
    EXPECT_EQ(fresh->calls[0]->ret_script, 1);
    EXPECT_EQ(fresh->calls[0]->ret_line, 55) << "a frame keeps its return line";
    EXPECT_EQ(fresh->if_depth, 1);
    EXPECT_EQ(fresh->call_depth, 1);
    EXPECT_EQ(fresh->loop_depth, 1);

    // The longest string fits the buffer the query uses.
    for (int i = 0; i < 63; ++i) {
        if (!w->ifs[i]) w->ifs[i] = static_cast<IfEntry*>(calloc(1, sizeof(IfEntry)));
        if (!w->calls[i]) w->calls[i] = static_cast<CallFrame*>(calloc(1, sizeof(CallFrame)));
        if (!w->loops[i]) w->loops[i] = static_cast<LoopEntry*>(calloc(1, sizeof(LoopEntry)));
    }
    w->if_depth = w->call_depth = w->loop_depth = 63;
    // Each level costs 18 + 20 + 34 = 72 characters, so 63 levels take 4536. With the 38 fixed
    // ones that makes 4574, plus the name.
    EXPECT_EQ(format(w).size(), size_t(4574 + 6));
}

TEST_F(TaskTest, CorruptStateStringsAreRefusedAndLeaveTheTaskAsItWas) {
    two_scripts();
    // IF depth 1, one call frame returning into script 1, one loop (round 5, count 3),
    // pc 6 in "Lib.ks": 116 characters; the return script's letters at 46-49.
    const std::string good = k_header + "ab" + "aa" + letters(9, 8) + letters(1, 8) + "ab" + "ab" + "aa" +
                             letters(2, 8) + "aaaa" + letters(1, 4) + "ab" + "aa" + letters(1, 8) + letters(4, 8) +
                             letters(5, 8) + letters(3, 8) + letters(0, 8) + letters(6, 8) + letters(6, 8) + "Lib.ks";
    ASSERT_EQ(good.size(), 116u);
    struct Case {
        const char* what;
        std::string text;
        uint32_t code;
    };
    // Each case damages one thing in the good string. "ea" is 4 * 16 = 64, one more than the
    // deepest level the longest string uses, and "ia" is 0x80, which would be negative in a signed
    // byte. Return script 2 is past the two loaded, 0 and 1. The length 7 claims one letter more
    // than the name has. An unknown name has its own code, since the text itself is well formed.
    std::vector<Case> cases = {
        {"bad header", "\x01\x02\x03\x04\x05\x06\x07\x09" + good.substr(8), 900000},
        {"shorter than the header", "\x01\x02", 900000},
        {"if depth 64", k_header + "ea" + good.substr(10), 900000},
        {"if depth 0x80", k_header + "ia" + good.substr(10), 900000},
        {"call return script past the list", good.substr(0, 46) + letters(2, 4) + good.substr(50), 900000},
        {"unknown name", good.substr(0, good.size() - 6) + "nosuch", 102130},
        {"name length past the text", good.substr(0, good.size() - 14) + letters(7, 8) + "Lib.ks", 900000},
    };
    // Cut inside every field.
    for (size_t cut : {size_t(9), size_t(20), size_t(30), size_t(50), size_t(70), size_t(90), size_t(106),
                       size_t(114), size_t(good.size() - 1)})
        cases.push_back({"cut", good.substr(0, cut), 900000});
    ObjNode* node = add_task(g_task_root, "w", 3);
    TaskCtx* w = task_of(node);
    // Values other than zero make it visible if a refusal clears the task or writes part of the
    // string into it.
    w->pc = 1;
    w->calls[0]->ret_line = 12;
    const std::string before = snapshot(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_vm_last_error = 0;
        // A refusal returns 0, while success returns the number of characters used. The snapshot
        // must match even for cuts near the end, so nothing may be written to the task before the
        // whole string has been checked.
        EXPECT_EQ(task_state_parse(c.text.data(), c.text.size(), w), 0);
        EXPECT_EQ(g_vm_last_error, c.code);
        EXPECT_EQ(snapshot(w), before);
        err_reset_state();
    }
    // The same task takes the undamaged string afterwards, so the refusals above came from the
    // damage and not from the task or the base text.
    EXPECT_EQ(task_state_parse(good.data(), good.size(), w), int(good.size()));
    EXPECT_EQ(w->pc, 6);
    EXPECT_EQ(w->loops[0]->round, 5);
    // A null text is told apart from a refused one by -1 instead of 0.
    EXPECT_EQ(task_state_parse(nullptr, 0, w), -1);
}

// One small game and what it should leave behind. When code is not 0, just the error is compared,
// and n and s are ignored.
struct CmdCase {
    const char* what;
    const char* body;      // SYSTEM_START's statements; `n` is an int, `s` a string
    uint32_t code;         // error expected
    int64_t n;             // n afterwards
    const char* s;         // s afterwards
};

TEST_F(TaskTest, TaskCommands) {
    // Several bodies set n or s first, to show that a query without an answer overwrites its
    // target with 0 or an empty text instead of leaving it. The scriptinfo numbers start at 1, so
    // number 2 is lib and numbers 0 and 3 are out of range, unlike the indexes from 0 in a task.
    const CmdCase cases[] = {
        {"missing task, label, subtract 5: priority 1",
         "task \"t\", label=\"work\", priority-=5\n  taskquery \"t\", target=`n, priority=1", 0, 1, ""},
        {"missing task, label, set -7", "task \"t\", label=\"work\", priority=-7\n  taskquery \"t\", target=`n, priority=1",
         0, -7, ""},
        {"again with 50: resume mark, priority kept",
         "task \"t\", label=\"work\", priority=4\n  task \"t\", priority=50, again=1\n  taskquery \"t\", target=`n, "
         "priority=1",
         0, 4, ""},
        {"same path twice without a label keeps the place",
         "task \"t\", label=\"work\"\n  task \"t\", switch1=0\n  task \"t\", priority+=2\n  taskquery \"t\", "
         "target=`n, line=1",
         0, 0, ""},
        {"switch 1 from a start without a label",
         "task \"t\", label=\"work\"\n  task \"t\", switch1=0\n  taskquery \"t\", target=`n, switch1=1", 0, 0, ""},
        {"missing task without a label", "task \"t\", priority=3", 101400, 0, ""},
        {"folder path", "task \"t/\", label=\"work\"", 101293, 0, ""},
        {"missing label", "task \"t\", label=\"nowhere\"", 108180, 0, ""},
        {"SYSTEM ends itself", "taskend", 101420, 0, ""},
        {"SYSTEM ended by path", "taskend \"SYSTEM\"", 101420, 0, ""},
        {"ending a missing task", "taskend \"t\"", 101400, 0, ""},
        {"missing task queried into an int", "n = 5\n  taskquery \"t\", target=`n, exists=1", 0, 0, ""},
        {"missing task queried into a string", "s = \"x\"\n  taskquery \"t\", target=`s, state=1", 0, 0, ""},
        {"existence into a string", "task \"t\", label=\"work\"\n  taskquery \"t\", target=`s, exists=1", 101140, 0,
         ""},
        {"script count", "scriptinfo count=1, target=`n", 0, 2, ""},
        {"script value", "scriptinfo value=1, number=2, target=`n", 0, 9, ""},
        {"script value out of range", "n = 4\n  scriptinfo value=1, number=3, target=`n", 0, 0, ""},
        {"script name", "scriptinfo name=1, number=2, target=`s", 0, 0, "lib.ks"},
        {"script name out of range", "s = \"x\"\n  scriptinfo name=1, number=0, target=`s", 0, 0, ""},
        {"character runtime", "n = 4\n  scriptinfo emote=1, target=`n", 0, 1, ""},
        {"a new task's script name", "task \"t\", label=\"work\"\n  taskquery \"t\", target=`s, scriptname=1", 0, 0,
         "lib.ks"},
        {"an ended task is gone",
         "task \"t\", label=\"work\"\n  taskend \"t\"\n  n = 3\n  taskquery \"t\", target=`n, exists=1", 0, 0, ""},
        {"a task never run has line 0", "task \"t\", label=\"work\"\n  n = 3\n  taskquery \"t\", target=`n, line=1", 0,
         0, ""},
        {"outer line at call depth 1", "call *probe_line", 0, 0, ""},
    };
    for (const CmdCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh game. This TearDown closes the SetUp that the framework or the
        // previous round made, and the last SetUp is closed by the framework's own TearDown.
        TearDown();
        SetUp();
        // The script query for the character runtime reports this flag. It is set back to 0 right
        // after the run, before a failed check or a continue can skip it.
        g_emote_present = 1;
        run_game(std::string("int n id 1000\nstr s id 1001\nscript main \"main.ks\"\n*SYSTEM_START\n  ") + c.body +
                 "\n  end\n*probe_line\n  taskquery target=`n, outerline=1\n  return\n"
                 "script lib \"lib.ks\" value 9\n*work\n  note 1\n  end\n");
        g_emote_present = 0;
        EXPECT_EQ(g_vm_last_error, c.code) << g_err_message;
        if (c.code) continue;
        // The call is the fifth line of the text built above, so the expected 10 includes five
        // lines placed in front of it.
        if (std::string(c.what) == "outer line at call depth 1") {
            // The line of the call statement in the source (after the test commands).
            EXPECT_EQ(g_vars[1000]->ints[0], 10);
            continue;
        }
        EXPECT_EQ(g_vars[1000]->ints[0], c.n);
        EXPECT_STREQ(g_vars[1001]->strs[0], c.s);
    }
}

// A starts B; B stores its own state inside a loop and waits; A ends B and starts it
// again from the string; B goes on from where it stood. Passes run through the frame
// pass, which frees the ended task.
TEST_F(TaskTest, ATaskRestartedFromItsStateStringGoesOnWhereItStood) {
    // B waits 5 frames but is ended after 3, so it has stored its state and not yet reached note
    // 2. The restart names the label bwork too, but the stored place wins; otherwise note 1 would
    // appear twice.
    write_game(
        "str st id 1000\nscript main \"main.ks\"\n*SYSTEM_START\n"
        "  task \"B\", label=\"bwork\"\n"
        "  wait 3\n"
        "  taskend \"B\"\n"
        "  note 100\n"
        "  task \"B\", label=\"bwork\", state=st\n"
        "  wait 1000\n"
        "  end\n"
        "*bwork\n"
        "  note 1\n"
        "  loop 2\n"
        "    taskquery target=`st, state=1\n"
        "    wait 5\n"
        "    note 2\n"
        "  endloop\n"
        "  note 3\n"
        "  wait 1000\n"
        "  end\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(vm_start_system(), 0);
    // The 30 passes leave room for the first wait of 3 and two loop rounds of 5, and end well
    // inside the waits of 1000, so B is still in the tree for the checks below.
    for (int pass = 0; pass < 30 && !g_quit.load(); ++pass) {
        ++g_pass_count;
        vm_frame_pass();
    }
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    // 1 comes from the first B and 100 from SYSTEM between the two. The restarted B finishes the
    // stored round and runs the second one, hence two 2s, and then leaves the loop for 3.
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{1, 100, 2, 2, 3}));
    // The stored text begins with the header's first byte, so st really received a state string.
    EXPECT_EQ(g_vars[1000]->strs[0][0], '\x01');
    ObjNode* b = tree_find(g_task_root, "B", 0);
    ASSERT_NE(b, nullptr);
    // The restored loop entry was used up and closed normally, which brings the depth back to 0.
    EXPECT_EQ(task_of(b)->loop_depth, 0);
}

}  // namespace
