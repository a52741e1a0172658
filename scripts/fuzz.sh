#!/bin/sh
# Builds the fuzz targets (fuzz/: the main project configured with clang and
# ZEMBRAT_FUZZ=ON, libFuzzer, ASan and UBSan) and runs
# each for a bounded time on its committed seeds; fails on any crash, sanitizer
# report, invariant failure, leak or time-out. Stops by itself.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET]      default 60
#   FUZZ_BUILD_DIR   build folder (default build-fuzz/ in the repository)
#   FUZZ_TARGETS     space-separated subset of the targets
#   FUZZ_JOBS        parallel runs (default 1; each target runs on one core)
#
# New inputs go to a corpus inside the build folder, never into fuzz/corpus/;
# crash inputs to BUILD/artifacts/TARGET/. Leak checking is on; the plug-ins'
# contexts, never freed by design, are suppressed inside the targets.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}
targets=${FUZZ_TARGETS:-"frame ipv6 teredo ayiya proto41 params_ip6tun params_capture params_dmacard params_geo sze2_reader"}

# libFuzzer comes with clang's runtime; install both where they are missing.
fuzzer_works() {
    command -v clang++ >/dev/null 2>&1 &&
        printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}\n' |
            clang++ -fsanitize=fuzzer -x c++ - -o /dev/null >/dev/null 2>&1
}
if ! fuzzer_works; then
    echo "fuzz: installing clang and its runtime"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev
    fuzzer_works || { echo "fuzz: clang cannot build a fuzzer here" >&2; exit 1; }
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEMBRAT_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target fuzzers

ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS UBSAN_OPTIONS

run_one() {
    t=$1
    work="$build/corpus/$t"
    art="$build/artifacts/$t"
    log="$build/logs/$t.log"
    mkdir -p "$work" "$art" "$build/logs"
    # -timeout: one input taking over 10 s is a hang; the outer timeout is a
    # last resort should the fuzzer itself not stop.
    if timeout -k 10 $((seconds + 120)) "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" \
        -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$art/" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 |
            sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p')
        printf 'ok    %-16s %s executions, %s\n' "$t" "${runs:-?}" "${cov:-?}"
    else
        printf 'FAIL  %-16s (log %s, inputs in %s)\n' "$t" "$log" "$art"
        grep -E 'invariant failed|ERROR:|runtime error|SUMMARY' "$log" | head -5
        return 1
    fi
}

status=0
if [ "$jobs" -le 1 ]; then
    for t in $targets; do run_one "$t" || status=1; done
else
    # Batches of FUZZ_JOBS runs; each batch ends after SECONDS.
    pids=""
    n=0
    for t in $targets; do
        run_one "$t" &
        pids="$pids $!"
        n=$((n + 1))
        if [ "$n" -ge "$jobs" ]; then
            for p in $pids; do wait "$p" || status=1; done
            pids=""
            n=0
        fi
    done
    for p in $pids; do wait "$p" || status=1; done
fi
[ "$status" -eq 0 ] && echo "fuzz: all targets clean" || echo "fuzz: failures above" >&2
exit "$status"
