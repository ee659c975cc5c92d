#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time. New inputs go to build/fuzz/corpus/<target>, crashes to
# build/fuzz/artifacts/; the seed corpora in fuzz/corpus/<target> are only read.
# Usage: fuzz/run.sh [SECONDS | Nruns] [TARGET...]
#   fuzz/run.sh            60 seconds per target
#   fuzz/run.sh 300        300 seconds per target
#   fuzz/run.sh 20000runs  20000 runs per target (at most 10 minutes each)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/fuzz"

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
  echo "usage: $0 [SECONDS | Nruns] [TARGET...]" >&2
  exit 2
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  echo "== $target ${budget[*]}"
  mkdir -p "$build/corpus/$target" "$build/artifacts"
  if ! "$build/$target" "${budget[@]}" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$here/corpus/$target"; then
    echo "!! $target failed; see $build/artifacts/" >&2
    status=1
  fi
done
exit $status
