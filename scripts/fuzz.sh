#!/bin/sh
# Builds the libFuzzer targets with clang and fuzzes the configuration reader for a
# bounded time (FUZZ_SECONDS, default 60). Seeds: the shipped examples and the kept
# regression inputs in tests/fuzz/corpus. Fails on any crash, leak or sanitizer report.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${FUZZ_BUILD_DIR:-"$ROOT/build-fuzz"}
SECONDS_TO_RUN=${FUZZ_SECONDS:-60}
"$ROOT/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARSOL_FUZZ=ON -DTARSOL_BUILD_TESTS=OFF -DTARSOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target fuzz_config
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus"
cp "$ROOT"/tests/fuzz/corpus/* "$WORK/corpus/" 2>/dev/null || true
for f in "$ROOT"/examples/*.cfg; do
    [ -e "$f" ] && cp "$f" "$WORK/corpus/"
done
cd "$WORK"
# An input that fails is kept in $BUILD_DIR/artifacts; add it to tests/fuzz/corpus
# once it is fixed.
ARTIFACTS="$BUILD_DIR/artifacts"
mkdir -p "$ARTIFACTS"
"$BUILD_DIR/tests/fuzz/fuzz_config" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$ARTIFACTS/" \
    "$WORK/corpus"
