// Shared set-up of the control-flow tests: a writer-built game run headless until it
// ends, with small test commands that log values and the running task's block depths.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/quit.h"
#include "script/args.h"
#include "script/flow.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vars.h"
#include "tests/script/vm_fixture.h"

struct FlowSnap {
    int if_depth, loop_depth, call_depth;
    uint16_t script;
    bool operator==(const FlowSnap&) const = default;
};

inline std::vector<int64_t> g_flow_log;
inline std::vector<FlowSnap> g_flow_snaps;

// note n: logs n.
inline int32_t flow_h_note() {
    if (arg_fetch(30) != 0) return -1;
    g_flow_log.push_back(g_arg_pos[0] ? g_arg_int[g_arg_pos[0]] : 0);
    return 0;
}
// probe: logs the running task's depths and script.
inline int32_t flow_h_probe() {
    const TaskCtx* t = g_cur_task;
    g_flow_snaps.push_back({t->if_depth, t->loop_depth, t->call_depth, t->script});
    return 0;
}
// reach v, limit: logs the innermost loop's round; v := 1 once the round reaches limit.
inline int32_t flow_h_reach() {
    if (arg_fetch(32) != 0) return -1;
    const TaskCtx* t = g_cur_task;
    int64_t round = t->loops[t->loop_depth - 1]->round;
    g_flow_log.push_back(round);
    uint8_t v = g_arg_pos[0], limit = g_arg_pos[1];
    var_set_int(g_arg_var_id[v], 0, round >= g_arg_int[limit] ? 1 : 0);
    return 0;
}
// countdown v: v -= 1, logs the new value.
inline int32_t flow_h_countdown() {
    if (arg_fetch(33) != 0) return -1;
    int id = g_arg_var_id[g_arg_pos[0]];
    int64_t v = var_get_int(id, 0) - 1;
    var_set_int(id, 0, v);
    g_flow_log.push_back(v);
    return 0;
}

inline const char* const k_flow_commands = R"SRC(
command 30 note n:num
command 31 probe
command 32 reach target:num limit:num
command 33 countdown target:num
)SRC";

class FlowTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        sysvar_reset_defaults();
        vm_register_cmd(30, flow_h_note);
        vm_register_cmd(31, flow_h_probe);
        vm_register_cmd(32, flow_h_reach);
        vm_register_cmd(33, flow_h_countdown);
        g_flow_log.clear();
        g_flow_snaps.clear();
        g_relaunch = 0;
    }
    void TearDown() override {
        g_relaunch = 0;
        sysvar_reset_defaults();
        VmTest::TearDown();
    }

    // Writes the game: the test commands, then `source`.
    void write_game(const std::string& source, const KvOptions& options = {}) {
        build(std::string(k_flow_commands) + source, options);
    }
    // Starts the script system and runs passes until the game ends (or 20 passes).
    void start_and_run() {
        ASSERT_EQ(vm_start_system(), 0);
        for (int pass = 0; pass < 20 && !g_quit.load(); ++pass) {
            ++g_pass_count;
            task_run_tree(g_task_root);
        }
    }
    void run_game(const std::string& source, const KvOptions& options = {}) {
        write_game(source, options);
        if (HasFatalFailure()) return;
        start_and_run();
    }
    TaskCtx* system_task() { return task_of(system_node()); }

    // Index of the n-th instruction with command slot `slot` in compiled script `name`.
    int find_instr(const std::string& name, int slot, int nth = 0) {
        std::vector<uint8_t> code = section_of(bytes(name), 0);
        for (size_t i = 0; i + 3 < code.size(); i += 4)
            if (code[i] == slot && nth-- == 0) return static_cast<int>(i / 4);
        return -1;
    }
    // Rewrites the slot (when >= 0) and the operand word (when given) of instruction
    // `index` in the written file, as a damaged or foreign compiler's file would hold them.
    void patch_instr(const std::string& name, int index, int slot, int32_t operand = -0x10000) {
        std::vector<uint8_t> file = bytes(name);
        uint8_t in[4];
        for (int k = 0; k < 4; ++k) in[k] = file[32 + 4 * index + k];
        kv_scramble(in, 4);
        if (slot >= 0) in[0] = static_cast<uint8_t>(slot);
        if (operand != -0x10000) {
            in[2] = static_cast<uint8_t>(operand);
            in[3] = static_cast<uint8_t>(operand >> 8);
        }
        kv_scramble(in, 4);
        for (int k = 0; k < 4; ++k) file[32 + 4 * index + k] = in[k];
        put(name, file);
        for (KvFile& f : game.files)
            if (f.name == name) f.bytes = file;
    }
};
