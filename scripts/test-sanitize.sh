#!/bin/sh
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# into ./build-asan and runs every test there. Any sanitizer report fails its test.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${ASAN_BUILD_DIR:-"$ROOT/build-asan"}
"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSOL_SANITIZE=ON \
    -DTARSOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
# Leaks count as failures, and a report ends the process with a status that no test
# expects. A request beyond what the allocator can give returns null, as malloc does.
ASAN_OPTIONS=${ASAN_OPTIONS:-"detect_leaks=1:allocator_may_return_null=1:exitcode=86"}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-"print_stacktrace=1:halt_on_error=1:exitcode=87"}
export ASAN_OPTIONS UBSAN_OPTIONS
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
