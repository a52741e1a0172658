#!/usr/bin/env bash
# Scaling across card channels: N = 1, 2, 4, 8 command-line hosts, each
# reading its own DMA channel of the emulated card through the tunnel
# plug-in's card source (dmacard=<1 << i>), all reading together; then the
# same N with a trivial reader of the card (card_read_loop), which is the
# emulated card's delivery alone. Called by run.sh, or on its own:
#     bench/scaling.sh [RAW-FILE]
# appends its raw lines to RAW-FILE (default $BUILD/scaling-raw.txt) and,
# run on its own, prints its part of the report.
#
# Every process is timed by the preloaded cli_shim.so from its first card
# read to the first read that finds every channel exhausted (a card has no
# end of input), which then stops it with SIGINT. SHIM_START_AT holds each
# first read until one moment, so the N processes read together.
#
# Settings (environment): BENCH_BUILD (as run.sh), BENCH_SCALING_FRAMES
# (150000 frames per channel), BENCH_SCALING_FLOWS (10000 flows per
# channel), BENCH_SCALING_N ("1 2 4 8"), BENCH_SCALING_REPS (BENCH_REPS, 5),
# BENCH_SCALING_CPUS (the cores process 0, 1, ... are pinned to; default
# the last ones, from the last down; "none" leaves them to the scheduler),
# BENCH_QUICK=1 (tiny sizes).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
FRAMES=${BENCH_SCALING_FRAMES:-150000}
FLOWS=${BENCH_SCALING_FLOWS:-10000}
COUNTS=${BENCH_SCALING_N:-"1 2 4 8"}
REPS=${BENCH_SCALING_REPS:-${BENCH_REPS:-5}}
if [[ ${BENCH_QUICK:-0} == 1 ]]; then
    FRAMES=20000 FLOWS=1000 REPS=3
fi
RAW=${1:-$BUILD/scaling-raw.txt}
standalone=$(( $# == 0 ))
[[ $standalone == 1 ]] && : >"$RAW"

if [[ ! -f $BUILD/CMakeCache.txt ]]; then
    cmake -S "$ROOT/bench" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" -j"${BENCH_JOBS:-2}" >/dev/null

# The project puts the host in host/ of the top build folder (CMAKE_BINARY_DIR).
HOST=$BUILD/host/zembrat-host
TUN_PLUGIN=$BUILD/project/ip6tun/zembrat-ip6tun.so
SHIM=$BUILD/cli_shim.so
READER=$BUILD/card_read_loop

most=0
for n in $COUNTS; do ((n > most)) && most=$n; done
read -r -a CPUS <<<"${BENCH_SCALING_CPUS:-$(seq $(($(nproc) - 1)) -1 0 | head -n "$most" | tr '\n' ' ')}"
if [[ ${CPUS[0]:-none} == none ]] || ! command -v taskset >/dev/null; then CPUS=(); fi
if ((${#CPUS[@]} > 0 && ${#CPUS[@]} < most)); then
    echo "scaling.sh: $most processes but only ${#CPUS[@]} cores in BENCH_SCALING_CPUS" >&2
    exit 2
fi

# One capture per channel, each with a seed of its own (its own order of
# frames and sizes); written once per setting.
CARD=$BUILD/data/card-$FRAMES-$FLOWS
mkdir -p "$CARD/szedataII0"
for ((i = 0; i < most; i++)); do
    f=$CARD/szedataII0/channel$i.pcap
    [[ -s $f ]] || "$BUILD/make_bench_capture" --out "$f" --frames "$FRAMES" --flows "$FLOWS" \
        --seed $((i + 1)) >/dev/null
done
sync  # the captures' write-back must not run under the timed reads
cat "$CARD"/szedataII0/channel*.pcap >/dev/null
echo "SCALING_SETUP frames=$FRAMES flows=$FLOWS reps=$REPS cpus=$(IFS=,; echo "${CPUS[*]:-none}")" \
    "channel_bytes=$(stat -c %s "$CARD/szedataII0/channel0.pcap")" | tee -a "$RAW" >&2

mono_ns() { python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))'; }

together() {  # together KIND N REP: N processes of KIND (host or read) on channels 0..N-1
    local kind=$1 n=$2 rep=$3 tmp at i pin
    tmp=$(mktemp -d)
    # Far enough ahead for every process to load and start the card.
    at=$(($(mono_ns) + 400000000))
    for ((i = 0; i < n; i++)); do
        pin=()
        ((${#CPUS[@]})) && pin=(taskset -c "${CPUS[i]}")
        if [[ $kind == host ]]; then
            # A domain each, as a deployment that adds --ipfix needs.
            cmd=("$HOST" --input "$TUN_PLUGIN" --input-params "dmacard=$((1 << i))" --no-process
                 --format none --quiet --ipfix-domain $((i + 1)))
        else
            cmd=("$READER" /dev/szedataII0 $((1 << i)))
        fi
        # The timeout only guards against a process that never sees its channel end.
        SHIM_START_AT=$at SZE2_EMULATION_DIR=$CARD LD_PRELOAD=$SHIM \
            timeout 300 "${pin[@]}" "${cmd[@]}" >/dev/null 2>"$tmp/$i" &
    done
    wait
    for ((i = 0; i < n; i++)); do
        line=$(sed -n 's/^CARD_SHIM //p' "$tmp/$i")
        echo "SCALING kind=$kind n=$n rep=$rep channel=$i start_at=$at ${line:-missing=1}"
    done | tee -a "$RAW" >&2
    rm -rf "$tmp"
}

# Rounds: every N once per round, so a change of the machine's load falls on all.
for ((r = 0; r < REPS; r++)); do
    for n in $COUNTS; do
        together host "$n" "$r"
        together read "$n" "$r"
    done
done

if [[ $standalone == 1 ]]; then
    python3 "$ROOT/bench/scaling_report.py" "$RAW"
fi
