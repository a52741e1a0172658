#!/bin/sh
# Builds the plug-ins, the stand-ins and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (every report fatal), runs the tests, then runs the
# sanitized command-line host with the tunnel plug-in and with the capture
# plug-in over every capture in ../shared/captures/ and over samples/*.pcap.
#
#   scripts/sanitize.sh            build dir: build-asan/ (ASAN_BUILD_DIR overrides)
#   SKIP_CTEST=1 scripts/sanitize.sh   only the runs over the captures
#
# Leak checking is on. The plug-ins never free their contexts (the host owns
# their lifetime until the process ends), so allocations made inside their init
# entry points are suppressed by scripts/lsan.supp; any other leak fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ASAN_BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-4}

ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

cmake -S "$root" -B "$build" -DZEMBRAT_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"

if [ "${SKIP_CTEST:-0}" != 1 ]; then
    (cd "$build" && ctest --output-on-failure -j"$jobs")
fi

host="$build/host/zembrat-host"
tunnel="$build/ip6tun/zembrat-ip6tun.so"
capture="$build/input_pcap/capture_input_plugin.so"
for f in "$host" "$tunnel" "$capture"; do
    [ -e "$f" ] || { echo "sanitize: missing $f" >&2; exit 1; }
done

# The process kind needs the GeoIP databases; without them it is left out.
process_args="--process-params no_geo"
if [ -r /usr/share/GeoIP/GeoIP.dat ] && [ -r /usr/share/GeoIP/GeoIPv6.dat ]; then
    process_args=""
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0
ran=0

# One run of the host; fails on a non-zero status or any sanitizer report.
run() {
    label=$1
    shift
    ran=$((ran + 1))
    if "$host" "$@" --format csv --no-eof-wait >"$log" 2>&1 &&
        ! grep -q -E 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer' "$log"; then
        printf 'ok    %-8s %s (%s lines)\n' "$label" "$capture_name" "$(wc -l <"$log")"
    else
        printf 'FAIL  %-8s %s\n' "$label" "$capture_name"
        sed -n '1,60p' "$log"
        failed=$((failed + 1))
    fi
}

captures=""
if [ -d "$root/../shared/captures" ]; then
    captures=$(ls "$root"/../shared/captures/*.pcap 2>/dev/null || true)
else
    echo "sanitize: no ../shared/captures/ next to the repository; only the samples are run"
fi
for pcap in $captures "$root"/samples/*.pcap; do
    [ -e "$pcap" ] || continue
    capture_name=$(basename "$pcap")
    # shellcheck disable=SC2086
    run tunnel --input "$tunnel" --input-params "pcap_file=$pcap" $process_args
    run tunnel0 --input "$tunnel" --input-params "pcap_file=$pcap" --no-process --mac-offset-zero
    run capture --input "$capture" --input-params "file=$pcap"
done

echo "sanitize: $ran runs, $failed failed"
[ "$failed" -eq 0 ]
