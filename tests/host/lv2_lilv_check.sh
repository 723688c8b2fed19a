#!/bin/sh
# Reads the built LV2 bundle with lilv, as lilv-based hosts do: it must be found on LV2_PATH, parse,
# and describe a stereo effect with a latency output, a host bypass port, the eight parameters as
# control inputs and one preset labelled "Default".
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
[ "$(count_ports 'Designation: http://lv2plug.in/ns/lv2core#latency' 'lv2core#OutputPort')" -eq 1 ] \
    || fail "one latency (lv2:latency) control output"

# The eight parameters as control inputs, known by their IDs, with their ranges and defaults (as
# lv2info prints them), and the switches and the mode as hosts should offer them.
# (A port's lines run to the next port's: scale points put an empty line inside them.)
port_paragraph() {
    awk -v symbol="$1" '/^[[:space:]]*Port [0-9]+:/ { if (found) exit; block = "" }
                        { block = block $0 "\n" }
                        $1 == "Symbol:" && $2 == symbol { found = 1 }
                        END { if (found) printf "%s", block }' "$work/info.txt"
}
while read -r symbol minimum maximum default property; do
    paragraph=$(port_paragraph "$symbol")
    [ -n "$paragraph" ] || { fail "no port $symbol"; continue; }
    for expected in 'lv2core#ControlPort' 'lv2core#InputPort' "Minimum:     $minimum" "Maximum:     $maximum" \
        "Default:     $default"; do
        printf '%s\n' "$paragraph" | grep -qF "$expected" || fail "port $symbol: no $expected"
    done
    [ "$property" = - ] || printf '%s\n' "$paragraph" | grep -qF "lv2core#$property" || fail "port $symbol is not $property"
done <<PORTS
INPUT_GAIN -12.000000 12.000000 0.000000 -
COMPRESS_RATIO 1.100000 8.000000 1.100000 -
SIDE_CHAIN 0.000000 1.000000 0.000000 toggled
MODE 0.000000 1.000000 0.000000 enumeration
OUTPUT_GAIN 0.000000 18.000000 0.000000 -
AUTO_GAIN 0.000000 1.000000 0.000000 toggled
INPUT_XFMR 0.000000 1.000000 0.000000 toggled
OUTPUT_XFMR 0.000000 1.000000 0.000000 toggled
PORTS
# Besides them only the host's bypass and free-wheeling flag.
[ "$(count_ports 'lv2core#ControlPort' 'lv2core#InputPort')" -eq 10 ] || fail "ten control inputs"

# The one program, as the preset hosts list by its label (the files say so, whatever a host shows).
grep -rqE 'rdfs:label[[:space:]]+"Default"' "$bundle"/*.ttl || fail "a preset labelled \"Default\" in the bundle's files"
grep -rqE 'rdfs:label[[:space:]]+""' "$bundle"/*.ttl && fail "an empty label in the bundle's files"

[ $status -eq 0 ] && echo "lilv reads $uri from $bundle"
exit $status
