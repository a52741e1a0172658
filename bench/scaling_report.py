#!/usr/bin/env python3
"""The scaling part of the benchmark report, from the SCALING lines of scaling.sh.

Run on its own (scaling_report.py RAW-FILE) or called by report.py."""
import math
import statistics
import sys

TARGET = 0.8  # N processes on N channels: at least this times N x one process
# Standard IMIX: 64, 594 and 1518-byte frames (FCS included) in the ratio 7:4:1;
# on the wire each frame also takes 8 bytes of preamble and 12 of inter-frame gap.
IMIX_FRAME = (7 * 64 + 4 * 594 + 1 * 1518) / 12
WIRE_BYTES = IMIX_FRAME + 8 + 12
LINKS = (("10 GbE", 10e9), ("40 GbE", 40e9), ("100 GbE", 100e9))


def read(raw_path):
    setup, runs = None, {}
    for line in open(raw_path):
        words = line.split()
        if not words or words[0] not in ("SCALING", "SCALING_SETUP"):
            continue
        kv = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        if words[0] == "SCALING_SETUP":
            setup = kv
        else:
            runs.setdefault((kv["kind"], int(kv["n"]), int(kv["rep"])), []).append(kv)
    return setup, runs


def one_run(procs):
    """Figures of N processes read together, or None when one did not report."""
    if any("missing" in p for p in procs):
        return None
    start = min(int(p["start_ns"]) for p in procs)
    end = max(int(p["end_ns"]) for p in procs)
    packets = sum(int(p["packets"]) for p in procs)
    return {
        "pps": packets / (end - start) * 1e9,  # all together, from the first read to the last
        "wall": statistics.median(int(p["ns"]) / int(p["packets"]) for p in procs),
        "cpu": statistics.median(int(p["cpu_ns"]) / int(p["packets"]) for p in procs),
        "spread_ms": (max(int(p["start_ns"]) for p in procs) - start) / 1e6,
        "preempted": sum(int(p["preempted"]) for p in procs),
        "packets": [int(p["packets"]) for p in procs],
    }


def medians(runs, kind, n):
    got = [one_run(procs) for (k, m, _), procs in sorted(runs.items()) if k == kind and m == n]
    ok = [g for g in got if g]
    if not ok:
        return None, len(got)
    keys = ("pps", "wall", "cpu", "spread_ms", "preempted")
    m = {key: statistics.median(g[key] for g in ok) for key in keys}
    m["packets"] = ok[0]["packets"]
    return m, len(got) - len(ok)


def cores(rate):
    return ", ".join(f"{name} {math.ceil(bits / (WIRE_BYTES * 8) / rate)}" for name, bits in LINKS)


def print_report(raw_path):
    setup, runs = read(raw_path)
    if not runs:
        return
    counts = sorted({n for (_, n, _) in runs})
    host = {n: medians(runs, "host", n) for n in counts}
    card = {n: medians(runs, "read", n) for n in counts}
    frames = int(setup["frames"]) if setup else 0
    print("scaling across card channels: N command-line hosts with the tunnel plug-in's card source")
    print(f"(--input-params dmacard=<1 << i>, --no-process), each on its own channel of the emulated card")
    if setup:
        print(f"(one capture each: {setup['frames']} frames, {setup['flows']} flows, "
              f"{int(setup['channel_bytes']) / 1e6:.0f} MB), all reading together; medians of "
              f"{setup['reps']} rounds; "
              + ("not pinned)" if setup["cpus"] == "none" else f"processes 0, 1, ... pinned to CPUs {setup['cpus']})"))
    print("each process timed from its first card read to the read that found its channel exhausted;")
    print("'all together' = packets of all / (last end - first start); 'card alone' = card_read_loop,")
    print("the emulated card's delivery (file read and copy) with a trivial reader")
    print(f"  {'N':>2} {'all together':>13} {'/ (N x one)':>11} {'target':>8} {'per process':>11} "
          f"{'CPU':>7} {'CPU 1/N':>7} {'card alone':>11} {'/ (N x one)':>11} {'CPU':>7} {'CPU 1/N':>7} {'host part':>9} "
          f"{'spread':>6} {'preempted':>9}")
    one = host[counts[0]][0] if counts[0] == 1 else None
    card_one = card[counts[0]][0] if counts[0] == 1 else None
    ratio_at = {}  # N -> all together / (N x one)
    for n in counts:
        h, bad = host[n]
        c, bad_c = card[n]
        if not h:
            print(f"  {n:>2} no complete run")
            continue
        r = h["pps"] / (n * one["pps"]) if one else None
        ratio_at[n] = r
        rc = c["pps"] / (n * card_one["pps"]) if c and card_one else None
        part = h["cpu"] - c["cpu"] if c else None
        verdict = "" if r is None else ("met" if r >= TARGET else "NOT met")
        cpu_ratio = one["cpu"] / h["cpu"] if one else 0
        print(f"  {n:>2} {h['pps'] / 1e6:>8.2f} M/s {r or 0:>11.2f} {verdict:>8} {h['wall']:>8.1f} ns "
              f"{h['cpu']:>7.1f} {cpu_ratio:>7.2f} {(c['pps'] / 1e6 if c else 0):>7.2f} M/s {rc or 0:>11.2f} "
              f"{(c['cpu'] if c else 0):>7.1f} {(card_one['cpu'] / c['cpu'] if c and card_one else 0):>7.2f} "
              f"{part or 0:>9.1f} {h['spread_ms']:>4.1f}ms "
              f"{h['preempted']:>9.0f}"
              + (f"  ({bad} incomplete runs left out)" if bad or bad_c else ""))
        if frames and any(p != frames for p in h["packets"]):
            print(f"     packets read per process {h['packets']}, expected {frames} each")
    print("  (per process: wall ns per packet; CPU: CPU time per packet; CPU 1/N: one process's over")
    print("   it, low when the processes slow each other, while a low ratio beside a high CPU 1/N means")
    print("   time went elsewhere: other load, or a virtual CPU's stolen time, which is not CPU time;")
    print("   host part: host CPU minus card alone CPU, the host's own work after delivery; spread:")
    print("   from the first process's first read to the last one's; preempted: involuntary context")
    print("   switches, all processes; medians over the processes, then over the rounds)")
    if not one or not card_one:
        print()
        return
    big = counts[-1]
    worst = min(r for r in ratio_at.values() if r is not None)
    print(f"  N processes on N channels at least {TARGET} x N times one process, for N up to {big}: "
          f"{'met' if worst >= TARGET else 'NOT met'} (lowest ratio {worst:.2f})")
    share = card_one["cpu"] / one["cpu"]
    print(f"  the emulated card's delivery alone is {card_one['cpu']:.0f} of the {one['cpu']:.0f} ns per packet "
          f"of one process ({100 * share:.0f}%); a real card writes the packets into memory by DMA")
    part = one["cpu"] - card_one["cpu"]
    h_big, c_big = host[big][0], card[big][0]
    if h_big and c_big:
        part_big = h_big["cpu"] - c_big["cpu"]
        print(f"  host part after delivery: {part:.0f} ns per packet alone, {part_big:.0f} ns with {big} together "
              f"(ratio {part / part_big:.2f}); card alone with {big} together: "
              f"{c_big['pps'] / (big * card_one['pps']):.2f} x {big} times one")
        grew = h_big["cpu"] - one["cpu"]
        print(f"  CPU time per packet, {big} together against one alone: {grew:+.0f} ns, of which the card's "
              f"delivery {c_big['cpu'] - card_one['cpu']:+.0f} ns and the host part {part_big - part:+.0f} ns")
    rate, rate_host = 1e9 / one["cpu"], 1e9 / part
    print(f"  IMIX on the wire: 7:4:1 of 64/594/1518-byte frames, mean {IMIX_FRAME:.2f} B + 8 B preamble "
          f"+ 12 B gap = {WIRE_BYTES:.2f} B = {WIRE_BYTES * 8:.1f} bits per frame:")
    print("    " + ", ".join(f"{name} {bits / (WIRE_BYTES * 8) / 1e6:.2f} Mpps" for name, bits in LINKS))
    print(f"  cores needed at the measured per-core rate (one process per core, one channel each):")
    print(f"    with the emulated card's delivery ({rate / 1e6:.2f} Mpps per core): {cores(rate)}")
    print(f"    host part only, after delivery ({rate_host / 1e6:.2f} Mpps per core): {cores(rate_host)}")
    if h_big and c_big:
        rate_big, rate_host_big = 1e9 / h_big["cpu"], 1e9 / (h_big["cpu"] - c_big["cpu"])
        print(f"    at the CPU times per packet of {big} together: {rate_big / 1e6:.2f} Mpps per core: "
              f"{cores(rate_big)}; host part only, {rate_host_big / 1e6:.2f} Mpps: {cores(rate_host_big)}")
    print()


if __name__ == "__main__":
    print_report(sys.argv[1])
