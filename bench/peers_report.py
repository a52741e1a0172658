#!/usr/bin/env python3
"""The report of bench/peers.sh: peers_report.py RAW-FILE COUNTS-FOLDER.

RAW-FILE holds one PEER line per timed run; COUNTS-FOLDER the outputs of the
first round's runs on the large captures, from which the flows and packets
each program counted are read."""
import os
import platform
import re
import statistics
import sys

TARGET = 1.5  # ours at least this many times faster than the fastest peer
IPFIX_NS_TARGET, IPFIX_SHARE_TARGET = 300, 0.10  # per exported flow; added at 10^5 flows

# label, what it is, the run of ours it is held against
PROGRAMS = [
    ("ours", "ours: host + tunnel plug-in", None),
    ("ours_ipfix", "ours --ipfix to nfcapd", None),
    ("ours_ipfix_file", "ours --ipfix-file", None),
    ("softflowd", "softflowd", "ours"),
    ("softflowd_export", "softflowd -v 10 to nfcapd", "ours_ipfix"),
    ("argus", "argus -w file", "ours"),
    ("ndpireader", "ndpiReader", "ours"),
]
PEERS = [p for p in PROGRAMS if p[2]]

raw_path, counts_dir = sys.argv[1], sys.argv[2]
setup, runs = {}, {}
for line in open(raw_path):
    words = line.split()
    if not words:
        continue
    kv = dict(w.split("=", 1) for w in words if "=" in w)
    if words[0] == "PEERS_SETUP":
        setup = kv
    elif words[0] == "PEER":
        runs[(words[1], int(kv["flows"]), kv["size"], int(kv["rep"]))] = kv

flow_counts = [int(n) for n in setup["flows"].split(",")]
reps = int(setup["reps"])


def cpu_us(kv):
    return int(kv["user_us"]) + int(kv["sys_us"])


def per_packet(label, n):
    """CPU ns per packet with the start-up taken off, one figure per round."""
    out = []
    for r in range(reps):
        big, base = runs.get((label, n, "big", r)), runs.get((label, n, "base", r))
        if not big or not base or big["rc"] != "0" or base["rc"] != "0":
            continue
        packets = int(big["frames"]) - int(base["frames"])
        out.append((cpu_us(big) - cpu_us(base)) * 1000.0 / packets)
    return out


def median(xs):
    return statistics.median(xs) if xs else None


def ratio_runs(label, against, n):
    """The peer over ours, round by round (the two ran side by side)."""
    a, b = per_packet(label, n), per_packet(against, n)
    return [x / y for x, y in zip(a, b)] if len(a) == len(b) else []


def failed(label, n):
    return [k[3] for k, v in runs.items() if k[0] == label and k[1] == n and v["rc"] != "0"]


def grab(path, pattern, groups=1):
    try:
        text = open(path, errors="replace").read()
    except OSError:
        return None
    m = re.search(pattern, text)
    if not m:
        return None
    return m.group(1) if groups == 1 else m.groups()


def counted(label, n):
    """(packets, flows, note) as the program itself reports them."""
    d = os.path.join(counts_dir, f"{label}-{n}")
    f = lambda name: os.path.join(d, name)  # noqa: E731
    note = ""
    if label.startswith("ours"):
        got = grab(f("err"), r"packets read: (\d+), flows: (\d+), in flows: (\d+)", 3)
        if not got:
            return None
        sent = grab(f("err"), r"ipfix: (\d+) of (\d+) flows sent in (\d+) messages", 3)
        if sent:
            note = f"sent {sent[0]} of {sent[1]} in {sent[2]} messages"
        return int(got[0]), int(got[1]), note
    if label.startswith("softflowd"):
        packets = grab(f("out"), r"Packets processed: (\d+)")
        exported = grab(f("out"), r"Flows exported: (\d+) \((\d+) records\) in (\d+) packets", 3)
        if not packets or not exported:
            return None
        if label == "softflowd_export":
            note = f"{exported[1]} records in {exported[2]} messages"
        return int(packets), int(exported[0]), note
    if label == "argus":
        packets = grab(f("racount"), r"sum\s+\d+\s+(\d+)")
        flows = grab(f("ra"), r"flow records: (\d+)")
        return (int(packets), int(flows), "flow records") if packets and flows else None
    if label == "ndpireader":
        packets = grab(f("out"), r"IP packets:\s+(\d+)")
        flows = grab(f("out"), r"Unique flows:\s+(\d+)")
        return (int(packets), int(flows), "unique flows") if packets and flows else None
    return None


def collector(label, n):
    got = grab(os.path.join(counts_dir, f"{label}-{n}", "collector"),
               r"Flows: (\d+), Packets: (\d+), Bytes: (\d+), Sequence Errors: (\d+)", 4)
    return tuple(int(x) for x in got) if got else None


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def fmt(v, form=".1f"):
    return "n/a" if v is None else format(v, form)


print("Peers: the host beside other flow meters on the benchmark's captures")
print(f"machine: {os.cpu_count()} CPUs, {cpu_model()}, Linux {platform.release()}; "
      f"every run pinned to CPU {setup.get('cpu', '?')}")
print(f"load average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}")
print(f"captures: {setup['frames']} frames (IMIX 64/594/1518 in 7:4:1, 20% tunnelled), page-cached; "
      f"start-up: the same program on {setup['base_frames']} frames, taken off")
print(f"CPU time (user + system of the process, all threads), ns per packet, median of {reps} rounds; "
      "ratio = the program's over ours, round by round")
print()
head = "".join(f"{f'{n} flows':>22}" for n in flow_counts)
print(f"{'':38}{head}")
print(f"{'program':38}" + "".join(f"{'ns/packet':>12}{'ratio':>10}" for _ in flow_counts))
fastest = {}
for label, name, against in PROGRAMS:
    cells = []
    for n in flow_counts:
        v = median(per_packet(label, n))
        if against:
            q = median(ratio_runs(label, against, n))
            if q is not None and (n not in fastest or q < fastest[n][1]):
                fastest[n] = (name, q)
            cells.append(f"{fmt(v):>12}{fmt(q, '.2f'):>10}")
        else:
            cells.append(f"{fmt(v):>12}{'':>10}")
    print(f"{name:38}" + "".join(cells))
    for n in flow_counts:
        bad = failed(label, n)
        if bad:
            print(f"    {name} at {n} flows failed in rounds {bad} (see {counts_dir}/..)")
print("  ratios: softflowd, argus and ndpiReader against ours; softflowd exporting against ours --ipfix")
targets = []
for n in flow_counts:
    if n in fastest:
        name, q = fastest[n]
        met = q >= TARGET
        targets.append(met)
        print(f"  fastest peer at {n} flows: {name}, {q:.2f} x ours; target >= {TARGET}: "
              f"{'met' if met else 'NOT met'}")
print()

print("IPFIX export, ours: CPU time the output adds (the run with it less the run without, round by")
print("round), per exported flow and per packet; where the spread of the rounds covers it, it is noise")
for label, name in (("ours_ipfix", "--ipfix to nfcapd"), ("ours_ipfix_file", "--ipfix-file")):
    for n in flow_counts:
        c = counted(label, n)
        extra = [(cpu_us(runs[(label, n, "big", r)]) - cpu_us(runs[("ours", n, "big", r)])) * 1000.0
                 for r in range(reps) if (label, n, "big", r) in runs and ("ours", n, "big", r) in runs]
        share = [x / y - 1 for x, y in zip(per_packet(label, n), per_packet("ours", n))]
        if not extra or not c:
            continue
        line = f"  {name:18} at {n:>7} flows: adds {100 * median(share):5.1f}% per packet"
        if n == 100000:
            line += f" (target <= {100 * IPFIX_SHARE_TARGET:.0f}%)"
        if n == flow_counts[-1]:  # fewer flows cost less than the spread of the runs
            line += (f", {median(extra) / c[1]:.0f} ns per exported flow (rounds {min(extra) / c[1]:.0f} "
                     f"to {max(extra) / c[1]:.0f}; target <= {IPFIX_NS_TARGET})")
        print(line)
print()

print("what each counted (first round, the large captures):")
print(f"  {'flows':>7} {'program':28} {'packets':>10} {'flows':>8}  collector (flows, packets, sequence errors)")
lost = []
for n in flow_counts:
    for label, name, _ in PROGRAMS:
        c = counted(label, n)
        col = collector(label, n)
        if col and (not c or col[0] != c[1]):
            lost.append(f"{name} at {n} flows")
        col_text = f"{col[0]}, {col[1]}, {col[3]}" if col else ""
        if c:
            print(f"  {n:>7} {name:28} {c[0]:>10} {c[1]:>8}  {col_text}{'; ' if col_text and c[2] else ''}{c[2]}")
        else:
            print(f"  {n:>7} {name:28} {'n/a':>10}")
print("  every flow of these captures goes one way and has outer addresses and ports of its own, so")
print("  the counts must agree although only ours tells the flows inside a tunnel apart")
if lost:
    print(f"  the collector's flows differ from what the exporter counted: {', '.join(lost)}")
else:
    print("  the collector got every flow each exporter counted (whatever its sequence errors say)")
print()

lo, hi = flow_counts[0], flow_counts[-1]
print(f"peak memory (resident, large captures, median) and bytes per flow from {lo} to {hi} flows:")
for label, name, _ in PROGRAMS:
    rss = {n: median([int(runs[(label, n, "big", r)]["maxrss_kb"]) for r in range(reps)
                      if (label, n, "big", r) in runs]) for n in flow_counts}
    cl, ch = counted(label, lo), counted(label, hi)
    per = None
    if None not in rss.values() and cl and ch and ch[1] != cl[1]:
        per = (rss[hi] - rss[lo]) * 1024.0 / (ch[1] - cl[1])
    print(f"  {name:38}" + "".join(f"{fmt(rss[n] / 1024 if rss[n] else None):>9} MB" for n in flow_counts)
          + (f"   {per:7.0f} bytes per flow" if per is not None else ""))
