// Control-flow statements read their jump targets, label indexes, operand words and
// conditions straight from the compiled script: any bytes in a script or the label
// file must run, or be refused, without touching memory outside the block stacks, the
// call frames or the script's own arrays. The first input byte picks the file to
// replace in a writer-built game (either script or the labels); the rest is its new
// content. The game then runs with the real statements under an instruction budget.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_tasks.h"

namespace {

const char* const k_game = R"SRC(
set window 640 480
set caption "fuzz"
command 1 show text:str x:num/20
int n = 3
int found = 0
str where = "tail"
script main "main.ks"
*SYSTEM_START
  if n > 1
    loop n
      if n == 2
        continue
      elseif n == 5
        leave
      else
        n -= 1
      endif
      loop
        break 2
      endloop
    endloop
    retest
  else
    show "a", x=n
  endif
  call *sub 1, 2.5, "s", i5=7
  labelexists "sub", `found, 1
  goto where
*tail
  call (where + "x")
  end 0
script lib "lib.ks"
*sub
  if %53[1] > 0
    loop
      return 1, 0.5, "r"
    endloop
  endif
  return
)SRC";

constexpr int k_budget = 4000;  // instructions per pass

const char* const k_replaceable[] = {"ksbin\\kst00000.kbn", "ksbin\\kst00001.kbn", "ksbin\\ksl.kbn"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_game_init(k_game);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_fuzz_replaced_name = k_replaceable[data[0] % 3];
    g_fuzz_input.assign(data + 1, data + size);
    if (fuzz_game_start() == 0) fuzz_game_run(3, k_budget);
    fuzz_game_end();
    return 0;
}
