#!/usr/bin/env bash
# Starts the Standalone on a virtual display, checks that its window with the 810 x 450 panel
# appears and that it keeps running for a few seconds, then closes it. Run through xvfb-run.
# Usage: standalone_opens.sh STANDALONE_EXECUTABLE [SCREENSHOT.png]
set -u
app="$1"
screenshot="${2:-}"
scratch="$(mktemp -d)"
log="$scratch/standalone.log"
trap 'rm -rf "$scratch"' EXIT

# The Standalone saves its audio settings under the home folder: keep them in the scratch folder.
export HOME="$scratch"
export XDG_CONFIG_HOME="$scratch/.config"

if [[ ! -x "$app" ]]; then
    echo "not built: $app"
    exit 1
fi

"$app" >"$log" 2>&1 &
pid=$!

# However long the start takes on a busy machine (the test runner's timeout is the only limit).
window=""
while [[ -z "$window" ]] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.25
    window="$(xwininfo -root -tree 2>/dev/null | grep '"TQ4R Compressor"' | head -1)"
done

sleep 2 # let the editor's timer run a while, and the window settle at its final size
[[ -n "$window" ]] && window="$(xwininfo -root -tree 2>/dev/null | grep '"TQ4R Compressor"' | head -1)"

if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the Standalone exited early with status $?"
    cat "$log"
    exit 1
fi

if [[ -n "$screenshot" ]] && command -v xwd >/dev/null && command -v xwdtopnm >/dev/null; then
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
fi

kill "$pid"
wait "$pid" 2>/dev/null

if [[ -z "$window" ]]; then
    echo "no window named \"TQ4R Compressor\" appeared"
    exit 1
fi

# The window holds the 810 x 450 panel plus the Standalone's title and notice bars.
size="$(sed -E 's/.* ([0-9]+)x([0-9]+)\+.*/\1 \2/' <<<"$window")"
read -r width height <<<"$size"
echo "window: $window"
if ((width < 810 || height < 450)); then
    echo "window is ${width}x${height}, smaller than the panel"
    exit 1
fi
