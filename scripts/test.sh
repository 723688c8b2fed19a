#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit and integration tests under CTest
# (including the built VST3/LV2 bundles loaded by the framework's own hosts), then the
# packages made from that build (checked unpacked, not installed), then the sanitizer suites and a
# bounded fuzz run. Installs what it needs on Debian 12 (run as root).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/scripts/install-deps.sh"

configure_and_build
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
"$repo_root/scripts/test-package.sh"

if [[ -x "$repo_root/scripts/test-hardening.sh" && "${TQ4R_SKIP_HARDENING:-0}" != 1 ]]; then
    "$repo_root/scripts/test-hardening.sh"
fi
