#!/bin/sh
# Runs a small simulation (tests/memcheck/small.cfg) under valgrind memcheck on the
# GPU and the CPU, with the comparison, the results table and every layer written.
# Fails on any memory error and on any leak but the OpenMP runtime's own
# (tests/memcheck/libgomp.supp). Uses the build of scripts/build.sh (BUILD_DIR,
# default ./build), building it when missing.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
export BUILD_DIR
if [ ! -x "$BUILD_DIR/tarsol" ]; then "$ROOT/scripts/build.sh"; fi
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$ROOT/tests/memcheck/small.cfg" "$WORK/"
cd "$WORK"
# The stand-in device layer runs kernel threads on fibers, each on a stack of its
# own (256 KiB apart at least). --max-stackframe below that distance lets memcheck
# see each switch as a change of stack rather than a huge frame, whose memory it
# would otherwise mark inaccessible. A real frame above 64 KiB would be reported,
# never hidden.
valgrind --tool=memcheck --leak-check=full --error-exitcode=99 --max-stackframe=65536 \
    --suppressions="$ROOT/tests/memcheck/libgomp.supp" \
    "$BUILD_DIR/tarsol" -q -i small.cfg -g -p -c -r results.csv -x 1 -l -1
echo "memcheck: no memory error and no leak"
