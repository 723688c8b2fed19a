#!/bin/sh
# Reads the built LV2 bundle with lilv, as lilv-based hosts do: it must be found on LV2_PATH, parse,
# and describe a stereo effect with latency reporting, a host bypass port, eight writable
# parameters and one preset labelled "Default".
# Usage: lv2_lilv_check.sh <path/to/Name.lv2> <plugin URI>
set -u

bundle=$1
uri=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME="$work"
LV2_PATH=$(dirname "$bundle")
export LV2_PATH

status=0
fail() { echo "FAIL: $*"; status=1; }

lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri"

if ! lv2info "$uri" >"$work/info.txt" 2>"$work/info.err"; then
    cat "$work/info.err"
    fail "lv2info failed"
fi
lv2info -p "$work/plugin.ttl" "$uri" >/dev/null 2>&1 || fail "lv2info -p failed"

grep -q '^[[:space:]]*Name:[[:space:]]*TQ4R Compressor$' "$work/info.txt" || fail "plug-in name"
grep -q '^[[:space:]]*Has latency:[[:space:]]*yes' "$work/info.txt" || fail "latency port"

# One paragraph per port; count ports by their types and designations.
count_ports() {
    awk -v RS='' -v a="$1" -v b="$2" '/Port [0-9]+:/ && index($0, a) && index($0, b) { n++ } END { print n + 0 }' "$work/info.txt"
}
[ "$(count_ports 'lv2core#AudioPort' 'lv2core#InputPort')" -eq 2 ] || fail "two audio inputs"
[ "$(count_ports 'lv2core#AudioPort' 'lv2core#OutputPort')" -eq 2 ] || fail "two audio outputs"
[ "$(count_ports 'Designation: http://lv2plug.in/ns/lv2core#enabled' 'lv2core#InputPort')" -eq 1 ] \
    || fail "one host bypass (lv2:enabled) control input"

# The framework's LV2 wrapper exposes parameters as patch:writable properties (not control ports).
awk '/patch#writable>/ { on = 1 } on { print } on && /;[[:space:]]*$/ { exit }' "$work/plugin.ttl" >"$work/writable.txt"
[ "$(grep -o "<$uri:[A-Z_]*>" "$work/writable.txt" | sort -u | wc -l)" -eq 8 ] || fail "eight writable parameters"
for id in INPUT_GAIN COMPRESS_RATIO SIDE_CHAIN MODE OUTPUT_GAIN AUTO_GAIN INPUT_XFMR OUTPUT_XFMR; do
    grep -qF "<$uri:$id>" "$work/writable.txt" || fail "writable parameter $id"
done

# The one program, as the preset hosts list by its label (the files say so, whatever a host shows).
grep -rqE 'rdfs:label[[:space:]]+"Default"' "$bundle"/*.ttl || fail "a preset labelled \"Default\" in the bundle's files"
grep -rqE 'rdfs:label[[:space:]]+""' "$bundle"/*.ttl && fail "an empty label in the bundle's files"

[ $status -eq 0 ] && echo "lilv reads $uri from $bundle"
exit $status
