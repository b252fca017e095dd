#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer, so memory faults fail the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=$(nproc)

echo "== tests: normal build"
bash "$here/scripts/build.sh" "$here/build"
ctest --test-dir "$here/build" -j "$jobs" --output-on-failure

echo "== tests: sanitizer build"
bash "$here/scripts/build.sh" "$here/build-asan" -DNODETERM_SANITIZE=ON -DNODETERM_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$here/scripts/lsan.supp" ctest --test-dir "$here/build-asan" -j "$jobs" --output-on-failure

echo "== fuzzing: a short run of each target"
bash "$here/scripts/fuzz.sh" 60
