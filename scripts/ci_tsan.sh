#!/usr/bin/env bash
# ThreadSanitizer build of the unit tests (build-tsan/), running the tests
# that decode on several threads at once. Tests on one thread cannot show a
# race and take about 17 times longer under TSan (some 5 minutes in all):
# ALL_TESTS=1 runs them too.
#
# usage: scripts/ci_tsan.sh [BUILD_DIR]     (JOBS=N parallel compile jobs)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON -DQEL_BUILD_TOOLS=OFF
cmake --build "$build" --target qel_tests -j"$jobs"
tests=$build/tests/qel_tests
"$tests" --gtest_filter='Threads.*:Alloc.InjectedFailureIsPerThread'
if [ "${ALL_TESTS:-0}" = 1 ]; then
  "$tests" --gtest_brief=1
fi
