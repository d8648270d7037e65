#!/usr/bin/env bash
# The stand-alone application opens its audio device on a JACK server (dummy backend), writes its log
# and its settings in an isolated home, and quits cleanly when its window is closed.
# Runs under with-xvfb.sh; starts and stops its own JACK server under a name of its own.
set -euo pipefail
app="$1"
x11close="$2"
[ -n "${DISPLAY:-}" ] || { echo "no display: this test needs Xvfb"; exit 1; }
for tool in jackd jack_lsp xmllint; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work="$(mktemp -d)"
export HOME="$work/home"
data="$HOME/Documents/Orvane/Kesmo 2"
mkdir -p "$HOME/.config" "$data"
export JACK_DEFAULT_SERVER="kesmo-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1

jack_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
    if [ -n "$jack_pid" ]; then
        kill "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- application output"; cat "$work/app.log" 2>/dev/null || true
    echo "--- jackd output"; cat "$work/jackd.log" 2>/dev/null || true
    echo "--- Log.txt"; cat "$data/Log.txt" 2>/dev/null || true
    exit 1
}

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 1 100); do
    jack_lsp >/dev/null 2>&1 && break
    sleep 0.1
done
jack_lsp >/dev/null 2>&1 || fail "the JACK server did not start"

# The shell reads its device set-up from its own settings file; the processor its options.
cat >"$HOME/.config/Kesmo 2.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="44100" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
XML
cat >"$data/Settings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="logging" val="1"/>
</PROPERTIES>
XML

"$app" >"$work/app.log" 2>&1 &
app_pid=$!

"$x11close" wait "Kesmo 2" 60 || fail "no window titled 'Kesmo 2' appeared"

# The application's output ports appear and are connected to the server's playback ports.
connected=""
for _ in $(seq 1 100); do
    connected="$(jack_lsp -c | awk '/^[^ \t]/ { port = $0 } /^[ \t]+system:playback/ && port !~ /^system:/ { print port }')"
    [ "$(printf '%s\n' "$connected" | grep -c .)" -ge 2 ] && break
    sleep 0.1
done
[ -n "$connected" ] || fail "the application registered no output port connected to system:playback ($(jack_lsp | tr '\n' ' '))"
echo "JACK ports of the application connected to the playback ports:"
echo "$connected"
# The application registers as a client named after the instrument, with its two output ports.
for port in "Kesmo 2:out_1" "Kesmo 2:out_2"; do
    printf '%s\n' "$connected" | grep -qxF "$port" \
        || fail "no output port '$port' connected to system:playback ($(jack_lsp | tr '\n' ' '))"
done

grep -q "Kesmo 2> Plugin: Setting sample rate to 44100" "$data/Log.txt" || fail "the processor was not prepared at 44100 Hz"
grep -q "Kesmo 2> Plugin: Setting samples per block to 512" "$data/Log.txt" || fail "the processor was not prepared for 512 samples"

"$x11close" close "Kesmo 2" || fail "could not close the window"
for _ in $(seq 1 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the application did not quit after its window was closed"
set +e
wait "$app_pid"
status=$?
set -e
app_pid=""
[ "$status" -eq 0 ] || fail "the application exited with status $status"

# Its log and its options are in the isolated home's data directory.
for line in "Version:  Kesmo 2 v2.7.0" \
            "Kesmo 2> Plugin: Using $data as data directory..." \
            "Kesmo 2> Plugin: Initialization complete..." \
            "Kesmo 2> Plugin: Ready to play..." \
            "Kesmo 2> Plugin: Saving settings..." \
            "Kesmo 2> Plugin: Exiting..."; do
    grep -qF "$line" "$data/Log.txt" || fail "Log.txt lacks '$line'"
done
[ -f "$data/Settings.xml" ] || fail "no Settings.xml"
xmllint --noout "$data/Settings.xml" || fail "Settings.xml is not well-formed"
grep -q 'name="version" val="132864"' "$data/Settings.xml" || fail "Settings.xml lacks its version"
grep -q 'deviceType="JACK"' "$HOME/.config/Kesmo 2.settings" || fail "the shell did not keep its JACK set-up"

echo "PASS: the stand-alone application played on JACK, logged, stored its options and quit cleanly"
