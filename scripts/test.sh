#!/bin/sh
# Installs what is missing, builds everything and runs every test.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
export BUILD_DIR
"$ROOT/scripts/build.sh"
"$ROOT/scripts/cuda-check.sh"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
