#!/usr/bin/env bash
# Kavrin's two commands:
#   ./build.sh run [GAME_DIR]   install what is missing, build, run the demo (or GAME_DIR)
#   ./build.sh test             install what is missing, build, run every test
#                               (plain, then under ASan+UBSan, then short fuzz runs)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(build-essential cmake pkg-config ccache
  libsdl2-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libsnappy-dev libwebp-dev
  libogg-dev libvorbis-dev libtheora-dev libfreetype-dev libfontconfig-dev
  fonts-ipafont-gothic fonts-ipafont-mincho
  libgtest-dev libgmock-dev libbenchmark-dev liblua5.4-dev libpixman-1-dev
  clang libclang-rt-14-dev xvfb xauth)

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

PASSED=0
run_tests() {  # dir
  local log="$1/ctest.log"
  # A test that fails is run once more before the run counts as failed; the log keeps both.
  ctest --test-dir "$1" -j "$JOBS" --output-on-failure --repeat until-pass:2 >"$log" 2>&1 || { cat "$log"; return 1; }
  if grep -qE '\*\*\*(Failed|Timeout|Exception)' "$log"; then
    grep -E '\*\*\*(Failed|Timeout|Exception)' "$log"
    echo "(the tests above passed when run again)"
  fi
  grep -E 'tests passed|Total Test time' "$log"
  local n; n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  PASSED=$((PASSED + ${n:-0}))
}

run_fuzz() {
  command -v clang++ >/dev/null || { echo "clang not present: fuzz runs skipped"; return 0; }
  CC=clang CXX=clang++ configure_build build-fuzz -DKAVRIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  local secs=${KAVRIN_FUZZ_SECONDS:-10}
  for f in build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    local name; name=$(basename "$f")
    local corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
    echo "fuzzing $name for ${secs}s"
    "$f" -max_total_time="$secs" -print_final_stats=0 "$corpus" >"build-fuzz/$name.log" 2>&1 ||
      { tail -n 40 "build-fuzz/$name.log"; echo "fuzz target $name failed"; return 1; }
  done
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
    configure_build build
    run_tests build
    configure_build build-asan -DKAVRIN_SANITIZE=ON -DKAVRIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    run_fuzz
    echo "all suites: $PASSED passed, 0 failed"
    ;;
  *)
    echo "usage: $0 run [GAME_DIR] | test" >&2
    exit 2
    ;;
esac
