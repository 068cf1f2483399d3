#!/bin/sh
# The hardening checks, after scripts/test.sh: the whole test suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzz run of the
# configuration reader and the set-up (FUZZ_SECONDS, default 60), and a small run
# under valgrind memcheck. Stops at the first that fails.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/test-sanitize.sh"
"$ROOT/scripts/fuzz.sh"
"$ROOT/scripts/memcheck.sh"
