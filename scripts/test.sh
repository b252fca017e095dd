#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite three times, with warnings as errors: a normal
# build, a Release build with Debian's compiler and linker flags, every hardening feature on (the
# optimizer's and the fortified library's own warnings; its package must pass lintian's hardening
# checks), and one with AddressSanitizer and UndefinedBehaviorSanitizer, so memory faults fail
# the run. Ends with a short fuzzing run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh" test
jobs=$(nproc)
strict=(-DNODETERM_WERROR=ON -DNODETERM_TESTS=ON)

echo "== tests: normal build"
bash "$here/scripts/build.sh" "$here/build" "${strict[@]}" -DNODETERM_BENCH=ON
ctest --test-dir "$here/build" -j "$jobs" --output-on-failure

echo "== tests: Release build with Debian's hardening flags"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
link_flags=$(dpkg-buildflags --get LDFLAGS)
bash "$here/scripts/build.sh" "$here/build-release" "${strict[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DNODETERM_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_flags" -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link_flags"
unset DEB_BUILD_MAINT_OPTIONS
ctest --test-dir "$here/build-release" -j "$jobs" --output-on-failure

echo "== tests: sanitizer build"
bash "$here/scripts/build.sh" "$here/build-asan" "${strict[@]}" -DNODETERM_SANITIZE=ON \
  -DNODETERM_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$here/scripts/lsan.supp" ctest --test-dir "$here/build-asan" -j "$jobs" --output-on-failure

echo "== fuzzing: a short run of each target"
bash "$here/scripts/fuzz.sh" 60
