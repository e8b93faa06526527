#!/usr/bin/env bash
# Bounded fuzz run of every fuzz target under AddressSanitizer and
# UndefinedBehaviorSanitizer: builds the libFuzzer targets with clang in
# build-fuzz/, runs each one for FUZZ_SECONDS (default 60) from the seed
# corpus, the kept crashers and the marker dictionary, prints each target's
# executions, speed, coverage and peak memory, and fails when any target
# found a crash, a leak, a hang (-timeout) or ran out of memory.
#
# usage: scripts/ci_fuzz.sh      (FUZZ_SECONDS=n, FUZZ_BUILD_DIR=dir)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc)
targets=(info parser decode)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_SANITIZE=ON -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_TOOLS=OFF
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/qel_fuzz_}"

export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${FUZZ_UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work=$build/fuzz-run
failed=()
report=()
for t in "${targets[@]}"; do
  corpus=$work/corpus-$t
  artifacts=$work/artifacts-$t
  log=$work/$t.log
  mkdir -p "$corpus" "$artifacts"
  # The library prints its messages to standard output: closed (fd mask 1).
  if ! "$build/fuzz/qel_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -close_fd_mask=1 -dict=fuzz/jpeg.dict -artifact_prefix="$artifacts/" -print_final_stats=1 \
       "$corpus" fuzz/corpus tests/crashers >"$log" 2>&1; then
    echo "---- $t: failure (last lines of $log) ----"
    tail -n 50 "$log"
    failed+=("$t")
  fi
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log")
  report+=("$(printf '%-8s %10s runs %7s exec/s  cov %6s  ft %7s  peak %5s MB  slowest %3s s' \
    "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${rss:-?}" "${slowest:-?}")")
done

printf '%s\n' "${report[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "ci_fuzz.sh: failing targets: ${failed[*]} (inputs in $work/artifacts-*)" >&2
  exit 1
fi
echo "ci_fuzz.sh: ${#targets[@]} targets, ${seconds}s each, no failure"
