#!/usr/bin/env bash
# The stand-alone application opens its main window, has its crash handler installed, and quits cleanly
# when the window is closed.
# Runs under with-xvfb.sh; refuses to run without a display, since JUCE pretends windows open then.
set -euo pipefail
app="$1"
x11close="$2"
[ -n "${DISPLAY:-}" ] || { echo "no display: the window suite needs Xvfb"; exit 1; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"

"$app" >"$home/app.log" 2>&1 &
app_pid=$!

if ! "$x11close" wait "Kesmo 2" 60; then
    echo "FAIL: no window titled 'Kesmo 2' appeared"
    cat "$home/app.log"
    kill -9 "$app_pid" 2>/dev/null || true
    exit 1
fi

# The stand-alone application owns its process: it catches the crash signals with its crash report
# (SigCgt: one bit per signal, signal n at bit n - 1).
caught=$((16#$(awk '/^SigCgt:/ { print $2 }' "/proc/$app_pid/status")))
for signal in ILL ABRT BUS FPE SEGV SYS; do
    if (( (caught >> ($(kill -l "$signal") - 1) & 1) == 0 )); then
        echo "FAIL: the application does not catch SIG$signal: its crash handler is not installed"
        kill -9 "$app_pid" 2>/dev/null || true
        exit 1
    fi
done
"$x11close" close "Kesmo 2"

for _ in $(seq 1 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    echo "FAIL: the application did not quit after its window was closed"
    cat "$home/app.log"
    kill -9 "$app_pid" 2>/dev/null || true
    exit 1
fi
set +e
wait "$app_pid"
status=$?
set -e
cat "$home/app.log"
if [ "$status" -ne 0 ]; then
    echo "FAIL: the application exited with status $status"
    exit 1
fi
echo "PASS: window opened, crash handler installed, and the application quit cleanly"
