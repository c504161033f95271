#!/usr/bin/env bash
# Kavrin's two commands:
#   ./build.sh run [GAME_DIR]   install what is missing, build, run the demo (or GAME_DIR)
#   ./build.sh test             install what is missing, build, run every test
#                               (plain, under ASan+UBSan, the threaded modules' tests
#                               under TSan, then a minute of every fuzz target)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(build-essential cmake pkg-config ccache
  libsdl2-dev libx11-dev libxext-dev libxi-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libsnappy-dev libwebp-dev
  libogg-dev libvorbis-dev libtheora-dev libfreetype-dev libfontconfig-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  libgtest-dev libgmock-dev libbenchmark-dev liblua5.4-dev libpixman-1-dev
  clang libclang-rt-14-dev xvfb xauth libxtst6 xfonts-base openbox xfwm4 zenity dbus-daemon libxres-dev)

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_build() {  # dir, extra cmake args...
  local dir=$1; shift
  mkdir -p "$dir"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  fi
  echo "building $dir"
  cmake --build "$dir" -j "$JOBS" >"$dir/build.log" 2>&1 || { grep -E -A5 'error|Error' "$dir/build.log" | head -80; return 1; }
}

configure_build_targets() {  # dir, "targets", extra cmake args...
  local dir=$1 targets=$2; shift 2
  mkdir -p "$dir"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  fi
  echo "building $dir ($targets)"
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$JOBS" --target $targets >"$dir/build.log" 2>&1 ||
    { grep -E -A5 'error|Error' "$dir/build.log" | head -80; return 1; }
}

PASSED=0
run_tests() {  # dir, extra ctest arguments...
  local dir=$1; shift
  local log="$dir/ctest.log"
  # No retries: a test that fails once fails the run.
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
  grep -aE 'tests passed|Total Test time' "$log"
  local n; n=$(LC_ALL=C sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  PASSED=$((PASSED + ${n:-0}))
}

# One fuzz target for FUZZ_SECS from its kept corpus (fuzz/corpus/NAME, read only),
# writing what it finds to a scratch folder beside it; its status goes to NAME.rc.
fuzz_one() {
  local name=$1 seeds=()
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/crashes/$name"
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  local rc=0
  "build-fuzz/fuzz/$name" -max_total_time="$FUZZ_SECS" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$name/" "build-fuzz/corpus/$name" "${seeds[@]}" \
    >"build-fuzz/$name.log" 2>&1 || rc=$?
  echo "$rc" >"build-fuzz/$name.rc"
}

# Every fuzz target for KAVRIN_FUZZ_SECONDS (60 by default on 8 cores or more, less on
# fewer, 20 at least, so the whole run keeps inside CI's time on two cores), JOBS at a time; a crash
# fails the run and leaves its input in build-fuzz/crashes/NAME/.
run_fuzz() {
  command -v clang++ >/dev/null || { echo "clang not present: fuzz runs skipped"; return 0; }
  CC=clang CXX=clang++ configure_build build-fuzz -DKAVRIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  local secs=$((60 * JOBS / 8)); [ "$secs" -gt 60 ] && secs=60; [ "$secs" -lt 20 ] && secs=20
  export FUZZ_SECS=${KAVRIN_FUZZ_SECONDS:-$secs}
  export -f fuzz_one
  local targets=() name failed=0
  for f in build-fuzz/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
  echo "fuzzing ${#targets[@]} targets for ${FUZZ_SECS}s each, $JOBS at a time"
  rm -f build-fuzz/*.rc
  printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'fuzz_one "$1"' _ {}
  for name in "${targets[@]}"; do
    if [ "$(cat "build-fuzz/$name.rc" 2>/dev/null)" = 0 ]; then
      echo "  $name: $(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$name.log" | tail -n 1) runs"
    else
      tail -n 40 "build-fuzz/$name.log"
      echo "fuzz target $name failed (input in build-fuzz/crashes/$name/)"
      failed=1
    fi
  done
  return $failed
}

# Under ThreadSanitizer: every suite with a test that starts a thread or runs the engine in
# another process, as the plain run's census found them (tests/support/thread_census.h).
CENSUS="$ROOT/build/threaded-suites.txt"
run_tsan() {
  [ -s "$CENSUS" ] || { echo "no census of threaded tests in $CENSUS"; return 1; }
  local suites; suites=$(sort -u "$CENSUS" | paste -sd'|')
  echo "ThreadSanitizer: $(sort -u "$CENSUS" | wc -l) suites"
  configure_build build-tsan -DKAVRIN_TSAN=ON -DKAVRIN_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # The demo's picture test draws through the X server's software GL driver, whose own
  # threads ThreadSanitizer reports as racing inside the uninstrumented driver; the demo's
  # headless runs check the same program for races.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp" run_tests build-tsan -R "^($suites)\." \
    -E '^Demo\.ShowsItsPictureInARealWindowUnderXvfb$'
}

stage() {  # name, command...: runs one stage and prints how long it took
  local name=$1; shift
  local t0=$SECONDS
  "$@"
  echo "stage $name: $((SECONDS - t0))s"
}

cmd=${1:-}
case "$cmd" in
  run)
    install_deps
    configure_build build
    game=${2:-}
    if [ -z "$game" ]; then
      if cmake --build build --target demo_game -j "$JOBS" >/dev/null 2>&1; then
        game="$ROOT/build/demo/game"
      else
        game="$ROOT/build/empty-game"
        mkdir -p "$game"
      fi
    fi
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
      echo "no display: running headless"
    fi
    exec ./build/kavrin "$game"
    ;;
  test)
    install_deps
    T0=$SECONDS
    stage plain configure_build build
    rm -f "$CENSUS"
    KAVRIN_THREAD_CENSUS="$CENSUS" stage plain-tests run_tests build
    stage asan configure_build build-asan -DKAVRIN_SANITIZE=ON -DKAVRIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 stage asan-tests run_tests build-asan
    stage tsan run_tsan
    stage fuzz run_fuzz
    echo "whole run: $((SECONDS - T0))s on $JOBS cores"
    echo "all suites: $PASSED passed, 0 failed"
    ;;
  *)
    echo "usage: $0 run [GAME_DIR] | test" >&2
    exit 2
    ;;
esac
