#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times:
# a normal optimised build, AddressSanitizer + UndefinedBehaviorSanitizer
# (leaks fail), and ThreadSanitizer for the library suites that start threads;
# last, each fuzz target runs for 30 s.
# Usage (as root on Debian 12): ./test.sh
set -uo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test || exit 1

jobs=$(nproc)
# The compiler cache, where there is one, is shared by checkouts in other places.
export CCACHE_BASEDIR=$PWD

# stage NAME: names the next step and how long the run has taken so far
stages=()
stage() {
  echo "== $1 (at ${SECONDS} s)"
  stages+=("$1 at ${SECONDS} s")
}
stage "dependencies ready"
status=0
total=0
failed=0

# build NAME TARGET CMAKE-ARGS...; configures and builds TARGET in build/NAME
build() {
  local name=$1 target=$2; shift 2
  cmake -S . -B "build/$name" -G Ninja -DNK_WERROR=ON "$@" >/dev/null &&
    cmake --build "build/$name" -j "$jobs" --target "$target"
}

# check NAME CTEST-ARGS...; runs ctest and adds its counts to the totals
check() {
  local name=$1; shift
  local log="build/$name/ctest.log"
  (cd "build/$name" && ctest -j "$jobs" --output-on-failure "$@") | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    total=$((total + BASH_REMATCH[2]))
  fi
  ((rc == 0)) || status=1
}

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM=offscreen
export NK_REQUIRE_PEERS=1

stage "normal build"
if build release all -DCMAKE_BUILD_TYPE=Release; then check release; else status=1; fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
if build asan all -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNK_SANITIZE=address; then
  # The load tests of the robust label hold hundreds of connections against
  # time limits; they run in the optimised build only. Broken connections
  # run here too, where a leak fails the tool's exit.
  check asan -E '^robust\.(ConnectionLimits|Load|SlowClients)Test$'
else
  status=1
fi

stage "ThreadSanitizer build (threaded library suites)"
if build tsan nk_threaded_tests -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNK_SANITIZE=thread \
    -DNK_BUILD_APP=OFF; then
  # Timing-bound threaded tests run several times slower here; one that
  # fails is run once more; it counts as failed only when both runs fail.
  check tsan -L threaded --repeat until-pass:2
else
  status=1
fi

stage "fuzz targets, 30 s each"
mkdir -p build
fuzz_log=build/fuzz-run.log
fuzz/run.sh -j "$jobs" 30 2>&1 | tee "$fuzz_log"
((PIPESTATUS[0] == 0)) || status=1
# Each target counts as one test: "== <target> clean" or "== <target> FAILED".
total=$((total + $(grep -cE '^== [a-z0-9_]+ (clean|FAILED)' "$fuzz_log")))
failed=$((failed + $(grep -cE '^== [a-z0-9_]+ FAILED' "$fuzz_log")))

# One summary over all the runs, in CTest's words; a build that failed
# counts as one failed test so the line never reads 100% after a failure.
if ((status != 0 && failed == 0)); then
  failed=1
  total=$((total + 1))
fi
stage "done"
echo "Steps: ${stages[*]/%/;}"
percent=0
((total > 0)) && percent=$((100 * (total - failed) / total))
echo
echo "${percent}% tests passed, ${failed} tests failed out of ${total}"
exit $status
