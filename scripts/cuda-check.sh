#!/bin/sh
# Builds tarsol with nvcc against the real CUDA runtime and cuFFT (into
# build-cuda/), checks that every kernel and kernel wrapper is in the binary,
# and runs one GPU simulation with it. On a machine without a GPU every runtime
# call fails, so the run must end with the device allocation report -- the red
# "Error" line, then one line per buffer with the runtime's code and text --
# and status 255. Skipped when there is no nvcc.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CUDA_BUILD_DIR=${CUDA_BUILD_DIR:-"$ROOT/build-cuda"}

NVCC=$(command -v nvcc || true)
if [ -z "$NVCC" ] && [ -x /usr/local/cuda/bin/nvcc ]; then NVCC=/usr/local/cuda/bin/nvcc; fi
if [ -z "$NVCC" ]; then
    echo "cuda-check: no nvcc found, real CUDA build skipped"
    exit 0
fi

cmake -S "$ROOT" -B "$CUDA_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTARSOL_REAL_CUDA=ON \
    -DCMAKE_CUDA_COMPILER="$NVCC" -DTARSOL_BUILD_TESTS=OFF -DTARSOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$CUDA_BUILD_DIR" -j "$(nproc)" --target tarsol

# A kernel is registered with the runtime only when its object is linked in; the
# host side of each kernel and wrapper must be in the binary.
symbols=$(nm -C "$CUDA_BUILD_DIR/tarsol") || {
    echo "cuda-check: cannot list the symbols of $CUDA_BUILD_DIR/tarsol"
    exit 1
}
missing=""
for name in naiveKernel_3D shMemKernelTE_3D shMemKernelTM_3D naiveKernelWrapper_3D \
    shMemKernelWrapper_3D; do
    printf '%s\n' "$symbols" | grep -q " [TtWw] $name(" || missing="$missing $name"
done
if [ -n "$missing" ]; then
    echo "cuda-check: missing from the real CUDA build:$missing"
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/small.cfg" <<'CFG'
[global]
method = vwpm
scale = um
x = 4
y = 4
z = 2
nx = 8
ny = 8
nz = 2
[/global]
[layer]
type = homog
z = 2
n = 1.5
[/layer]
[wave]
shape = plane
amp = 1
lambda = 1.0
[/wave]
CFG

status=0
(cd "$work" && "$CUDA_BUILD_DIR/tarsol" -q -g -i small.cfg >out.txt 2>&1) || status=$?
if [ "$status" -eq 0 ]; then
    echo "cuda-check: the real CUDA build ran on a device"
    exit 0
fi

fail() {
    echo "cuda-check: $1"
    cat "$work/out.txt"
    exit 1
}
[ "$status" -eq 255 ] || fail "expected status 255, got $status"
esc=$(printf '\033')
tab=$(printf '\t')
first=$(head -n 1 "$work/out.txt")
[ "$first" = "${esc}[31mError${esc}[0m - CPU memory alloc" ] || fail "no device allocation report"
# One line per buffer, in the report's order, each with a code and its text.
expected="EX EY EZ F N KX KY X Y"
got=$(tail -n +2 "$work/out.txt" |
    sed -n "s/^${tab}${tab}Error [0-9][0-9]* on \([A-Z]*\) alloc : ..*\$/\1/p" | tr '\n' ' ')
[ "$got" = "$expected " ] || fail "allocation lines for '$got', expected '$expected'"
[ "$(wc -l <"$work/out.txt")" -eq 10 ] || fail "unexpected lines in the report"
echo "cuda-check: real CUDA build reports the missing device (status 255)"
