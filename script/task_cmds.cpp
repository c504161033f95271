#include "script/task_cmds.h"

#include "platform/clock.h"
#include "script/args.h"
#include "script/sched.h"

int32_t cmd_wait() {
    if (arg_fetch(SLOT_WAIT) != 0) return -1;
    if (const int64_t frames = arg_int(0)) {
        g_cur_task->wait_frames = static_cast<int32_t>(static_cast<uint32_t>(frames));
        return -1;
    }
    if (const int64_t ms = arg_int(1)) {
        // The wake time wraps with the 32-bit clock; the scheduler compares by difference.
        g_cur_task->wake_time = plat_time_ms() + static_cast<uint32_t>(ms);
        return -1;
    }
    return 0;  // nothing to wait for: the turn goes on
}
