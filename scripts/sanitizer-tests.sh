#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer in its
# own build folder and runs the unit tests and the regression fixtures (the
# inputs that once crashed the program, run through the sanitized program).
#
#   scripts/sanitizer-tests.sh [BUILD_DIR]     (default: build-sanitize)
#
# JOBS (default: the number of cores) sets the build and test parallelism.
# The Octave tests are left out: they would load sanitized MEX modules into an
# Octave that is not.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-sanitize}
jobs=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTRIMEND_SANITIZE=ON -DTRIMEND_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -L "unit|regression" -j "$jobs" --output-on-failure
