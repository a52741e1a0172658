#!/usr/bin/env bash
# The throughput benchmark, in one command:  bench/run.sh
# Builds a Release configuration of the plug-ins, the host and the drivers,
# writes the captures, measures (a)-(f) on the same page-cached file, the
# cost at three flow counts, instructions per packet under callgrind and
# allocations per packet, and prints one report. Not part of the tests.
#
# Settings (environment): BENCH_BUILD build folder (default build-bench in
# the repository, ignored by git), BENCH_FRAMES (2000000), BENCH_FLOWS
# (100000), BENCH_REPS (5), BENCH_CPU (the core the timed runs are pinned
# to; default the last one), BENCH_JOBS (build jobs, 2), BENCH_FILTER (the
# packet filter of (fb), (fc)), BENCH_TSHARK_FRAMES
# (200000), BENCH_CALLGRIND_FRAMES (200000), BENCH_SCALE_FLOWS
# ("1000 100000 1000000"), BENCH_SPAN_FLOWS (10000000, the flows of the
# expiry figure (g)), BENCH_SPAN_REPS (3), BENCH_MEM_FLOWS (1000000, the
# open flows of the memory figure (m), in twice as many frames),
# BENCH_CEIL_FRAMES and BENCH_CEIL_FLOWS (200000 and 100000, the capture of
# the table ceiling figure (h)), BENCH_QUICK=1 (tiny sizes, a smoke run);
# the scaling across card channels has its own, at the top of scaling.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
FRAMES=${BENCH_FRAMES:-2000000}
FLOWS=${BENCH_FLOWS:-100000}
REPS=${BENCH_REPS:-5}
CPU=${BENCH_CPU:-$(($(nproc) - 1))}
JOBS=${BENCH_JOBS:-2}
TSHARK_FRAMES=${BENCH_TSHARK_FRAMES:-200000}
CG_FRAMES=${BENCH_CALLGRIND_FRAMES:-200000}
SCALE_FLOWS=${BENCH_SCALE_FLOWS:-"1000 100000 1000000"}
SPAN_FLOWS=${BENCH_SPAN_FLOWS:-10000000}
SPAN_REPS=${BENCH_SPAN_REPS:-3}
# The packet filter measured in (fb), (fc): the tunnels' own traffic.
FILTER=${BENCH_FILTER:-"udp port 3544 or ip proto 41"}
MEM_FLOWS=${BENCH_MEM_FLOWS:-1000000}
CEIL_FRAMES=${BENCH_CEIL_FRAMES:-200000}
CEIL_FLOWS=${BENCH_CEIL_FLOWS:-100000}
if [[ ${BENCH_QUICK:-0} == 1 ]]; then
    FRAMES=50000 FLOWS=1000 REPS=3 TSHARK_FRAMES=5000 CG_FRAMES=5000 SCALE_FLOWS="100 1000 10000"
    SPAN_FLOWS=100000 MEM_FLOWS=25000
fi
DATA=$BUILD/data
OUT=$BUILD/bench-output.txt
RAW=$BUILD/bench-raw.txt

echo "== build (Release) in $BUILD" >&2
cmake -S "$ROOT/bench" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$JOBS" >/dev/null
mkdir -p "$DATA"

# The project puts the host in host/ of the top build folder (CMAKE_BINARY_DIR).
HOST=$BUILD/host/zembrat-host
PCAP_PLUGIN=$BUILD/project/input_pcap/capture_input_plugin.so
TUN_PLUGIN=$BUILD/project/ip6tun/zembrat-ip6tun.so
SHIM=$BUILD/cli_shim.so
SYNTHETIC=$BUILD/synthetic_input_plugin.so
PIN=(taskset -c "$CPU")
command -v taskset >/dev/null || PIN=()

capture() {  # capture NAME FRAMES FLOWS -> path; written once per setting
    local f=$DATA/$1-$2-$3.pcap
    [[ -s $f ]] || "$BUILD/make_bench_capture" --out "$f" --frames "$2" --flows "$3" >&2
    echo "$f"
}
warm() { cat "$1" >/dev/null; }

: >"$RAW"
raw() { tee -a "$RAW" >&2; }

MAIN=$(capture bench "$FRAMES" "$FLOWS")
sync  # the capture's write-back must not run under the timed loops
warm "$MAIN"

# Through the command-line host: its own loop, timed by the preloaded shim
# from the first read to the end-of-input signal (--no-eof-wait).
cli() {  # cli LABEL HOST-ARGS...
    local label=$1
    shift
    LD_PRELOAD=$SHIM "${PIN[@]}" "$HOST" "$@" --no-eof-wait --format csv 2>&1 >/dev/null |
        sed -n "s/^CLI_SHIM /CLI $label /p" | raw
}
bench_host() { "${PIN[@]}" "$BUILD/bench_host" "$@" 2>/dev/null | raw; }

# One round measures everything once, in one process each; rounds repeat
# it, so a change in the machine's load falls on every figure alike.
round() {  # round FILE SUFFIX
    local f=$1 x=$2
    "${PIN[@]}" "$BUILD/pcap_read_loop" "$f" 1 | sed "s/a_libpcap_read/a_libpcap_read$x/" | raw
    bench_host --input "$PCAP_PLUGIN" --input-params "file=$f" --reps 1 --label "b_capture_input$x"
    bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --reps 1 --label "c_tunnel_input$x"
    cli "b_capture_input$x" --input "$PCAP_PLUGIN" --input-params "file=$f"
    cli "c_tunnel_input$x" --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process
    # The host's loop before it read in groups: one record at a time.
    bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --reps 1 --batch 1 \
        --label "oc_tunnel_input$x"
    if [[ -x $BUILD/bench_host_variant ]]; then  # the proposed hot-path change
        "${PIN[@]}" "$BUILD/bench_host_variant" --input "$PCAP_PLUGIN" --input-params "file=$f" --reps 1 \
            --label "vb_capture_input$x" 2>/dev/null | raw
        "${PIN[@]}" "$BUILD/bench_host_variant" --input "$TUN_PLUGIN" --input-params "pcap_file=$f" \
            --no-process --reps 1 --label "vc_tunnel_input$x" 2>/dev/null | raw
        HOST=$BUILD/zembrat-host-variant cli "vc_tunnel_input$x" --input "$TUN_PLUGIN" \
            --input-params "pcap_file=$f" --no-process
    fi
    if [[ -z $x ]]; then
        # (a) as libpcap opens a file on its own, with stdio's buffer.
        "${PIN[@]}" "$BUILD/pcap_read_loop" "$f" 1 --stdio-buffer | raw
        bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --reps 1 --label d_tunnel_geoip
        cli d_tunnel_geoip --input "$TUN_PLUGIN" --input-params "pcap_file=$f"
        # (b) and (c) with the packet filter of -f in the host's parser.
        bench_host --input "$PCAP_PLUGIN" --input-params "file=$f" --filter "$FILTER" --reps 1 \
            --label fb_capture_input
        bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --filter "$FILTER" \
            --reps 1 --label fc_tunnel_input
        cli fc_tunnel_input --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process -f "$FILTER"
    fi
}

echo "== (a)-(d), $REPS rounds" >&2
for ((r = 0; r < REPS; r++)); do round "$MAIN" ""; done
echo "== (e) digest floor" >&2
"${PIN[@]}" "$BUILD/digest_floor" --frames "$FRAMES" --flows "$FLOWS" --reps "$REPS" | raw
# The short (no tunnel: MAC area and outer hash) and long (tunnelled) digests alone.
"${PIN[@]}" "$BUILD/digest_floor" --frames "$FRAMES" --flows "$FLOWS" --reps "$REPS" --tunnel-percent 0 |
    sed -n 's/RESULT e_digest_floor/RESULT e_short_digest/p' | raw
"${PIN[@]}" "$BUILD/digest_floor" --frames "$FRAMES" --flows "$FLOWS" --reps "$REPS" --tunnel-percent 100 |
    sed -n 's/RESULT e_digest_floor/RESULT e_long_digest/p' | raw
# What the tunnel plug-in really feeds MD5 on the same file, against the model above.
"$BUILD/bench_digest_check" --input "$TUN_PLUGIN" --input-params "pcap_file=$MAIN" --no-process \
    --reps 1 2>/dev/null | grep '^DIGEST' | raw

echo "== (f) tshark" >&2
if command -v tshark >/dev/null; then
    TS=$(capture bench "$TSHARK_FRAMES" "$FLOWS")  # the first frames of the main capture
    TS0=$(capture bench 1000 "$FLOWS")
    warm "$TS"
    tshark_ns() {
        local s e
        s=$(date +%s%N)
        "${PIN[@]}" tshark -n -r "$1" -T fields -e ipv6.src -e ipv6.dst -e ipv6.nxt \
            -e tcp.srcport -e udp.srcport >/dev/null 2>&1
        e=$(date +%s%N)
        echo $((e - s))
    }
    for ((r = 0; r < 3; r++)); do
        echo "TSHARK frames=$TSHARK_FRAMES ns=$(tshark_ns "$TS") base_frames=1000 base_ns=$(tshark_ns "$TS0")" | raw
    done
else
    echo "TSHARK absent" | raw
fi

echo "== cost by flow count" >&2
for n in $SCALE_FLOWS; do
    f=$(capture bench "$FRAMES" "$n")
    sync
    warm "$f"
    for ((r = 0; r < REPS; r++)); do
        round "$f" "_flows_$n"
        # Steady state: a second pass over the file, every flow already in the table.
        bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --reps 1 --warm-pass \
            --label "c_steady_flows_$n"
        bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$f" --no-process --reps 1 --warm-pass \
            --batch 1 --label "oc_steady_flows_$n"
        if [[ -x $BUILD/bench_host_variant ]]; then
            "${PIN[@]}" "$BUILD/bench_host_variant" --input "$TUN_PLUGIN" --input-params "pcap_file=$f" \
                --no-process --reps 1 --warm-pass --label "vc_steady_flows_$n" 2>/dev/null | raw
        fi
    done
done

echo "== (g) flow expiry by packet-time span" >&2
# The same flows (2 packets each, in blocks of 1% open at once) over 10 s,
# where nothing times out before the end, and over 1000 s, where the flows
# time out as the input goes: the sweeps' cost must follow what expires.
span() {  # span SECONDS FLOWS -> the synthetic input's parameters
    echo "flows=$2,packets=2,seconds=$1,window=$(($2 / 100))"
}
for ((r = 0; r < SPAN_REPS; r++)); do
    for s in 10 1000; do
        bench_host --input "$SYNTHETIC" --input-params "$(span $s "$SPAN_FLOWS")" --reps 1 --label "g_span_$s"
    done
done
echo "SPAN flows=$SPAN_FLOWS" | raw

echo "== (h) time slices and the report page" >&2
# The sinks of --stats TUN_TYPE alone, with --interval (auto: 200 slices of
# 10 ms over the capture's 2 s; 1 ms: 2000 slices), of --stats src_ip, a
# key with a value per flow, alone and with --interval, and of --report;
# each timed to the end of the export of every flow, where the sinks do
# their work.
sinks() { bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$MAIN" --no-process --reps 1 "$@"; }
for ((r = 0; r < REPS; r++)); do
    sinks --stats TUN_TYPE --label h_stats
    sinks --stats TUN_TYPE --interval auto --label h_slices_auto
    sinks --stats TUN_TYPE --interval 0.001 --label h_slices_1ms
    sinks --stats src_ip --label h_stats_src
    sinks --stats src_ip --interval auto --label h_slices_src
    sinks --report "$DATA/report.html" --label h_report
done

echo "== (m) memory per open flow" >&2
# A capture of MEM_FLOWS flows in twice as many frames spans 2 s of packet
# time, so every flow is open at its end: the bytes the meter holds for its
# flows (its own count, and the growth of the resident set), by input kind;
# the synthetic input's records have no extension block, as the card's.
MEM=$(capture bench $((2 * MEM_FLOWS)) "$MEM_FLOWS")
warm "$MEM"
# No ceiling here (--max-flows at its largest): every flow stays.
memory() { bench_host "$@" --reps 1 --memory --max-flows 2147483647; }
memory --input "$PCAP_PLUGIN" --input-params "file=$MEM" --label m_capture_input
memory --input "$TUN_PLUGIN" --input-params "pcap_file=$MEM" --no-process --label m_tunnel_input
memory --input "$TUN_PLUGIN" --input-params "pcap_file=$MEM" --label m_tunnel_geoip
memory --input "$SYNTHETIC" --input-params "flows=$MEM_FLOWS,packets=2,seconds=10,window=$MEM_FLOWS" \
    --label m_synthetic

echo "== (k) flow table ceiling" >&2
# The command-line host with the tunnel input kind over CEIL_FRAMES packets
# of CEIL_FLOWS flows, with --max-flows 2000 and without: its summary and
# its peak resident memory (GNU time's maximum resident set size).
CEIL=$(capture bench "$CEIL_FRAMES" "$CEIL_FLOWS")
warm "$CEIL"
if [[ -x /usr/bin/time ]]; then
    for cap in none 2000; do
        extra=()
        [[ $cap != none ]] && extra=(--max-flows "$cap")
        /usr/bin/time -o "$DATA/ceiling.time" -f "%M" "$HOST" --input "$TUN_PLUGIN" --input-params \
            "pcap_file=$CEIL" --no-process --no-eof-wait --format none "${extra[@]}" \
            2>"$DATA/ceiling.err" >/dev/null || true
        summary=$(sed -n 's/^packets read: \([0-9]*\), flows: \([0-9]*\), in flows: \([0-9]*\).*/packets=\1 flows=\2 in_flows=\3/p' "$DATA/ceiling.err")
        early=$(sed -n 's/^exported early, table full: \([0-9]*\).*/\1/p' "$DATA/ceiling.err")
        echo "CEILING max_flows=$cap $summary early=${early:-0} peak_kb=$(tail -1 "$DATA/ceiling.time")" | raw
    done
else
    echo "CEILING absent" | raw
fi

echo "== idle card" >&2
# The command-line host on the emulated card once its one channel is spent:
# the CPU it takes while waiting for packets, over 3 s.
IDLE=$DATA/idle-card
rm -rf "$IDLE" && mkdir -p "$IDLE/szedataII0"
cp "$ROOT/samples/ip6tun-demo.pcap" "$IDLE/szedataII0/channel0.pcap"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
SZE2_EMULATION_DIR=$IDLE "$HOST" --input "$TUN_PLUGIN" --input-params dmacard=1 --format none \
    --quiet 2>/dev/null &
idle_pid=$!
sleep 1
t0=$(cpu_ticks $idle_pid)
sleep 3
t1=$(cpu_ticks $idle_pid)
kill -INT $idle_pid
wait $idle_pid || true
echo "IDLE seconds=3 cpu_ticks=$((t1 - t0)) clk_tck=$(getconf CLK_TCK)" | raw

echo "== allocations" >&2
bench_host --input "$PCAP_PLUGIN" --input-params "file=$MAIN" --count-allocs --label b_capture_input
bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$MAIN" --no-process --count-allocs --label c_tunnel_input
bench_host --input "$TUN_PLUGIN" --input-params "pcap_file=$MAIN" --count-allocs --label d_tunnel_geoip

echo "== callgrind" >&2
if command -v valgrind >/dev/null; then
    CG=$(capture bench "$CG_FRAMES" $((CG_FRAMES / 20)))
    cg_report() {  # cg_report KIND: instructions collected, and the profile by function
        local ir
        ir=$(callgrind_annotate "$DATA/callgrind.$1" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,)
        echo "CALLGRIND $1 frames=$CG_FRAMES ir=$ir" | raw
        callgrind_annotate --inclusive=no "$DATA/callgrind.$1" 2>/dev/null >"$DATA/callgrind.$1.txt"
    }
    for kind in b c c1 fb fc vb vc g10 g1000; do
        exe=$BUILD/bench_host
        [[ $kind == v* ]] && exe=$BUILD/bench_host_variant
        [[ -x $exe ]] || continue
        if [[ $kind == *b ]]; then args=(--input "$PCAP_PLUGIN" --input-params "file=$CG")
        elif [[ $kind == g* ]]; then  # (g) with as many packets as the capture has frames
            args=(--input "$SYNTHETIC" --input-params "$(span "${kind#g}" $((CG_FRAMES / 2)))")
        else args=(--input "$TUN_PLUGIN" --input-params "pcap_file=$CG" --no-process); fi
        [[ $kind == c1 ]] && args+=(--batch 1)  # the loop one record at a time
        [[ $kind == f* ]] && args+=(--filter "$FILTER")  # -f in the host's parser
        valgrind --tool=callgrind --callgrind-out-file="$DATA/callgrind.$kind" \
            --toggle-collect='*FlowMeter::run*' "$exe" "${args[@]}" --reps 1 --label cg 2>/dev/null >/dev/null
        cg_report "$kind"
        if [[ $kind == f* ]]; then  # the filter program alone: libpcap's interpreter
            fir=$(callgrind_annotate --inclusive=yes "$DATA/callgrind.$kind" 2>/dev/null |
                sed -n 's/^ *\([0-9,]*\) .*pcap_offline_filter \[.*/\1/p' | head -1 | tr -d ,)
            echo "CALLGRIND_FILTER $kind frames=$CG_FRAMES ir=$fir" | raw
        fi
    done
    # The read loop (a) and the digest floor (e) over the same frames: the
    # targets in instructions are (c)-(a) and ((c)-(b))/(e).
    valgrind --tool=callgrind --callgrind-out-file="$DATA/callgrind.a" --toggle-collect='*run_loop*' \
        "$BUILD/pcap_read_loop" "$CG" 1 >/dev/null 2>&1
    cg_report a
    valgrind --tool=callgrind --callgrind-out-file="$DATA/callgrind.e" --toggle-collect='*run_loop*' \
        "$BUILD/digest_floor" --frames "$CG_FRAMES" --flows $((CG_FRAMES / 20)) --reps 1 >/dev/null 2>&1
    cg_report e
else
    echo "CALLGRIND absent" | raw
fi

echo "== scaling across card channels" >&2
BENCH_BUILD=$BUILD BENCH_REPS=$REPS "$ROOT/bench/scaling.sh" "$RAW"

python3 "$ROOT/bench/report.py" "$RAW" "$MAIN" "$CPU" "$FILTER" | tee "$OUT"
echo "(raw lines in $RAW, report in $OUT, profiles in $DATA/callgrind.*.txt)" >&2
