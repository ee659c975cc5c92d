#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time. New inputs go to build/fuzz/corpus/<target>, crashes to
# build/fuzz/artifacts/; the seed corpora in fuzz/corpus/<target> are only read.
# Usage: fuzz/run.sh [-j JOBS] [SECONDS | Nruns] [TARGET...]
#   fuzz/run.sh            60 seconds per target
#   fuzz/run.sh 300        300 seconds per target
#   fuzz/run.sh 20000runs  20000 runs per target (at most 10 minutes each)
#   fuzz/run.sh -j 2 30    30 seconds per target, two targets at a time
# JOBS defaults to NK_FUZZ_JOBS, else 1. With more than one job each
# target's output goes to build/fuzz/logs/<target>.log and is shown when it
# fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/fuzz"

jobs=${NK_FUZZ_JOBS:-1}
if [[ ${1:-} == -j ]]; then
  jobs=${2:?usage: $0 [-j JOBS] [SECONDS | Nruns] [TARGET...]}
  shift 2
fi
limit=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$here"/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
if [[ $limit =~ ^([0-9]+)runs$ ]]; then
  budget=(-runs="${BASH_REMATCH[1]}" -max_total_time=600)
elif [[ $limit =~ ^[0-9]+$ ]]; then
  budget=(-max_total_time="$limit")
else
  echo "usage: $0 [-j JOBS] [SECONDS | Nruns] [TARGET...]" >&2
  exit 2
fi
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "$0: JOBS must be a positive number" >&2; exit 2; }

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts" "$build/logs"

# run TARGET: one bounded fuzzing run; fails when the target found something.
run() {
  local target=$1
  mkdir -p "$build/corpus/$target"
  "$build/$target" "${budget[@]}" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "$here/corpus/$target"
}

failed=()
if ((jobs == 1)); then
  for target in "${targets[@]}"; do
    echo "== $target ${budget[*]}"
    if run "$target"; then
      echo "== $target clean"
    else
      failed+=("$target")
      echo "== $target FAILED"
    fi
  done
else
  running=0
  for target in "${targets[@]}"; do
    if ((running >= jobs)); then
      wait -n || true
      running=$((running - 1))
    fi
    echo "== $target ${budget[*]} (log: build/fuzz/logs/$target.log)"
    rm -f "$build/logs/$target.rc"
    (run "$target" >"$build/logs/$target.log" 2>&1; echo $? >"$build/logs/$target.rc") &
    running=$((running + 1))
  done
  wait
  for target in "${targets[@]}"; do
    if [[ $(cat "$build/logs/$target.rc" 2>/dev/null) != 0 ]]; then
      failed+=("$target")
      echo "== $target FAILED:"
      tail -n 40 "$build/logs/$target.log"
    else
      echo "== $target clean: $(grep -m1 '^Done' "$build/logs/$target.log" || true)"
    fi
  done
fi
if ((${#failed[@]} > 0)); then
  echo "!! failed: ${failed[*]}; see $build/artifacts/" >&2
  exit 1
fi
