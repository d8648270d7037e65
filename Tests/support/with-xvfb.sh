#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display. JUCE expects the atoms a window manager would have made,
# so they are interned on the root window before the command starts.
# Xvfb picks a free display number itself (-displayfd) and reports it once it accepts connections:
# test scripts running in parallel never race for the same number.
set -euo pipefail
work="$(mktemp -d)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -noreset -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
display_number=""
read -r -t 30 display_number <"$work/display" || true
[ -n "$display_number" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":${display_number}"
for _ in $(seq 1 100); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.1
done
for atom in WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS WM_STATE; do
    xprop -root -f "$atom" 32a -set "$atom" "$atom"
done
"$@"
