#!/usr/bin/env bash
# Sets up a Debian 12 machine (when needed), builds Kesmo 2 with its tests and runs every suite:
# the headless unit suite, the style check and the window suite (under its own Xvfb).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
"$here/scripts/setup.sh" "$build" -DKESMO_BUILD_TESTS=ON
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
