#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit and integration tests under CTest
# (including the built VST3/LV2 bundles loaded by the framework's own hosts), then the
# packages made from that build (checked unpacked, not installed), then the sanitizer suites and a
# bounded fuzz run. Installs what it needs on Debian 12 (run as root).
#
# With TQ4R_JUCE8_DIR=<JUCE 8.0.12 source tree>, everything is also built against JUCE 8 in a
# second folder (build-juce8, through the FetchContent path with that tree standing in for the
# download) and the CTest suite runs there too. The sanitizer suites run on the default build only.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh"

configure_and_build
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
"$repo_root/scripts/test-package.sh"

if [[ -n "${TQ4R_JUCE8_DIR:-}" ]]; then
    juce8_build_dir="${TQ4R_JUCE8_BUILD_DIR:-$repo_root/build-juce8}"
    configure_and_build "$juce8_build_dir" -DTQ4R_FETCH_JUCE=ON "-DFETCHCONTENT_SOURCE_DIR_JUCE=$TQ4R_JUCE8_DIR"
    (cd "$juce8_build_dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
else
    echo "JUCE 8 leg skipped: TQ4R_JUCE8_DIR is not set"
fi

if [[ -x "$repo_root/scripts/test-hardening.sh" && "${TQ4R_SKIP_HARDENING:-0}" != 1 ]]; then
    "$repo_root/scripts/test-hardening.sh"
fi
