#!/usr/bin/env bash
# Sets up a Debian 12 machine (when needed), builds Kesmo 2 with its tests and runs every suite:
# the headless unit suite, the style check and the window suite (under its own Xvfb).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
"$here/scripts/setup.sh" "$build" -DKESMO_BUILD_TESTS=ON
# The memcheck runs (valgrind, a quarter of an hour of two cores) are left out unless asked for:
# beside them the window suites' timed waits run late.
[ $# -gt 0 ] || set -- -LE memcheck
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
