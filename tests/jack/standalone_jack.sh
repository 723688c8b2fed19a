#!/usr/bin/env bash
# The Standalone on a real JACK server: jackd with its dummy backend under a name of its own, so that
# runs side by side never meet, with the Standalone's settings in a scratch home. Run through
# xvfb-run. Scenarios:
#   Compresses   with a server running and nothing saved, the Standalone starts on JACK; a client
#                of ours feeds a tone into its inputs and hears it come back compressed as the
#                processor compresses it (tq4r_jack_probe run)
#   NoServer     without a server it opens its window on ALSA (or no device) without a word; it
#                remembers JACK once it has started there, and when the server is gone at a later
#                start it says so over a window that keeps working, and keeps the choice
#   ServerQuits  the server quits under the running Standalone: a message, a working window, a
#                clean exit, and JACK still the saved choice
# Every wait polls for what it waits for; the test runner's timeout is the only limit. The Standalone
# is closed with its window's close button and waited for by its process id (so that it leaves the
# server as a client should and saves its settings); the server is stopped by its process id.
# Usage: standalone_jack.sh SCENARIO STANDALONE JACK_PROBE JACKD
set -u
scenario="$1"
app="$2"
probe="$3"
jackd="$4"
scratch="$(mktemp -d)"
server="tq4r-$scenario-$$"
app_pid=""
server_pid=""

# Only a failed run gets here with anything left running. The server would wait for a killed
# client's last cycle, so both go at once, and so do the server's files, found by its unique name.
cleanup() {
    [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null
    [[ -n "$server_pid" ]] && kill -KILL "$server_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$scratch" "/dev/shm/jack-$(id -u)/$server" /dev/shm/jack_sem."$(id -u)_${server}"_* /dev/shm/jack_"${server}"_* 2>/dev/null
}
trap cleanup EXIT

export HOME="$scratch"
export XDG_CONFIG_HOME="$scratch/.config"
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
settings="$HOME/.config/TQ4R Compressor.settings"

die() {
    echo "FAILED: $*"
    [[ -f "$scratch/standalone.log" ]] && sed 's/^/    standalone: /' "$scratch/standalone.log"
    [[ -f "$scratch/jackd.log" ]] && sed 's/^/    jackd: /' "$scratch/jackd.log"
    exit 1
}

# Synchronous mode: the server waits for every client in each cycle, so a starved machine stretches
# the timeline instead of dropping blocks. The client timeout only keeps a dead client from stopping
# the server; no cycle here comes near it.
start_server() {
    "$jackd" --no-realtime --sync --timeout 30000 --name "$server" -d dummy -r 48000 -p 512 -C 2 -P 2 \
        >>"$scratch/jackd.log" 2>&1 &
    server_pid=$!
    "$probe" wait-server || die "the JACK server $server did not start"
    echo "JACK server $server running (pid $server_pid)"
}

stop_server() {
    kill -TERM "$server_pid"
    wait "$server_pid" 2>/dev/null
    server_pid=""
}

alive() { kill -0 "$app_pid" 2>/dev/null; }

# window_named NAME: the id of a visible window of that exact name, or nothing.
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }

wait_for_window() { # NAME: waits until it is visible, then prints its id
    local id=""
    while [[ -z "$id" ]]; do
        alive || die "the Standalone exited while waiting for the window \"$1\""
        id="$(window_named "$1")"
        [[ -z "$id" ]] && sleep 0.1
    done
    echo "$id"
}

start_app() {
    "$app" >>"$scratch/standalone.log" 2>&1 &
    app_pid=$!
    main="$(wait_for_window "TQ4R Compressor")"
    echo "Standalone running (pid $app_pid), window $main"
}

# Closes the main window with its close button, as a person would, and expects a clean exit.
# A click that lands before the window has laid itself out is lost, so it clicks again until the
# Standalone has gone.
close_app() {
    while alive; do
        eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null)"
        xdotool mousemove --window "$main" $((WIDTH - 16)) 13 click 1 2>/dev/null
        sleep 0.5
    done
    wait "$app_pid"
    local rc=$?
    app_pid=""
    ((rc == 0)) || die "the Standalone ended with status $rc after its window was closed"
}

# dismiss ID NAME: presses Return in that message window until it has gone (a key that arrives
# before the window has laid itself out, or before it has the focus, is lost).
dismiss() {
    while xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1; do
        alive || die "the Standalone exited while its message was up"
        xdotool windowfocus "$1" 2>/dev/null
        [[ "$(xdotool getwindowfocus -f 2>/dev/null)" == "$1" ]] && xdotool key Return
        sleep 0.2
    done
    alive || die "the Standalone exited when its message was dismissed"
}

expect_saved() { # DEVICE MUTED: what the settings hold after the Standalone quit
    "$probe" saved "$settings" >"$scratch/saved" || die "cannot read the saved settings"
    sed 's/^/  saved: /' "$scratch/saved"
    grep -qx "device $1" "$scratch/saved" || die "the saved device type is not $1"
    grep -qx "muted $2" "$scratch/saved" || die "the saved input guard is not $2"
}

case "$scenario" in
Compresses)
    # Ratio 8 without the automatic level: a tone at -6 dBFS loses well over 6 dB.
    "$probe" settings "$settings" COMPRESS_RATIO=8 AUTO_GAIN=0 || die "cannot write the settings"
    start_server
    start_app
    "$probe" run "$settings" || die "the tone through JACK"
    close_app # it leaves the server as a client should; a killed one would hold the server's cycle
    expect_saved JACK 1
    stop_server
    ;;
NoServer)
    start_app
    [[ -z "$(window_named "Audio device not available")" ]] || die "a first start without JACK showed a message"
    close_app
    expect_saved none 1 # nothing chosen: the framework's default, ALSA or nothing, every time

    start_server
    start_app
    close_app
    expect_saved JACK 1
    stop_server

    start_app
    message="$(wait_for_window "Audio device not available")"
    echo "the Standalone says: the saved JACK device is not available"
    dismiss "$message" "Audio device not available"
    close_app
    expect_saved JACK 1 # the user's choice outlives a start without the server
    ;;
ServerQuits)
    start_server
    start_app
    "$probe" wait-ports || die "the Standalone's ports never appeared"
    stop_server
    echo "JACK server stopped under the running Standalone"
    message="$(wait_for_window "Audio device stopped")"
    echo "the Standalone says: its audio device stopped"
    dismiss "$message" "Audio device stopped"
    close_app
    expect_saved JACK 1
    ;;
*)
    die "unknown scenario $scenario"
    ;;
esac
echo "passed"
