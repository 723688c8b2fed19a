#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing. With no argument: what building and running
# the plug-ins and the renderer needs (scripts/run.sh). With --tests: also what the tests, the
# packages' checks, the sanitizer suites and the benchmarks need (scripts/test.sh). Further
# arguments name more packages. Run as root (or with sudo available).
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source lv2-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libflac-dev libogg-dev libvorbis-dev
    # The renderer's Opus decoder (pre-skip, end trimming and holes handled by the library).
    libopusfile-dev
    # The renderer's MP3 decoder, strict about frames that lose sync.
    libmpg123-dev
    # The renderer's command line.
    libcli11-dev
    # The renderer's MP3 and Opus outputs (LAME's gapless info frame; pre-skip, end trimming and
    # resampling to 48 kHz by libopusenc), and its tags and pictures across formats (TagLib).
    libmp3lame-dev libopusenc-dev libtag1-dev
    # The default sans-serif face the panel's readouts are drawn (and measured) with.
    fonts-dejavu-core
)

test_packages=(
    # Encoders the renderer's tests make files with.
    vorbis-tools lame opus-tools flac sndfile-programs
    # The independent decoder and tag reader the renderer's outputs are read back with (ffprobe,
    # ffmpeg), and what reads a delivered WAV's bext chunk back.
    ffmpeg
    libgtest-dev googletest libbenchmark-dev
    # The reference loudness meter the renderer's own is held to.
    libebur128-dev
    lilv-utils xvfb xauth x11-utils
    # The LV2 host tests drive the built LV2 through lilv, as lilv-based hosts do.
    liblilv-dev
    # The LV2 in Ardour, headless: Ardour's Lua session tool (ardour7-lua) on its dummy backend.
    ardour
    # The real-window test drives the Standalone with real input events, and logs what it receives
    # through the X server's RECORD extension (Xtst).
    xdotool libxtst-dev
    # The Standalone's JACK tests run a real JACK server (its dummy backend).
    jackd2
    # Packaging (scripts/package.sh) and its checks: shlibdeps, manual pages, lintian.
    dpkg-dev file help2man man-db groff-base lintian desktop-file-utils
    # Sanitizer runtimes and libFuzzer: clang 14 only recommends its own, so name it.
    clang libclang-rt-14-dev clang-22 libclang-rt-22-dev llvm ninja-build
    # The archive recipes on real schedulers: a one-node Slurm, GNU parallel, the test's audio
    # files and its reading of the JSON Lines.
    munge slurmctld slurmd slurm-client parallel sox jq
    # The JUCE 8 leg: Debian's source package, checked against the archive's keys and unpacked.
    debian-archive-keyring
)

if [[ "${1:-}" == --tests ]]; then
    shift
    packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    echo "Installing: ${missing[*]}"
    # apt and dpkg report every package they unpack and set up, and debconf its own notes; the log
    # keeps all of that, and the terminal gets what was installed, or apt's errors and the log.
    log="$(mktemp "${TMPDIR:-/tmp}/tq4r-apt.XXXXXX.log")"
    if ! { $SUDO apt-get update -qq &&
           DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
           >"$log" 2>&1; then
        echo "apt-get failed:" >&2
        grep -E '^(E|W):' "$log" >&2 || tail -n 20 "$log" >&2
        echo "(apt's whole output: $log)" >&2
        exit 1
    fi
    installed="$(sed -n 's/^Setting up \([^ :]*\).*/\1/p' "$log" | sort -u)"
    echo "Installed $(wc -w <<<"$installed") packages (those named and what they depend on)."
    rm -f "$log"
fi
