#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one, in parallel, for a
# bounded time from its committed seed corpus and its kept findings
# (fuzz/findings/<target>/, replayed with the seeds). New inputs go to a scratch
# corpus under build/fuzz, so the committed seeds stay as they are; a crash
# leaves its input in build/fuzz/artifacts/ and fails the run.
#   fuzz/run_fuzzers.sh [seconds per target, default 60] [jobs, default nproc]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
jobs="${2:-$(nproc)}"
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORN_BUILD_FUZZERS=ON -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_TOOLS=OFF -DVORN_BUILD_EXAMPLES=OFF \
  -DVORN_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j"$jobs"

mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

pids=()
names=()
for target in "$build"/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name="$(basename "$target")"
  seeds="fuzz/corpus/${name#fuzz_}"
  work="$build/corpus-run/${name#fuzz_}"
  mkdir -p "$work" "$seeds"
  findings=()
  [ -d "fuzz/findings/${name#fuzz_}" ] && findings=("fuzz/findings/${name#fuzz_}")
  "$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" "$seeds" "${findings[@]}" \
    >"$build/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs="$(grep -m1 'stat::number_of_executed_units' "$build/logs/${names[$i]}.log" | awk '{print $2}')"
    echo "${names[$i]}: ${runs:-?} runs, no finding"
  else
    status=1
    echo "${names[$i]}: FINDING (input in $build/artifacts/)"
    tail -n 60 "$build/logs/${names[$i]}.log"
  fi
done
exit "$status"
