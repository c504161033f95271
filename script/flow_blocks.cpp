// IF / ELSE IF / ELSE / END IF with leave and re-test, and LOOP with break and
// continue. Block statements read their records directly: the loader has made sure
// that IF carries at least three, ELSE none or at least two and LOOP at least two, and
// that every jump target names an instruction of the script.
#include "core/err.h"
#include "script/args.h"
#include "script/flow_internal.h"
#include "script/sched.h"

namespace {
const ArgRec* records() { return g_cur_task->args[g_cur_instr]; }

// Argument 0 of leave, re-test, break and continue: the block count, 1 when absent.
int32_t block_count() {
    return arg_has(0) ? static_cast<int32_t>(arg_int(0)) : 1;
}

// The innermost IF block's entry; reports 101300 (with `slot`'s name) when none is open.
IfEntry* innermost_if(TaskCtx* t, uint8_t slot) {
    if (t->if_depth == 0) {
        flow_report_not_open(slot, SLOT_IF);
        return nullptr;
    }
    return flow_if_at(t, t->if_depth - 1);
}

// Leave (re-test = false) or re-test the n-th enclosing IF block.
int32_t if_exit(uint8_t slot, bool retest) {
    if (arg_fetch(slot) != 0) return -1;
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    int32_t n = block_count();
    if (n <= 0) return 0;
    if (n > t->if_depth) {
        flow_report_not_open(slot, SLOT_IF);
        return -1;
    }
    int d = t->if_depth - n + 1;
    IfEntry* e = flow_if_at(t, d - 1);
    if (!e) return -1;
    t->loop_depth = static_cast<int8_t>(e->loop_depth);
    if (retest) {
        // The IF instruction opens the block again and tests its condition anew.
        t->pc = e->head;
        t->if_depth = static_cast<int8_t>(d - 1);
    } else {
        // Its END IF then closes the block.
        t->pc = e->end;
        t->if_depth = static_cast<int8_t>(d);
    }
    return 0;
}

// Break or continue the n-th enclosing loop: both go to its LOOP END; a break first
// spends the loop's rounds so that LOOP END closes it.
int32_t loop_exit(uint8_t slot, bool is_break) {
    if (arg_fetch(slot) != 0) return -1;
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    int32_t n = block_count();
    if (n <= 0) return 0;
    if (n > t->loop_depth) {
        flow_report_not_open(slot, SLOT_LOOP);
        return -1;
    }
    int d = t->loop_depth - n + 1;
    LoopEntry* e = flow_loop_at(t, d - 1);
    if (!e) return -1;
    t->loop_depth = static_cast<int8_t>(d);
    t->pc = e->end;
    t->if_depth = static_cast<int8_t>(e->if_depth);
    if (is_break) {
        e->round = 0;
        e->count = 0;
    }
    return 0;
}
}  // namespace

int32_t cmd_if() {
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    const ArgRec* r = records();
    IfEntry* e = flow_if_at(t, t->if_depth);
    if (!e) return -1;
    e->head = g_cur_instr;
    e->loop_depth = static_cast<uint8_t>(t->loop_depth);
    e->end = static_cast<int32_t>(r[2].length);
    if (t->if_depth + 1 >= BLOCK_STACK_CAP) {
        flow_report_too_deep(SLOT_IF);
        return -1;
    }
    ++t->if_depth;
    if (!flow_if_at(t, t->if_depth)) return -1;
    int64_t cond;
    if (!flow_eval_record(SLOT_IF, r[0], &cond)) return -1;
    if (cond == 0) t->pc = static_cast<int32_t>(r[1].length ? r[1].length : r[2].length);
    return 0;
}

int32_t cmd_else() {
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    IfEntry* e = innermost_if(t, SLOT_ELSE);
    if (!e) return -1;
    if (t->arg_counts[g_cur_instr] == 0) return 0;  // plain ELSE
    const ArgRec* r = records();
    int64_t cond;
    if (!flow_eval_record(SLOT_ELSE, r[0], &cond)) return -1;
    if (cond == 0) t->pc = r[1].length ? static_cast<int32_t>(r[1].length) : e->end;
    return 0;
}

int32_t cmd_if_branch_end() {
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    // Reported under ELSE's name: a branch end stands right before each ELSE.
    IfEntry* e = innermost_if(t, SLOT_ELSE);
    if (!e) return -1;
    t->pc = e->end;
    return 0;
}

int32_t cmd_endif() {
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    IfEntry* e = innermost_if(t, SLOT_ENDIF);
    if (!e) return -1;
    --t->if_depth;
    e->end = 0;
    return 0;
}

int32_t cmd_if_leave() { return if_exit(SLOT_IF_LEAVE, false); }
int32_t cmd_if_retest() { return if_exit(SLOT_IF_RETEST, true); }

int32_t cmd_loop() {
    if (arg_fetch(SLOT_LOOP) != 0) return -1;
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    const ArgRec* r = records();
    LoopEntry* e = flow_loop_at(t, t->loop_depth);
    if (!e) return -1;
    int64_t count;
    if (!flow_eval_record(SLOT_LOOP, r[0], &count)) return -1;
    e->body = g_cur_instr + 1;
    e->if_depth = static_cast<uint8_t>(t->if_depth);
    e->end = static_cast<int32_t>(r[1].length);
    e->round = 1;
    e->count = count;
    if (t->loop_depth + 1 >= BLOCK_STACK_CAP) {
        flow_report_too_deep(SLOT_LOOP);
        return -1;
    }
    ++t->loop_depth;
    if (!flow_loop_at(t, t->loop_depth)) return -1;
    if (count == 0) {
        // Its LOOP END closes the loop without a round.
        e->round = 0;
        t->pc = e->end;
    }
    return 0;
}

int32_t cmd_loop_end() {
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    if (t->loop_depth == 0) {
        vm_report_at(FLOW_ERR_NO_LOOP);
        return -1;
    }
    LoopEntry* e = flow_loop_at(t, t->loop_depth - 1);
    if (!e) return -1;
    // -1 loops until a break; any other negative count runs the body once.
    if (e->count == -1 || e->round < e->count) {
        ++e->round;
        t->pc = e->body;
        t->if_depth = static_cast<int8_t>(e->if_depth);
        return 0;
    }
    --t->loop_depth;
    e->round = 0;
    e->count = 0;
    e->body = 0;
    return 0;
}

int32_t cmd_loop_break() { return loop_exit(SLOT_LOOP_BREAK, true); }
int32_t cmd_loop_continue() { return loop_exit(SLOT_LOOP_CONTINUE, false); }
