#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display. JUCE expects the atoms a window manager would have made,
# so they are interned on the root window before the command starts.
# The display number is drawn from 90 up: JUCE connects a program without DISPLAY to :0, so a
# headless test must never find one of these servers there. Xvfb reports the number on -displayfd
# once it accepts connections, and fails when another server holds it: suites running in parallel
# then draw again instead of sharing (and losing) one display. KESMO_XVFB_SCREEN sets another screen
# size (WxHxDepth) for the suites that need a small screen.
set -euo pipefail
work="$(mktemp -d)"
mkfifo "$work/display"
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT
display_number=""
for _ in $(seq 1 20); do
    candidate=$(( 90 + RANDOM % 400 ))
    Xvfb ":${candidate}" -displayfd 3 -screen 0 "${KESMO_XVFB_SCREEN:-2800x1600x24}" -noreset -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    reported=""
    read -r -t 30 reported <"$work/display" || true
    if [ "$reported" = "$candidate" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        display_number="$candidate"
        break
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
done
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
