#!/usr/bin/env bash
# Runs the processor's window suite on the display of with-xvfb.sh, refusing to run without one:
# with no display JUCE pretends that windows open, which would prove nothing.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "no display: the window suite needs Xvfb"; exit 1; }
exec "$@"
