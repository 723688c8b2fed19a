#!/bin/sh
# Starts the Standalone on a virtual display with no audio device, lets it run, then terminates
# it. Passes if it is still running when terminated and ends by that signal (or exits cleanly);
# a crash, an abort or an early exit fails, and so does a hang (by the test runner's timeout).
# Usage: standalone_smoke.sh <path/to/Standalone> <seconds>
set -u

app=$1
seconds=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Settings the Standalone writes go into the temporary home.
export HOME="$work"
export XDG_CONFIG_HOME="$work/.config"

xvfb-run -a sh -c '
    "$1" &
    pid=$!
    sleep "$2"
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "FAIL: exited with status $? before being terminated"
        exit 1
    fi
    # A hang after SIGTERM is caught by the test runner'"'"'s timeout, not by a deadline of ours.
    kill -TERM "$pid"
    wait "$pid"
    rc=$?
    case $rc in
        0|143) echo "terminated with status $rc"; exit 0 ;;
        *) echo "FAIL: ended with status $rc after SIGTERM"; exit 1 ;;
    esac
' smoke "$app" "$seconds"
