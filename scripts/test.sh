#!/usr/bin/env bash
# Builds everything and runs the whole test suite, installing what it needs on Debian 12 (run as
# root): the unit and integration tests under CTest (including the built VST3/LV2 bundles loaded by
# the framework's own hosts), then the packages made from that build (checked unpacked, not
# installed), then the same CTest suite built against JUCE 8, then the sanitizer suites and a
# bounded fuzz run (on the default build only). Prints the time of each leg at the end.
#
# The JUCE 8 leg builds in build-juce8 through the FetchContent path, with a local tree in place of
# the download: by default Debian's JUCE 8.0.6 source package, fetched and unpacked by
# scripts/juce8-tree.sh into a cache outside the repository. TQ4R_JUCE8_DIR=<tree> names another
# tree; TQ4R_SKIP_JUCE8=1 skips the leg.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh" --tests

leg() { printf '\n=== %s\n' "$*"; }
timings=()
started=$SECONDS
lap() {
    timings+=("$1: $((SECONDS - started)) s")
    started=$SECONDS
}

# The JUCE 8 tree first, so a machine that cannot get it fails at once, with the reason.
juce8_dir=""
if [[ "${TQ4R_SKIP_JUCE8:-0}" == 1 ]]; then
    echo "JUCE 8 leg skipped: TQ4R_SKIP_JUCE8=1"
elif [[ -n "${TQ4R_JUCE8_DIR:-}" ]]; then
    juce8_dir="$TQ4R_JUCE8_DIR"
else
    juce8_dir="$("$repo_root/scripts/juce8-tree.sh")" || exit 1 # it said why
fi

leg "JUCE 7 (Debian's package): build and CTest"
configure_and_build -DTQ4R_BUILD_TESTS=ON -DTQ4R_BUILD_BENCHMARKS=ON
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
lap "JUCE 7 build and CTest"

leg "packages"
"$repo_root/scripts/test-package.sh"
lap "packages"

if [[ -n "$juce8_dir" ]]; then
    leg "JUCE 8 ($juce8_dir): build and CTest"
    juce8_build_dir="${TQ4R_JUCE8_BUILD_DIR:-$repo_root/build-juce8}"
    configure_and_build "$juce8_build_dir" -DTQ4R_BUILD_TESTS=ON -DTQ4R_BUILD_BENCHMARKS=ON \
        -DTQ4R_FETCH_JUCE=ON "-DFETCHCONTENT_SOURCE_DIR_JUCE=$juce8_dir"
    (cd "$juce8_build_dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
    lap "JUCE 8 build and CTest"
fi

if [[ -x "$repo_root/scripts/test-hardening.sh" && "${TQ4R_SKIP_HARDENING:-0}" != 1 ]]; then
    leg "sanitizer suites"
    "$repo_root/scripts/test-hardening.sh"
    lap "sanitizer suites"
fi

leg "all passed"
printf '  %s\n' "${timings[@]}"
