#!/usr/bin/env bash
# Draws the pictures and data in docs/ with the built renderer, so that what the README and the
# pages under docs/ show is what the current build draws: the panel at 1x and 2x, the demo's
# report and the character sheet with its CSV files. The test RenderTest.DocsPicturesAreWhatThisBuildDraws
# runs this into a temporary folder and fails when docs/ differs from what it draws.
#
# Usage: scripts/docs-pictures.sh [--renderer PATH] [DIR]
#   DIR         where to write (default: docs/ of this repository)
#   --renderer  the tq4r-render to draw with (default: build/tools/render/tq4r-render; build it with
#               `cmake --build build -j2 --target tq4r-render`)
set -euo pipefail
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
render="$repo_root/build/tools/render/tq4r-render"
if [[ "${1:-}" == --renderer ]]; then
    render="$2"
    shift 2
fi
out="$(realpath -m "${1:-$repo_root/docs}")"
[[ -x "$render" ]] || { echo "no renderer at $render (build it: cmake --build build -j2 --target tq4r-render)" >&2; exit 1; }
mkdir -p "$out"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tq4r-docs.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# The demo as the README's first command renders it: leveled, then delivered at EBU R 128.
"$render" -q -o "$scratch/demo.wav" --target ebu-r128 --report "$out/demo-report.png"

# The panel over the demo with more going on: mode B, the side chain on, 4 dB more in.
panel=(--mode B --side-chain on --input-gain 4)
"$render" -q -o "$scratch/panel.wav" --float "${panel[@]}" --snapshot "$out/panel.png"
"$render" -q -o "$scratch/panel-2x.wav" --float "${panel[@]}" --snapshot "$out/panel-2x.png" --snapshot-scale 2

# The character sheet and its data (character.png and one CSV file per curve).
"$render" -q --measure "$out" --rate 48000

echo "drawn into $out with $render"
