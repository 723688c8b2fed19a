#!/usr/bin/env bash
# The main job: installs what is needed, builds the plug-ins and the offline renderer (and nothing
# else: no tests, no benchmarks), and renders the built-in demo through the real processor (or the
# audio files given as arguments).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh"
configure_without_tests
cmake --build "$build_dir" -j "$jobs" --target tq4r_installables

artefacts="$build_dir/TQ4RCompressor_artefacts/Release"
echo
echo "Built plug-ins:"
echo "  VST3:       $artefacts/VST3/TQ4R_Compressor.vst3"
echo "  LV2:        $build_dir/lv2/TQ4R_Compressor.lv2"
echo "  Standalone: $artefacts/Standalone/TQ4R_Compressor"
echo

renderer="$build_dir/tools/render/tq4r-render"
out_dir="$repo_root/out"
mkdir -p "$out_dir"

if [[ $# -gt 0 ]]; then
    "$renderer" "$@"
else
    # Both steps of a delivery: the demo leveled by the plug-in, then brought to EBU R 128.
    "$renderer" -o "$out_dir/tq4r-demo.wav" --target ebu-r128 --report "$out_dir/tq4r-demo-report.png" \
        --meters "$out_dir/tq4r-demo-meters.csv" --snapshot "$out_dir/tq4r-panel.png" \
        --json "$out_dir/tq4r-demo.json"
fi
