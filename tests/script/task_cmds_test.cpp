// The wait command: frames as scheduler visits, milliseconds on the clock, and a wait
// of nothing that does not end the turn.
#include <string>
#include <vector>

#include "core/quit.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/task_cmds.h"
#include "tests/script/vm_fixture.h"
#include "tests/support/fake_clock.h"

namespace {
std::vector<int64_t> g_marks;
int32_t h_mark() {
    if (arg_fetch(30) != 0) return -1;
    g_marks.push_back(arg_int(0));
    return 0;
}

class TaskCmds : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        g_marks.clear();
        vm_register_cmd(30, h_mark);
    }
    // Marks seen in each of `frames` passes, the clock moving 10 ms a pass.
    std::vector<std::vector<int64_t>> run(const std::string& body, int frames) {
        build("command 30 mark n:num\nscript main\n*SYSTEM_START\n" + body);
        EXPECT_EQ(vm_start_system(), 0);
        std::vector<std::vector<int64_t>> out;
        for (int f = 0; f < frames; ++f) {
            g_marks.clear();
            ++g_pass_count;
            task_run_tree(g_task_root);
            out.push_back(g_marks);
            fake_clock_advance(10);
        }
        return out;
    }
};
}  // namespace

TEST_F(TaskCmds, FramesMillisecondsAndNothing) {
    FakeClockScope clock(0xFFFFFFF0u);  // the millisecond wait crosses the clock's wrap
    auto seen = run(
        "  mark 1\n  wait 2\n  mark 2\n  wait 0, 25\n  mark 3\n  wait 0, 0\n  mark 4\n  wait\n  mark 5\n"
        "  wait 1\n  end\n",
        7);
    const std::vector<std::vector<int64_t>> want = {
        {1}, {}, {2}, {}, {}, {3, 4, 5}, {},
    };
    EXPECT_EQ(seen, want);
}
