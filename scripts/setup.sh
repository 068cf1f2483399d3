#!/bin/sh
# Installs the Debian packages that tarsol needs to build and test.
# A no-op (no apt-get call at all) when everything is already present.
set -eu

PACKAGES="cmake g++ make pkg-config libfftw3-dev libgtest-dev libbenchmark-dev clang libclang-rt-14-dev libomp-dev valgrind python3-numpy"

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
