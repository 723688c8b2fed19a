#!/usr/bin/env bash
# Prints the path of a JUCE 8 source tree: Debian's `juce` source package (from its next release),
# fetched by apt and unpacked with Debian's patches applied. The system's apt sources, lists and
# cache are not touched: apt runs here with a sources list, lists and cache of its own, all in the
# cache folder, which also keeps the unpacked tree, so a second run neither downloads nor unpacks.
# The archive's address is the one this machine's own apt configuration uses for Debian.
# Progress goes to standard error; on failure, one line says why and the status is non-zero.
# Environment:
#   TQ4R_CACHE_DIR   where the tree and apt's files are kept (default: ~/.cache/tq4r)
set -euo pipefail

version=8.0.6+ds-2
suite=trixie
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

cache="${TQ4R_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tq4r}"
tree="$cache/juce-$version"

fail() {
    echo "JUCE 8 from Debian: $*" >&2
    exit 1
}

if [[ -f "$tree/.unpacked" ]]; then
    echo "$tree"
    exit 0
fi

command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"
[[ -r "$keyring" ]] || fail "$keyring is missing (package debian-archive-keyring)"

# The Debian archive this machine's apt already uses: from the index targets it knows, else from
# its source files (one-line and deb822 forms).
archive_uri() {
    local codename uri
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    uri="$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null \
        | awk -v s="$codename" '$2 == s { print $1; exit }')"
    if [[ -z "$uri" ]]; then
        uri="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | awk -v s="$codename" '$1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $(i + 1) == s) { print $i; exit } }')"
    fi
    if [[ -z "$uri" ]]; then
        uri="$(awk -v s="$codename" '
            /^URIs:/ { u = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) { print u; exit } }
            /^$/ { u = "" }' /etc/apt/sources.list.d/*.sources 2>/dev/null)"
    fi
    [[ -n "$uri" ]] && echo "${uri%/}"
}

uri="$(archive_uri)" || true
[[ -n "$uri" ]] || fail "no Debian archive found in this machine's apt configuration"

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
echo "deb-src [signed-by=$keyring] $uri $suite main" > "$apt_dir/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    # The download folder belongs to whoever runs this, not to apt's sandbox user.
    -o APT::Sandbox::User=root
    -qq
)

echo "Fetching Debian's juce $version source package ($suite) into $cache" >&2
apt-get "${apt_options[@]}" update >&2 || fail "apt-get update of the $suite source index failed"
(cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only "juce=$version" >&2) \
    || fail "apt-get source juce=$version failed"

dsc="$apt_dir/download/juce_${version#*:}.dsc"
[[ -f "$dsc" ]] || fail "$dsc was not downloaded"

# Unpacked beside the final place and moved in one step, so an interrupted run leaves no tree
# that looks complete.
rm -rf "$tree.partial"
dpkg-source --no-copy -x "$dsc" "$tree.partial" >&2 || fail "dpkg-source could not unpack $dsc"
touch "$tree.partial/.unpacked"
rm -rf "$tree"
mv "$tree.partial" "$tree"
rm -f "$apt_dir"/download/*
echo "$tree"
