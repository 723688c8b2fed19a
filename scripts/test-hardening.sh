#!/usr/bin/env bash
# Sanitizer suites and a bounded fuzz run, each in a build directory of its own:
#   build-asan   clang, AddressSanitizer + UndefinedBehaviorSanitizer + libFuzzer coverage:
#                unit tests, hardening tests, allocation test, the LV2's instances and panels, then
#                the saved-state and input fuzzers
#   build-tsan   clang, ThreadSanitizer: the concurrency and lifecycle tests, the LV2's instances
#                and panels (audio on one thread, panels on another), and the renderer's batches
#                (worker threads, each building and running a processor of its own)
#   build-rtsan  clang 22, RealtimeSanitizer: processBlock behind a [[clang::nonblocking]] wrapper
# Exits non-zero if any build, test or fuzz run fails. Environment:
#   TQ4R_BUILD_ROOT     where the build directories go (default: the repository)
#   TQ4R_FUZZ_SECONDS   length of the fuzz run (default 60)
#   TQ4R_HARDENING_ONLY space-separated subset of: asan tsan rtsan
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The compiler-cache settings every script shares.
source "$root/scripts/common.sh"
buildRoot=${TQ4R_BUILD_ROOT:-$root}
fuzzSeconds=${TQ4R_FUZZ_SECONDS:-60}
suites=${TQ4R_HARDENING_ONLY:-asan tsan rtsan}
jobs=${TQ4R_JOBS:-2}

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)

failures=()
scriptStart=$SECONDS

note() { printf '\n=== %s (%ds)\n' "$*" $((SECONDS - scriptStart)); }

fail() {
    echo "FAILED: $*" >&2
    failures+=("$*")
}

# Sanitizer builds at -O1 with NDEBUG (what ships, minus the optimiser's time), no benchmarks.
configureAndBuild() {
    local dir=$1 cc=$2 cxx=$3 sanitizers=$4 extraCxxFlags=$5
    shift 5
    note "configure and build $dir ($sanitizers): $*"
    mkdir -p "$buildRoot/$dir"
    cmake -S "$root" -B "$buildRoot/$dir" "${generator[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS="$extraCxxFlags" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" \
        -DTQ4R_SANITIZERS="$sanitizers" \
        -DTQ4R_BUILD_BENCHMARKS=OFF > "$buildRoot/$dir/configure.log" 2>&1 \
        || { tail -30 "$buildRoot/$dir/configure.log"; return 1; }
    cmake --build "$buildRoot/$dir" -j "$jobs" --target "$@"
}

run() {
    local name=$1
    shift
    note "run $name"
    "$@" || fail "$name"
}

# The LV2 of our own, built with the same sanitizers and loaded by the instrumented lilv test
# hosts: several instances side by side, panels opened and closed while another thread runs audio,
# and the plug-in removed with its panel open (the panels on a virtual display).
lv2Targets=(tq4r_lv2 tq4r_lv2_host_tests tq4r_lv2_ui_tests)
runLv2() {
    local suite=$1 bin=$2
    run "$suite: LV2 instances side by side" "$bin/lv2/tq4r_lv2_host_tests" --gtest_filter='Lv2Host.InstancesRunSideBySide'
    run "$suite: LV2 panels while audio runs, and removed with the panel open" \
        xvfb-run -a -s "-screen 0 1024x768x24" "$bin/lv2/tq4r_lv2_ui_tests" \
        --gtest_filter='Lv2Panel.OpensAndClosesWhileAudioRuns:Lv2Panel.RemovedWithItsPanelOpen'
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
command -v llvm-symbolizer > /dev/null && export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)

if [[ " $suites " == *" asan "* ]]; then
    if configureAndBuild build-asan clang clang++ "address,undefined,fuzzer-no-link" "" \
        tq4r_tests tq4r_hardening_tests tq4r_allocation_tests tq4r_state_fuzzer tq4r_input_fuzzer tq4r_delivery_tests \
        "${lv2Targets[@]}"; then
        bin=$buildRoot/build-asan/tests
        run "asan: unit tests" "$bin/tq4r_tests"
        # The full table of non-finite bursts takes too long here; the normal build runs it.
        run "asan: hardening tests" "$bin/hardening/tq4r_hardening_tests" \
            --gtest_filter='-NonFiniteInput.BurstOnOneOrBothChannelsRecoversWithEverySwitchSetting'

        run "asan: allocation test" "$bin/hardening/tq4r_allocation_tests"
        runLv2 asan "$bin"

        # The delivery's limiter, its envelope and loudness model, on buffers of every block size; at
        # the two common rates (the higher ones take minutes here, the normal build runs them).
        run "asan: delivery tests" "$buildRoot/build-asan/tools/delivery/tests/tq4r_delivery_tests" \
            --gtest_filter='-*/88200Hz:*/96000Hz:*/176400Hz:*/192000Hz'


        # New inputs go to a corpus in the build tree; the committed seeds (real blobs) and
        # regressions (inputs that once failed) are only read.
        corpus=$buildRoot/build-asan/fuzz-corpus
        artifacts=$buildRoot/build-asan/fuzz-artifacts
        mkdir -p "$corpus" "$artifacts"
        run "asan: fuzz setStateInformation for ${fuzzSeconds}s" \
            "$bin/fuzz/tq4r_state_fuzzer" "$corpus" "$root/tests/fuzz/corpus" "$root/tests/fuzz/regressions" \
            -dict="$root/tests/fuzz/state.dict" -max_total_time="$fuzzSeconds" -max_len=4096 \
            -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/"

        # The renderer's inputs: seeded with a small valid file of each format and encoding it reads.
        inputCorpus=$buildRoot/build-asan/input-fuzz-corpus
        mkdir -p "$inputCorpus"
        run "asan: fuzz the audio inputs for ${fuzzSeconds}s" \
            "$bin/fuzz/tq4r_input_fuzzer" "$inputCorpus" "$root/tests/fuzz/input-corpus" "$root/tests/fuzz/input-regressions" \
            -max_total_time="$fuzzSeconds" -max_len=16384 \
            -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/input-"
    else
        fail "asan: build"
    fi
fi

if [[ " $suites " == *" tsan "* ]]; then
    if configureAndBuild build-tsan clang clang++ "thread" "" tq4r_hardening_tests tq4r-render tq4r_render_tests "${lv2Targets[@]}"; then
        export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"
        run "tsan: concurrency and lifecycle tests" \
            "$buildRoot/build-tsan/tests/hardening/tq4r_hardening_tests" --gtest_filter='Concurrency.*:Lifecycle.*'
        runLv2 tsan "$buildRoot/build-tsan/tests"
        # The tests start the instrumented tq4r-render, which inherits TSAN_OPTIONS: a race in a
        # batch's workers ends the child with an error and fails the test that ran it.
        run "tsan: renderer batches" \
            "$buildRoot/build-tsan/tools/render/tests/tq4r_render_tests" --gtest_filter='*RenderBatch*'
    else
        fail "tsan: build"
    fi
fi

if [[ " $suites " == *" rtsan "* ]]; then
    # JUCE 7.0.5 has a template constructor that clang 22 rejects when parsed eagerly.
    if configureAndBuild build-rtsan clang-22 clang++-22 "realtime" "-fdelayed-template-parsing" tq4r_allocation_tests; then
        log=$buildRoot/build-rtsan/rtsan.log
        note "run rtsan: processBlock marked nonblocking"
        RTSAN_OPTIONS="halt_on_error=false:suppress_equal_stacks=true" \
            "$buildRoot/build-rtsan/tests/hardening/tq4r_allocation_tests" 2>&1 | tee "$log"
        status=${PIPESTATUS[0]}
        if [[ $status -ne 0 ]] || grep -q "RealtimeSanitizer" "$log"; then
            fail "rtsan: real-time violations (see $log)"
        fi
    else
        fail "rtsan: build"
    fi
fi

note "done"
if ((${#failures[@]})); then
    printf 'hardening failures:\n' >&2
    printf '  %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "all hardening suites passed"
