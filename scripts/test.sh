#!/usr/bin/env bash
# Sets up a Debian 12 machine (when needed), builds Kesmo 2 with its tests and runs every suite:
# the headless unit suite, the style check and the window suite (under its own Xvfb), then the
# hosting suite under valgrind's memcheck. With arguments, runs ctest with them instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
"$here/scripts/setup.sh" "$build" -DKESMO_BUILD_TESTS=ON
run() { ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"; }
if [ $# -gt 0 ]; then
    run "$@"
    exit
fi
# The memcheck runs (valgrind, a quarter of an hour of two cores) go after the rest: beside them
# the window suites' timed waits would run late.
run -LE memcheck
run -L memcheck
