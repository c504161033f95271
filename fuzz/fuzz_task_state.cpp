// Task state strings come from script variables and so from save data: any bytes must
// be refused with the task left as it was, or rebuild a task that formats back to the
// same string and then runs without touching memory outside its stacks and script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/tree.h"
#include "fuzz/fuzz_tasks.h"
#include "script/task.h"

namespace {

const char* const k_game = R"SRC(
set window 640 480
int n = 3
script main "main.ks"
*SYSTEM_START
  end
*work
  if n > 1
    loop n
      n -= 1
      call *sub 1
    endloop
  endif
  return
script lib "Lib.ks"
*sub
  loop 2
    if %53[1] > 0
      break
    endif
  endloop
  return 1
)SRC";

constexpr int k_budget = 2000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_game_init(k_game);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzz_game_start() == 0) {
        ObjNode* node = tree_create(g_task_root, "t", 1, 0);
        TaskCtx* t = tree_attach_task(node);
        task_use_script(t, 0);
        const int used = task_state_parse(reinterpret_cast<const char*>(data), size, t);
        if (used > 0) {
            // What was taken formats to a string that reads back to itself.
            std::vector<char> first(TASK_STATE_MAX), second(TASK_STATE_MAX);
            const int n = task_state_format(first.data(), t);
            if (n < 0 || size_t(used) > size) std::abort();
            ObjNode* copy_node = tree_create(g_task_root, "u", 0, 0);
            TaskCtx* copy = tree_attach_task(copy_node);
            copy->run_switch_1 = 0;  // kept for the comparison only
            if (task_state_parse(first.data(), size_t(n), copy) != n) std::abort();
            const int m = task_state_format(second.data(), copy);
            if (m != n || std::memcmp(first.data(), second.data(), size_t(n)) != 0) std::abort();
            task_use_script(t, t->script);
            fuzz_game_run(2, k_budget);
        }
    }
    fuzz_game_end();
    return 0;
}
