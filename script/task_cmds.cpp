#include "script/task_cmds.h"

#include "platform/clock.h"
#include "script/args.h"
#include "script/sched.h"

namespace {
int64_t given_value(int id) { return g_arg_pos[id] ? g_arg_int[g_arg_pos[id]] : 0; }
}  // namespace

int32_t cmd_wait() {
    if (arg_fetch(SLOT_WAIT) != 0) return -1;
    if (const int64_t frames = given_value(0)) {
        g_cur_task->wait_frames = static_cast<int32_t>(static_cast<uint32_t>(frames));
        return -1;
    }
    if (const int64_t ms = given_value(1)) {
        // The wake time wraps with the 32-bit clock; the scheduler compares by difference.
        g_cur_task->wake_time = plat_time_ms() + static_cast<uint32_t>(ms);
        return -1;
    }
    return 0;  // nothing to wait for: the turn goes on
}
