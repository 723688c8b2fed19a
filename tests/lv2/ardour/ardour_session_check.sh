#!/bin/sh
# The LV2 in Ardour, headless (its Lua session tool on the dummy audio backend): a new session
# lists the eight parameters as Ardour's controls, with their ranges; Compress and Mode set through
# Ardour's controls are saved, read back by a fresh Ardour process, and are what the plug-in itself
# runs with once reopened (its saved state, read back through lilv).
# Usage: ardour_session_check.sh <ardour7-lua> <bundle> <plug-in URI> <tq4r_lv2_state_values>
set -eu

lua_tool="$1"
bundle="$2"
uri="$3"
state_values="$4"
here="$(cd "$(dirname "$0")" && pwd)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Ardour reads and writes its configuration and plug-in cache under HOME; LV2_PATH holds the
# build's bundle only, so no installed copy can stand in for it.
export HOME="$scratch/home"
mkdir -p "$HOME"
export LV2_PATH="$(dirname "$bundle")"
export TQ4R_SESSION_DIR="$scratch/session"
export TQ4R_LV2_URI="$uri"

"$lua_tool" "$here/session_create.lua"
"$lua_tool" "$here/session_reopen.lua"

# The newest state the plug-in saved into the session, after it ran in the reopened session.
state="$(ls -d "$TQ4R_SESSION_DIR"/plugins/*/state*/state.ttl | sort -V | tail -n 1)"
[ -f "$state" ] || { echo "FAILED: the session holds no saved state of the plug-in"; exit 1; }
values="$("$state_values" "$bundle" "$uri" "$state")"
echo "$values"

for expected in "COMPRESS_RATIO 4" "MODE 1" "INPUT_GAIN 0"; do
    echo "$values" | grep -qx "$expected" \
        || { echo "FAILED: the plug-in does not run with $expected after the session reopened"; exit 1; }
done
echo "Ardour: controls listed, set, saved and reopened"
