#!/usr/bin/env bash
# Makes the packages a Linux user installs, with CPack from the install rules `cmake --install`
# uses: a Debian package (.deb) and a tarball with the same files plus an install note, in dist/
# (or $TQ4R_DIST_DIR). Installs what it needs, then builds in build/ (Release) only what the
# packages hold; an up-to-date build folder is reused as it is. TQ4R_DEB_COMPRESSION=gzip makes
# the .deb about a fifth larger in a sixth of xz's time (the checks use it).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

dist_dir="$(realpath -m "${TQ4R_DIST_DIR:-$repo_root/dist}")"

"$repo_root/scripts/install-deps.sh" dpkg-dev file help2man

start=$SECONDS
configure_without_tests
cmake --build "$build_dir" -j "$jobs" --target tq4r_installables
built=$SECONDS

mkdir -p "$dist_dir"
cpack --config "$build_dir/CPackConfig.cmake" -D CPACK_OUTPUT_FILE_PREFIX="$dist_dir" \
    ${TQ4R_DEB_COMPRESSION:+-D CPACK_DEBIAN_COMPRESSION_TYPE="$TQ4R_DEB_COMPRESSION"}
packed=$SECONDS

echo
echo "Packages in $dist_dir (build $((built - start)) s, packaging $((packed - built)) s):"
ls -l "$dist_dir"
