#!/usr/bin/env bash
# The host beside the flow meters an operator would pick instead, on the
# benchmark's captures:  bench/peers.sh
# softflowd (on its own, and exporting IPFIX to a local nfcapd), argus (its
# server reading the file and writing its records to a file) and ndpiReader
# against the command-line host with the tunnel plug-in (on its own, with
# --ipfix to the same nfcapd, and with --ipfix-file). Every program runs in
# one process per run pinned to one core, the rounds interleaved (every
# program at every flow count once per round); its CPU time (user + system,
# from wait4) on a 1000-frame capture of the same kind is taken off as its
# start-up, and the rest divided by the packets between the two. The report
# gives each peer's CPU time per packet as a ratio to ours, the flows and
# packets each one counted, the cost of the IPFIX export per exported flow
# and the peak memory. Not part of the tests; CI does not run it.
#
# Installs the missing peers first (scripts/bench-peer-packages.txt, through
# scripts/setup.sh). The collector listens on 127.0.0.1 only, on a free port,
# one nfcapd per exporting run; every run is bounded by `timeout`.
#
# Settings (environment): BENCH_BUILD (as run.sh), BENCH_FRAMES (2000000),
# BENCH_PEERS_FLOWS ("1000 100000"), BENCH_REPS (5), BENCH_CPU (the core the
# timed runs are pinned to; default the last one; the collector gets the one
# before), BENCH_QUICK=1 (tiny sizes, a smoke run).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
FRAMES=${BENCH_FRAMES:-2000000}
FLOW_COUNTS=${BENCH_PEERS_FLOWS:-"1000 100000"}
REPS=${BENCH_REPS:-5}
CPU=${BENCH_CPU:-$(($(nproc) - 1))}
if [[ ${BENCH_QUICK:-0} == 1 ]]; then
    FRAMES=50000 FLOW_COUNTS="100 1000" REPS=3
fi
BASE_FRAMES=1000  # the start-up capture
LIMIT=900         # seconds: no run may go on longer than this
DATA=$BUILD/data
RUN=$BUILD/peers
RAW=$BUILD/peers-raw.txt
OUT=$BUILD/peers-output.txt

"$ROOT/scripts/setup.sh" bench-peer-packages.txt >&2

echo "== build (Release) in $BUILD" >&2
[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT/bench" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"${BENCH_JOBS:-2}" >/dev/null

HOST=$BUILD/host/zembrat-host
TUN_PLUGIN=$BUILD/project/ip6tun/zembrat-ip6tun.so
PIN=(taskset -c "$CPU")
COLLECTOR_PIN=(taskset -c "$(( CPU > 0 ? CPU - 1 : 1 ))")
if ! command -v taskset >/dev/null; then PIN=() COLLECTOR_PIN=(); fi
rm -rf "$RUN" && mkdir -p "$RUN" "$DATA"
: >"$RAW"

capture() {  # capture FRAMES FLOWS -> path; the same files as run.sh's
    local f=$DATA/bench-$1-$2.pcap
    [[ -s $f ]] || "$BUILD/make_bench_capture" --out "$f" --frames "$1" --flows "$2" >&2
    echo "$f"
}

# The collector: one nfcapd per exporting run, on 127.0.0.1 and a port
# nothing else holds, on a core of its own; stopped once its socket is empty.
COLLECTOR_PID="" PORT=""
free_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
start_collector() {  # start_collector DIR
    local dir=$1 i
    rm -rf "$dir" && mkdir -p "$dir/flows"
    PORT=$(free_port)
    timeout "$LIMIT" "${COLLECTOR_PIN[@]}" nfcapd -b 127.0.0.1 -p "$PORT" -w "$dir/flows" -t 3600 \
        -B 16777216 >"$dir/log" 2>&1 &
    COLLECTOR_PID=$!
    for ((i = 0; i < 100; i++)); do
        grep -q 'Startup' "$dir/log" && return 0
        sleep 0.05
    done
    echo "peers.sh: nfcapd did not start:" >&2
    cat "$dir/log" >&2
    exit 1
}
stop_collector() {
    local i q
    for ((i = 0; i < 100; i++)); do  # let it read what is still queued
        q=$(ss -Hnul "sport = :$PORT" 2>/dev/null | awk '{print $2}')
        [[ ${q:-0} == 0 ]] && break
        sleep 0.05
    done
    sleep 0.2
    kill -TERM "$COLLECTOR_PID" 2>/dev/null || true
    wait "$COLLECTOR_PID" 2>/dev/null || true
    COLLECTOR_PID=""
}
trap '[[ -z $COLLECTOR_PID ]] || kill -TERM "$COLLECTOR_PID" 2>/dev/null || true' EXIT

# One timed run: its CPU time goes to the raw file; the first round keeps its
# outputs (and the collector's log) for the counts.
timed() {  # timed LABEL FLOWS SIZE FRAMES FILE REP
    local label=$1 n=$2 size=$3 frames=$4 f=$5 rep=$6 dir cmd exporting=0 t
    dir=$RUN/$label-$n-$size
    mkdir -p "$dir"
    if [[ $label == *_export || $label == ours_ipfix ]]; then
        exporting=1
        start_collector "$dir/collector"
    fi
    case $label in
        ours) cmd=("$HOST" --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --format none) ;;
        ours_ipfix)
            cmd=("$HOST" --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --format none
                 --ipfix "127.0.0.1:$PORT") ;;
        ours_ipfix_file) rm -f "$dir/flows.ipfix"
            cmd=("$HOST" --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --format none
                 --ipfix-file "$dir/flows.ipfix") ;;
        # -m: room for every flow, so that none is expired early; -c none: no
        # control socket (with one it waits for a connection before reading).
        softflowd) cmd=(softflowd -r "$f" -d -c none -p "$dir/pid" -v 10 -6 -m "$FRAMES") ;;
        softflowd_export)
            cmd=(softflowd -r "$f" -d -c none -p "$dir/pid" -v 10 -6 -m "$FRAMES" -n "127.0.0.1:$PORT") ;;
        # -X: the built-in configuration, not /etc/argus.conf.
        argus) rm -f "$dir/flows.argus"; cmd=(argus -X -r "$f" -w "$dir/flows.argus") ;;
        ndpireader) cmd=(ndpiReader -i "$f") ;;
    esac
    # In its own folder: whatever a program writes beside it stays there.
    t=$(cd "$dir" && python3 "$ROOT/bench/cpu_time.py" out err timeout "$LIMIT" "${PIN[@]}" "${cmd[@]}")
    if ((exporting)); then stop_collector; fi
    echo "PEER $label flows=$n size=$size frames=$frames rep=$rep $t" | tee -a "$RAW" >&2
    if [[ $rep == 0 && $size == big ]]; then  # what it counted, kept for the report
        mkdir -p "$RUN/counts/$label-$n"
        cp "$dir/out" "$dir/err" "$RUN/counts/$label-$n/"
        if ((exporting)); then cp "$dir/collector/log" "$RUN/counts/$label-$n/collector"; fi
        if [[ $label == argus ]]; then  # its packets, and its records less the two of its own start and stop
            racount -r "$dir/flows.argus" >"$RUN/counts/$label-$n/racount" 2>&1
            ra -r "$dir/flows.argus" -n -s proto 2>/dev/null |
                awk 'NR > 1 && $1 != "man" { n++ } END { print "flow records:", n + 0 }' >"$RUN/counts/$label-$n/ra"
        fi
    fi
    return 0
}

LABELS=(ours ours_ipfix ours_ipfix_file softflowd softflowd_export argus ndpireader)
for n in $FLOW_COUNTS; do
    big=$(capture "$FRAMES" "$n")
    capture "$BASE_FRAMES" "$n" >/dev/null
done
sync  # the captures' write-back must not run under the timed runs
echo "PEERS_SETUP frames=$FRAMES base_frames=$BASE_FRAMES flows=${FLOW_COUNTS// /,} reps=$REPS cpu=$CPU" \
    "bytes=$(stat -c %s "$big")" | tee -a "$RAW" >&2
for ((r = 0; r < REPS; r++)); do
    for n in $FLOW_COUNTS; do
        big=$(capture "$FRAMES" "$n")
        base=$(capture "$BASE_FRAMES" "$n")
        cat "$big" "$base" >/dev/null  # page-cached
        for label in "${LABELS[@]}"; do
            timed "$label" "$n" big "$FRAMES" "$big" "$r"
            timed "$label" "$n" base "$BASE_FRAMES" "$base" "$r"
        done
    done
done

python3 "$ROOT/bench/peers_report.py" "$RAW" "$RUN/counts" | tee "$OUT"
echo "(raw lines in $RAW, report in $OUT, outputs of the first round in $RUN/counts)" >&2
