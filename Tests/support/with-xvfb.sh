#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display. JUCE expects the atoms a window manager would have made,
# so they are interned on the root window before the command starts.
set -euo pipefail
display_number=$(( 90 + RANDOM % 400 ))
while [ -e "/tmp/.X11-unix/X${display_number}" ] || [ -e "/tmp/.X${display_number}-lock" ]; do
    display_number=$(( display_number + 1 ))
done
Xvfb ":${display_number}" -screen 0 1600x1000x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=":${display_number}"
for _ in $(seq 1 100); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.1
done
for atom in WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS WM_STATE; do
    xprop -root -f "$atom" 32a -set "$atom" "$atom"
done
"$@"
