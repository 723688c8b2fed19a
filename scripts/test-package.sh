#!/usr/bin/env bash
# Makes the packages from the existing build folder (scripts/package.sh, into a temporary folder)
# and checks them without installing anything: the Debian package holds every file and its
# dependencies cover every library the binaries link; lintian finds nothing; the files unpacked
# from it work (the VST3 and LV2 bundles load in the framework's hosts and in lilv, the renderer
# renders the demo exactly as the built one does, the Standalone runs, the desktop entry and the
# manual pages are valid, the Slurm job script is the source's); the tarball holds the same files
# plus its install note, which names every library the binaries link. README.md's tables of
# installed files hold for the .deb and for `cmake --install` as a user, whose files the
# uninstall target removes again.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tq4r-package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

failures=()
check() {
    local title=$1
    shift
    local started=$SECONDS
    echo "=== $title"
    if "$@"; then
        echo "ok: $title ($((SECONDS - started)) s)"
    else
        echo "FAILED: $title ($((SECONDS - started)) s)"
        failures+=("$title")
    fi
}

# gzip rather than xz inside the .deb: the same files, packed in a sixth of the time.
TQ4R_DIST_DIR="$work/dist" TQ4R_DEB_COMPRESSION=gzip "$repo_root/scripts/package.sh" || { echo "FAILED: making the packages"; exit 1; }

debs=("$work"/dist/*.deb)
tarballs=("$work"/dist/*.tar.gz)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} || ${#tarballs[@]} -ne 1 || ! -f ${tarballs[0]} ]]; then
    echo "FAILED: expected one .deb and one .tar.gz in $work/dist"
    exit 1
fi
deb=${debs[0]}
tarball=${tarballs[0]}
root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort > "$work/deb-files.txt"

name=tq4r-compressor # the package, the Standalone command, its desktop entry and icon
arch="$(uname -m)-linux"
expected=(
    usr/bin/$name
    usr/bin/tq4r-render
    usr/lib/vst3/TQ4R_Compressor.vst3/Contents/$arch/TQ4R_Compressor.so
    usr/lib/lv2/TQ4R_Compressor.lv2/manifest.ttl
    usr/lib/lv2/TQ4R_Compressor.lv2/dsp.ttl
    usr/lib/lv2/TQ4R_Compressor.lv2/ui.ttl
    usr/lib/lv2/TQ4R_Compressor.lv2/libTQ4R_Compressor.so
    usr/share/applications/$name.desktop
    usr/share/icons/hicolor/scalable/apps/$name.svg
    usr/share/man/man1/$name.1.gz
    usr/share/man/man1/tq4r-render.1.gz
    usr/share/doc/$name/copyright
    usr/share/doc/$name/changelog.gz
    usr/share/doc/$name/examples/level-archive.sbatch
)
# The CLAP is packaged when the build has it (-DTQ4R_CLAP=ON).
clap_built=0
if grep -q '^TQ4R_CLAP:BOOL=ON' "$build_dir/CMakeCache.txt" && [[ -f "$build_dir/TQ4RCompressor_artefacts/Release/CLAP/TQ4R_Compressor.clap" ]]; then
    clap_built=1
    expected+=(usr/lib/clap/TQ4R_Compressor.clap)
fi
icon_sizes=(16 22 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
    expected+=(usr/share/icons/hicolor/${size}x${size}/apps/$name.png)
done

file_list() {
    local missing=0
    for file in "${expected[@]}"; do
        grep -qxF "$file" "$work/deb-files.txt" || { echo "missing: /$file"; missing=1; }
    done
    # Nothing outside the system folders (a bundle meant for a home folder, say).
    if grep -vE '^usr/(bin|lib/(vst3|lv2|clap)|share/(applications|icons/hicolor|man/man1|doc/'"$name"'|lintian/overrides))/' \
        "$work/deb-files.txt"; then
        echo "^ files outside the expected folders"
        missing=1
    fi
    for program in usr/bin/$name usr/bin/tq4r-render; do
        [[ -x "$root/$program" ]] || { echo "not executable: /$program"; missing=1; }
    done
    return $missing
}

# Every library a binary links must come from a package in Depends (dpkg-shlibdeps's job).
dependencies() {
    local depends status=0 lib path package
    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "Depends: $depends"
    # One package name per line, without versions.
    depends="$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')"
    # A library's shlibs may name a package that depends on the one holding the file (TagLib's
    # libtag1v5 pulls in libtag1v5-vanilla, which holds libtag.so.1): those count too.
    depends+=$'\n'"$(for p in $depends; do dpkg-query -W -f='${Depends}\n' "$p" 2>/dev/null; done \
        | tr ',|' '\n\n' | awk 'NF { print $1 }' | sed 's/:any$//' | sort -u)"
    find "$root" -type f \( -name '*.so' -o -path '*/usr/bin/*' \) -exec readelf -d {} + \
        | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u > "$work/needed.txt"
    # Each library's file, and the package that owns it (one dpkg query for all: it is slow).
    ldconfig -p | awk 'NR == FNR { needed[$1] = 1; next } ($1 in needed) && /x86-64/ && !seen[$1]++ { print $1, $NF }' \
        "$work/needed.txt" - > "$work/needed-paths.txt"
    # With /usr merged, a package may list the file under /usr/lib or under /lib.
    dpkg -S $(awk '{ print $2; print "/usr" $2 }' "$work/needed-paths.txt") 2>/dev/null > "$work/owners.txt"
    while read -r lib; do
        path="$(awk -v lib="$lib" '$1 == lib { print $2 }' "$work/needed-paths.txt")"
        package="$(awk -v path="$path" '$NF == path || $NF == "/usr" path { sub(/:.*/, "", $1); print $1; exit }' "$work/owners.txt")"
        if [[ -z "$path" || -z "$package" ]] || ! grep -qxF "$package" <<<"$depends"; then
            echo "$lib (${path:-not found}, package ${package:-unknown}) is not covered by Depends"
            status=1
        fi
    done < "$work/needed.txt"
    [[ -s "$work/needed.txt" ]] || { echo "no linked libraries found"; status=1; }
    return $status
}

# Warnings the package accepts are overridden, with their reasons, in its lintian overrides.
run_lintian() {
    lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"
}

hosts_load_the_bundles() {
    local host
    cmake --build "$build_dir" -j "$jobs" --target tq4r_host_tests > /dev/null || return 1
    host="$(find "$build_dir/tests/host" -name tq4r_host_tests -type f -perm -u+x | head -1)"
    [[ -n "$host" ]] || { echo "the hosting tests (tq4r_host_tests) are not built in $build_dir"; return 1; }
    TQ4R_HOST_TEST_VST3="$root/usr/lib/vst3/TQ4R_Compressor.vst3" \
        TQ4R_HOST_TEST_LV2="$root/usr/lib/lv2/TQ4R_Compressor.lv2" \
        "$host" --gtest_brief=1
}

clap_host_loads_the_clap() {
    local host
    cmake --build "$build_dir" -j "$jobs" --target tq4r_clap_host_tests > /dev/null || return 1
    host="$(find "$build_dir/tests/clap" -name tq4r_clap_host_tests -type f -perm -u+x | head -1)"
    [[ -n "$host" ]] || { echo "the CLAP host tests are not built in $build_dir"; return 1; }
    TQ4R_HOST_TEST_CLAP="$root/usr/lib/clap/TQ4R_Compressor.clap" \
        xvfb-run -a -s "-screen 0 1024x768x24" "$host" --gtest_brief=1
}

lilv_reads_the_lv2_bundle() {
    local uris
    uris="$(LV2_PATH="$root/usr/lib/lv2" lv2ls)"
    [[ $(wc -l <<<"$uris") -eq 1 && -n "$uris" ]] || { echo "lv2ls lists: $uris"; return 1; }
    sh "$repo_root/tests/host/lv2_lilv_check.sh" "$root/usr/lib/lv2/TQ4R_Compressor.lv2" "$uris"
}

# The unpacked (stripped) renderer renders the demo to the same bytes as the built one.
renderer_renders_the_demo() {
    "$root/usr/bin/tq4r-render" -q -o "$work/demo.wav" --report "$work/demo.png" || return 1
    "$build_dir/tools/render/tq4r-render" -q -o "$work/demo-built.wav" || return 1
    cmp "$work/demo.wav" "$work/demo-built.wav" || return 1
    file "$work/demo.png" | grep -q 'PNG image data, 1200 x 720'
}

standalone_runs() {
    sh "$repo_root/tests/host/standalone_smoke.sh" "$root/usr/bin/$name" 3
}

desktop_entry() {
    local entry="$root/usr/share/applications/$name.desktop" output status=0 size
    output="$(desktop-file-validate "$entry" 2>&1)" || status=1
    [[ -z "$output" ]] || { echo "$output"; status=1; }
    grep -qxF "Exec=$name" "$entry" || { echo "Exec is not $name"; status=1; }
    grep -qxF "Icon=$name" "$entry" || { echo "Icon is not $name"; status=1; }
    for size in "${icon_sizes[@]}"; do
        file "$root/usr/share/icons/hicolor/${size}x${size}/apps/$name.png" | grep -q "PNG image data, $size x $size," \
            || { echo "icon ${size}x${size} is not a PNG of that size"; status=1; }
    done
    return $status
}

# Rendered without a single warning, with a NAME line that whatis understands, and the renderer's
# page lists every option its --help has.
manual_pages() {
    local page output status=0 option
    for page in "$root"/usr/share/man/man1/*.1.gz; do
        # As lintian runs man: groff's warnings on, UTF-8, 80 columns.
        output="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
        output+="$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)"
        [[ -z "$output" ]] || { echo "$(basename "$page"): $output"; status=1; }
        lexgrog "$page" >/dev/null || { echo "$(basename "$page"): no whatis entry"; status=1; }
    done
    MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$root/usr/share/man/man1/tq4r-render.1.gz" 2>/dev/null | col -b > "$work/render-page.txt"
    for option in $("$root/usr/bin/tq4r-render" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
        grep -qF -- "$option" "$work/render-page.txt" || { echo "tq4r-render.1 lacks $option"; status=1; }
    done
    return $status
}

# The Slurm job script, the same bytes as in the source tree, and valid shell.
job_script() {
    local script="$root/usr/share/doc/$name/examples/level-archive.sbatch"
    cmp "$repo_root/examples/level-archive.sbatch" "$script" && bash -n "$script"
}

# The tarball: one top folder holding the .deb's /usr tree and INSTALL.txt.
tarball_contents() {
    local top
    tar -tzf "$tarball" | grep -v '/$' | sort > "$work/tar-files.txt"
    top="$(head -1 "$work/tar-files.txt" | cut -d/ -f1)"
    sed "s|^$top/||" "$work/tar-files.txt" | sort > "$work/tar-relative.txt"
    { sed 's|^usr/||' "$work/deb-files.txt"; echo INSTALL.txt; } | sort > "$work/deb-relative.txt"
    diff "$work/deb-relative.txt" "$work/tar-relative.txt"
}

# The rows of an installed-files table in README.md whose first path starts with $1 (/usr/ or
# ~/), one path pattern a line: a folder ends in /, * stands for anything, and a further name in
# the same cell (`a/b.1.gz`, `c.1.gz`) lies in the folder of the one before. Rows about the CLAP
# only when it is built.
documented_files() {
    local start=$1
    awk -F'|' -v start="$start" -v clap="$clap_built" '
        $2 ~ "^ `" start {
            if (!clap && tolower($0) ~ /clap/) next
            n = split($2, cells, "`")
            dir = ""
            for (i = 2; i <= n; i += 2) {
                item = cells[i]
                if (substr(item, 1, 1) == "/" || substr(item, 1, 2) == "~/") { print item; dir = item; sub(/[^\/]*$/, "", dir) }
                else print dir item
            }
        }' "$repo_root/README.md"
}

# Every installed file (listed in $1) is matched by a documented pattern (listed in $2), and every
# pattern matches an installed file.
files_match_documented() {
    local files=$1 patterns=$2 status=0 pattern file matched
    while IFS= read -r pattern; do
        matched=0
        while IFS= read -r file; do
            # shellcheck disable=SC2053 # the pattern is a glob on purpose
            if [[ $pattern == */ && $file == "$pattern"* ]] || [[ $file == $pattern ]]; then
                matched=1
                break
            fi
        done <"$files"
        ((matched)) || { echo "documented but not installed: $pattern"; status=1; }
    done <"$patterns"
    while IFS= read -r file; do
        matched=0
        while IFS= read -r pattern; do
            # shellcheck disable=SC2053
            if [[ $pattern == */ && $file == "$pattern"* ]] || [[ $file == $pattern ]]; then
                matched=1
                break
            fi
        done <"$patterns"
        ((matched)) || { echo "installed but not documented in README.md: $file"; status=1; }
    done <"$files"
    return $status
}

# The .deb's files are the ones README.md lists for it.
deb_files_documented() {
    documented_files /usr/ >"$work/deb-documented.txt"
    sed 's|^|/|' "$work/deb-files.txt" | grep -v '^/usr/share/lintian/' >"$work/deb-installed.txt"
    files_match_documented "$work/deb-installed.txt" "$work/deb-documented.txt"
}

# `cmake --install` as a user: into the installing user's home, decided when it runs (HOME here is
# a folder of the test's own, not the one the build was configured with), the files README.md
# lists; with a prefix outside that home, the bundles go under the prefix; the uninstall target
# removes all of it. The build's own install_manifest.txt is put back afterwards.
user_install() {
    local status=0 home="$work/home" manifest="$build_dir/install_manifest.txt" format
    [[ -f $manifest ]] && cp -p "$manifest" "$work/manifest-before"
    mkdir -p "$home"

    HOME="$home" cmake --install "$build_dir" --prefix "$home/.local" >"$work/install.log" || { cat "$work/install.log"; return 1; }
    (cd "$home" && find . -type f | sed 's|^\.|~|' | sort) >"$work/home-installed.txt"
    documented_files '~/' >"$work/home-documented.txt"
    files_match_documented "$work/home-installed.txt" "$work/home-documented.txt" || status=1
    cmake --build "$build_dir" --target uninstall >"$work/uninstall.log" || { cat "$work/uninstall.log"; status=1; }
    if [[ -n "$(find "$home" -type f)" ]]; then
        echo "left after uninstall:"
        find "$home" -type f
        status=1
    fi
    if [[ -n "$(find "$home" -name 'TQ4R_Compressor.*')" ]]; then
        echo "bundles' folders left after uninstall:"
        find "$home" -name 'TQ4R_Compressor.*'
        status=1
    fi

    HOME="$home" cmake --install "$build_dir" --prefix "$work/system" >"$work/install.log" || { cat "$work/install.log"; return 1; }
    for format in vst3 lv2; do
        [[ -d "$work/system/lib/$format/TQ4R_Compressor.$format" ]] || { echo "a prefix outside the home has no lib/$format bundle"; status=1; }
    done
    [[ -z "$(find "$home" -type f)" ]] || { echo "a prefix outside the home installed into the home:"; find "$home" -type f; status=1; }
    cmake --build "$build_dir" --target uninstall >"$work/uninstall.log" || { cat "$work/uninstall.log"; status=1; }
    [[ -z "$(find "$work/system" -type f)" ]] || { echo "left after uninstall:"; find "$work/system" -type f; status=1; }

    if [[ -f "$work/manifest-before" ]]; then
        cp -p "$work/manifest-before" "$manifest"
    else
        rm -f "$manifest"
    fi
    return $status
}

# The tarball's INSTALL.txt names every library the binaries link (needed.txt, from the
# dependencies check), by its file name, besides the C and C++ runtime it names as glibc and GCC.
install_note_names_the_libraries() {
    local note="$work/INSTALL.txt" status=0 lib
    tar -xzf "$tarball" -O "$(grep -E '(^|/)INSTALL.txt$' "$work/tar-files.txt" | head -1)" >"$note" || return 1
    [[ -s "$work/needed.txt" ]] || { echo "no list of linked libraries (the dependencies check makes it)"; return 1; }
    grep -q 'glibc' "$note" && grep -q "GCC" "$note" || { echo "INSTALL.txt does not name glibc and GCC's C++ library"; status=1; }
    while read -r lib; do
        case $lib in
        libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | libpthread.so.* | libdl.so.* | librt.so.* | ld-linux*) continue ;;
        esac
        grep -qF "$lib" "$note" || { echo "INSTALL.txt does not name $lib"; status=1; }
    done <"$work/needed.txt"
    return $status
}

check "the .deb holds every file" file_list
check "the .deb holds the files README.md lists" deb_files_documented
check "Depends covers every linked library" dependencies
check "lintian" run_lintian
check "the unpacked VST3 and LV2 bundles load in the framework's hosts" hosts_load_the_bundles
check "lilv reads the unpacked LV2 bundle via LV2_PATH" lilv_reads_the_lv2_bundle
if ((clap_built)); then
    check "the unpacked CLAP loads in our CLAP host" clap_host_loads_the_clap
fi
check "the unpacked tq4r-render renders the demo" renderer_renders_the_demo
check "the unpacked Standalone runs" standalone_runs
check "desktop entry and icons" desktop_entry
check "manual pages" manual_pages
check "the Slurm job script is in the documentation" job_script
check "the tarball holds the same files and INSTALL.txt" tarball_contents
check "INSTALL.txt names every library the binaries link" install_note_names_the_libraries
check "cmake --install as a user puts the files README.md lists, and uninstall removes them" user_install

echo
if ((${#failures[@]})); then
    printf 'package checks failed:\n' >&2
    printf '  %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "all package checks passed ($(basename "$deb"), $(basename "$tarball"))"
