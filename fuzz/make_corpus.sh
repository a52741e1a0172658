#!/bin/sh
# Regenerates the committed seed corpora in fuzz/corpus/: hand-made seeds
# (make_seeds, packet_builder), every frame of the captures in
# ../shared/captures/ and samples/ split into single-frame seeds (split_frames),
# then each target's seeds minimised with libFuzzer's merge, so only seeds that
# add coverage are kept.
#
#   fuzz/make_corpus.sh BUILD_DIR     (a configured and built fuzz build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

captures=""
[ -d "$root/../shared/captures" ] && captures=$(ls "$root"/../shared/captures/*.pcap)
captures="$captures $(ls "$root"/samples/*.pcap 2>/dev/null || true)"

for t in frame teredo ayiya proto41 ipv6; do mkdir -p "$work/$t"; done
"$build/fuzz/make_seeds" "$work"
for t in frame teredo ayiya proto41 ipv6; do
    # shellcheck disable=SC2086
    "$build/fuzz/split_frames" "$t" "$work/$t" $captures
done

# Parameter strings: control byte first (see each target's header).
seed() { mkdir -p "$work/$1"; printf "$3" > "$work/$1/$2"; }
seed params_ip6tun file '\001pcap_file=/nonexistent/a=b.pcap'
seed params_ip6tun live '\001pcap_if=eth0,id= 7'
seed params_ip6tun card '\001dmacard=3,card=12,card=4,id=5'
seed params_ip6tun missing '\000pcap_if=eth0,id='
seed params_ip6tun unknown '\000pcap_if=eth0,speed=1'
seed params_ip6tun null '\002'
seed params_capture dev '\001dev=eth0,file=x'
seed params_capture file '\000file=/nonexistent/x.pcap'
seed params_capture unknown '\000DEV=eth0'
seed params_dmacard all '\001card=3,if=15,id=7'
seed params_dmacard warn '\001card=7x,if=255,,id=-1'
seed params_dmacard range '\000card=12x'
seed params_dmacard blank '\001card=1, if=3'
seed params_geo words '\003no_geo_regular,,no_geo_ip6tun'
seed params_geo ip6tun '\055no_geo_regular'
seed params_geo outer '\114no_geo_ip6tun'
seed params_geo unknown '\000no_geo=1'
mkdir -p "$work/sze2_reader"
# The four smallest captures, each as two channels.
if [ -d "$root/../shared/captures" ]; then
    for f in $(ls -Sr "$root"/../shared/captures/*.pcap | head -4); do
        { printf '\001'; cat "$f"; } > "$work/sze2_reader/$(basename "$f" .pcap)"
    done
fi
for f in "$root"/samples/*.pcap; do
    [ -e "$f" ] && { printf '\000'; cat "$f"; } > "$work/sze2_reader/$(basename "$f" .pcap)"
done

for dir in "$work"/*/; do
    t=$(basename "$dir")
    out="$root/fuzz/corpus/$t"
    rm -rf "$out"
    mkdir -p "$out"
    "$build/fuzz/${t}_fuzzer" -merge=1 -max_len=65536 "$out" "$dir" >"$work/merge-$t.log" 2>&1 ||
        { cat "$work/merge-$t.log"; exit 1; }
    echo "$t: $(ls "$out" | wc -l) seeds, $(du -sk "$out" | cut -f1) KiB"
done
