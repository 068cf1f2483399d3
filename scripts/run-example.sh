#!/bin/sh
# Builds the program tarsol (not the tests and benchmarks, which scripts/test.sh
# builds), then runs one shipped example end to end on the CPU in a scratch
# directory out/example-<name>/ and says where its files are.
#   scripts/run-example.sh [name]     name of a file examples/<name>.cfg
#                                     (default: waveguide)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
export BUILD_DIR
NAME=${1:-waveguide}
CONFIG="$ROOT/examples/$NAME.cfg"
if [ ! -f "$CONFIG" ]; then
    echo "run-example: no example named '$NAME'; choose one of:" >&2
    for f in "$ROOT"/examples/*.cfg; do echo "  $(basename "$f" .cfg)" >&2; done
    exit 2
fi

BUILD_TARGET=tarsol "$ROOT/scripts/build.sh"

OUT="$ROOT/out/example-$NAME"
rm -rf "$OUT"
mkdir -p "$OUT"
cp "$CONFIG" "$OUT/"
cd "$OUT"
# CPU run; the cross-sections show an x-z plane, so they follow the field along z:
# the middle row (ny = 32), or for the grating a row through its air holes (row 16
# runs along a glass bar). The run is appended to results.csv.
ROW=16
if [ "$NAME" = grating ]; then ROW=20; fi
"$BUILD_DIR/tarsol" -i "$NAME.cfg" -p -x 1 -l "$ROW" -r results.csv
echo
echo "Example '$NAME' done. Its files are in $OUT:"
ls -1 "$OUT" | sed 's/^/  /'
