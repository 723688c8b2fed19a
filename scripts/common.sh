# Shared set-up for the scripts: repository root, build folder and a compiler cache that works
# across clones (paths are hashed relative to the repository root).
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TQ4R_BUILD_DIR:-$repo_root/build}"
jobs="${TQ4R_JOBS:-2}"

export CCACHE_BASEDIR="$repo_root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# configure_project [<build dir>] [<extra cmake arguments>...]
# Configures (Release) the build folder (default: $build_dir). Every build leg goes through here,
# so configure flags added here reach all of them. TQ4R_CLAP_DIR: a local clap-juce-extensions
# tree (with its submodules) to build the CLAP from.
configure_project() {
    local dir="$build_dir"
    if [[ $# -gt 0 && "$1" != -* ]]; then
        dir="$1"
        shift
    fi
    local clap=()
    if [[ -n "${TQ4R_CLAP_DIR:-}" ]]; then
        clap=(-DTQ4R_CLAP=ON "-DFETCHCONTENT_SOURCE_DIR_CLAP_JUCE_EXTENSIONS=$TQ4R_CLAP_DIR")
    fi
    cmake -S "$repo_root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${clap[@]}" "$@"
}

# configure_and_build [<build dir>] [<extra cmake arguments>...]: configures, then builds everything.
configure_and_build() {
    local dir="$build_dir"
    if [[ $# -gt 0 && "$1" != -* ]]; then
        dir="$1"
    fi
    configure_project "$@"
    cmake --build "$dir" -j "$jobs"
}

# configure_without_tests [<extra cmake arguments>...]: configures $build_dir; a new folder leaves
# the tests and benchmarks out (their packages need not be installed), an existing one keeps its
# choice, so the test command's folder is not reconfigured back and forth.
configure_without_tests() {
    local lean=()
    [[ -f "$build_dir/CMakeCache.txt" ]] || lean=(-DTQ4R_BUILD_TESTS=OFF -DTQ4R_BUILD_BENCHMARKS=OFF)
    configure_project "${lean[@]}" "$@"
}
