#!/usr/bin/env bash
# The stand-alone application opens its audio device on a JACK server (dummy backend), shows its
# editor, loads a sine zone from its samples library through the zone options menu, plays it from
# the computer keyboard, opens its menus, scales to 200 %, writes its log and its settings in an
# isolated home, and quits cleanly when its window is closed.
# Runs under with-xvfb.sh; starts and stops its own JACK server under a name of its own.
set -euo pipefail
app="$1"
x11close="$2"
[ -n "${DISPLAY:-}" ] || { echo "no display: this test needs Xvfb"; exit 1; }
for tool in jackd jack_lsp jack_rec xmllint xdotool sox; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work="$(mktemp -d)"
export HOME="$work/home"
data="$HOME/Documents/Orvane/Kesmo 2"
mkdir -p "$HOME/.config" "$data/Samples"
# The zone to play: two seconds of a sine, the only file of the samples library.
sox -n -r 44100 -b 16 "$data/Samples/sine.wav" synth 2 sine 440 vol 0.5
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

# The editor in its window: the 1330 x 660 page inside the window's frame.
grep -q "Kesmo 2> Editor: Plugin gui opened..." "$data/Log.txt" || fail "the editor did not open"
wid="$(xdotool search --name '^Kesmo 2$' | head -1)"
[ -n "$wid" ] || fail "no window to drive"
eval "$(xdotool getwindowgeometry --shell "$wid")"
frame_w=$(( WIDTH - 1330 ))
frame_h=$(( HEIGHT - 660 ))
{ [ "$frame_w" -ge 0 ] && [ "$frame_w" -le 20 ] && [ "$frame_h" -ge 0 ] && [ "$frame_h" -le 60 ]; } \
    || fail "the window is ${WIDTH} x ${HEIGHT}, not the editor's 1330 x 660 in a frame"
editor_x=$(( X + frame_w / 2 ))
editor_y=$(( Y + frame_h - frame_w / 2 ))
click_at() { xdotool mousemove $(( editor_x + $1 )) $(( editor_y + $2 )) click 1; sleep 1; }
count_windows() { xwininfo -root -children | grep -c '^ *0x'; }

# The zone options menu (the zone selector's open button): Samples Library, its only file.
click_at 404 164
xdotool key --delay 150 Down Right Return
for _ in $(seq 1 50); do
    grep -q "Plugin: Loading sample .*sine.wav was successful" "$data/Log.txt" && break
    sleep 0.1
done
grep -q "Plugin: Loading sample .*sine.wav was successful" "$data/Log.txt" || fail "the library menu loaded no sine zone"

# "z" (note 48) and then "q" (note 60), each held for 1.2 s with 1.5 s between, recorded from the
# first output.
jack_rec -f "$work/keys.wav" -d 7 "Kesmo 2:out_1" >"$work/jack_rec.log" 2>&1 &
rec_pid=$!
sleep 0.5
hold() {
    xdotool keydown "$1"
    sleep 1.2
    xdotool keyup "$1"
}
hold z
sleep 1.5
hold q
wait "$rec_pid" || fail "jack_rec failed: $(cat "$work/jack_rec.log")"

# The notes are found in the recording itself, in windows of 20 ms: on a busy machine JACK drops
# cycles, and the recording no longer keeps to the wall-clock times of the keys. A note is a
# stretch of windows above 0.02 RMS (gaps under 0.2 s joined); its level and rough frequency come
# from its middle half, and the release from 0.5 s after its end up to the next note or the end.
read -r notes z_rms z_freq q_rms q_freq between after < <(sox "$work/keys.wav" -t dat - | awk '
    /^;/ { next }
    {
        x = $2; sum += x * x
        if (n > 0 && last < 0 && x >= 0) ups++
        last = x
        if (++n % 882 == 0) { rms[w] = sqrt(sum / 882); up[w] = ups; w++; sum = 0; ups = 0 }
    }
    function level(a, b,   i, s) { s = 0; for (i = a; i < b; i++) s += rms[i] * rms[i]; return b > a ? sqrt(s / (b - a)) : 1 }
    function pitch(a, b,   i, u) { u = 0; for (i = a; i < b; i++) u += up[i]; return u / ((b - a) * 0.02) }
    function held(k,   q) { q = int((end[k] - start[k] + 1) / 4); return level(start[k] + q, end[k] + 1 - q) " " pitch(start[k] + q, end[k] + 1 - q) }
    END {
        k = 0
        for (i = 0; i < w; i++)
            if (rms[i] > 0.02) {
                if (k > 0 && i - end[k] <= 10) end[k] = i
                else { k++; start[k] = i; end[k] = i }
            }
        if (k != 2) { print k, 0, 0, 0, 0, 1, 1; exit }
        print k, held(1), held(2), level(end[1] + 25, start[2] - 2), level(end[2] + 25, w)
    }')
echo "notes: $notes; held z: RMS $z_rms at $z_freq Hz; held q: RMS $q_rms at $q_freq Hz; released: RMS $between, $after"
[ "$notes" = 2 ] || fail "not two notes, one for each key held, but $notes"
awk -v z="$z_rms" -v q="$q_rms" 'BEGIN { exit !(z > 0.05 && q > 0.05) }' || fail "no tone while a key was held"
awk -v a="$between" -v b="$after" 'BEGIN { exit !(a < 0.002 && b < 0.002) }' || fail "sound while no key was held"
awk -v z="$z_freq" -v q="$q_freq" 'BEGIN { r = q / z; exit !(r > 1.95 && r < 2.05) }' \
    || fail "q is not an octave above z ($z_freq Hz, $q_freq Hz)"

# The program options menu opens on its button, Escape closes it.
windows="$(count_windows)"
click_at 404 98
[ "$(count_windows)" -gt "$windows" ] || fail "the program options menu did not open"
xdotool key Escape
sleep 0.5

# Load Program... opens its chooser, titled; Escape cancels it.
windows="$(count_windows)"
xdotool key ctrl+shift+q &
"$x11close" wait "Import Program" 10 || fail "Load Program... showed no chooser"
# The chooser may not have the keyboard focus yet when it first shows: Escape again each second.
for i in $(seq 0 49); do
    [ $((i % 10)) -eq 0 ] && xdotool key Escape
    sleep 0.1
    [ "$(count_windows)" -le "$windows" ] && break
done
[ "$(count_windows)" -le "$windows" ] || fail "Escape did not close the chooser"

# The main menu: Interface..., 200% scaling makes the editor 2660 x 1320.
click_at 34 26
xdotool key --delay 150 Down Down Down Right Down Down Down Down Return
for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" -eq $(( 2660 + frame_w )) ] && break
    sleep 0.1
done
[ "$WIDTH" -eq $(( 2660 + frame_w )) ] && [ "$HEIGHT" -eq $(( 1320 + frame_h )) ] \
    || fail "after 200% scaling the window is ${WIDTH} x ${HEIGHT}"
sleep 1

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
grep -q 'name="gui_scale" val="2' "$data/Settings.xml" || fail "Settings.xml lacks the GUI scale of 2"
grep -q 'deviceType="JACK"' "$HOME/.config/Kesmo 2.settings" || fail "the shell did not keep its JACK set-up"

echo "PASS: the stand-alone application played on JACK, logged, stored its options and quit cleanly"
