#!/usr/bin/env python3
"""Turns the raw lines of bench/run.sh into the benchmark report."""
import os
import platform
import re
import statistics
import subprocess
import sys

raw_path, capture, cpu = sys.argv[1], sys.argv[2], sys.argv[3]
filter_text = sys.argv[4] if len(sys.argv) > 4 else "udp port 3544 or ip proto 41"
results, cli, allocs, callgrind, flows, digest = {}, {}, {}, {}, {}, {}
cg_filter = {}  # kind -> instructions per packet in libpcap's filter interpreter
tshark = []
span = {}
idle = {}
slicemem = {}
memory, ceiling = {}, {}
targets = []  # (figure, measured, target, met): the summary at the end
for line in open(raw_path):
    words = line.split()
    if not words:
        continue
    kv = dict(w.split("=", 1) for w in words if "=" in w)
    if words[0] == "RESULT":
        r = results.setdefault(words[1], {"runs": [], "packets": kv["packets"]})
        r["runs"] += [float(x) for x in kv["runs"].split(",")]
    elif words[0] == "CLI":
        cli.setdefault(words[1], []).append(kv)
    elif words[0] == "ALLOCS":
        allocs[words[1]] = kv
    elif words[0] == "CALLGRIND" and len(words) > 2:
        callgrind[words[1]] = kv
    elif words[0] == "CALLGRIND_FILTER" and kv.get("ir"):
        cg_filter[words[1]] = int(kv["ir"]) / int(kv["frames"])
    elif words[0] in ("MODEL", "DIGEST"):
        digest[words[0]] = kv
    elif words[0] == "FLOWS":
        flows[words[1]] = int(words[2])
    elif words[0] == "TSHARK" and "ns" in kv:
        tshark.append(kv)
    elif words[0] == "SPAN":
        span = kv
    elif words[0] == "IDLE":
        idle = kv
    elif words[0] == "SLICEMEM":
        slicemem[words[1]] = kv
    elif words[0] == "MEMORY":
        memory[words[1]] = kv
    elif words[0] == "CEILING" and "peak_kb" in kv:
        ceiling[kv["max_flows"]] = kv


def ns(label):
    r = results.get(label)
    return statistics.median(r["runs"]) if r else None


def best(label):
    r = results.get(label)
    return min(r["runs"]) if r else None


def cli_best(label):
    runs = cli.get(label)
    return min(float(r["ns_per_packet"]) for r in runs) if runs else None


def cli_ns(label):
    runs = cli.get(label)
    if not runs:
        return None
    return statistics.median(float(r["ns_per_packet"]) for r in runs)


def fmt(v, unit="ns"):
    return "n/a" if v is None else f"{v:.1f} {unit}"


def pps(v):
    return "n/a" if not v else f"{1e9 / v / 1e6:.2f} M/s"


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


frames = int(results.get("a_libpcap_read", {}).get("packets", 0))
flow_count = flows.get("c_tunnel_input", "n/a")
FLOWS_MAIN = f"main ({flow_count})"
size = os.path.getsize(capture) if os.path.exists(capture) else 0
print("Throughput benchmark")
print(f"machine: {os.cpu_count()} CPUs, {cpu_model()}, Linux {platform.release()}; timed runs pinned to CPU {cpu}")
print(f"load average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}")
print(f"capture: {frames} frames, {flow_count} flows, "
      f"{size / 1e6:.0f} MB file (IMIX 64/594/1518 in 7:4:1, 20% tunnelled), page-cached")
print(f"each figure: median of {len(results.get('a_libpcap_read', {}).get('runs', []))} runs "
      "(one process each, in rounds), from the first read to the end-of-input signal")
print()
a, e = ns("a_libpcap_read"), ns("e_digest_floor")
rows = [("(a) libpcap read loop alone", "a_libpcap_read", None),
        ("(a0) (a) with stdio's own buffer", "a0_stdio_buffer", None),
        ("(b) host + capture_input_plugin", "b_capture_input", "b_capture_input"),
        ("(c) host + tunnel input kind", "c_tunnel_input", "c_tunnel_input"),
        ("(d) (c) + process kind with GeoIP", "d_tunnel_geoip", "d_tunnel_geoip"),
        ("(e) digest floor (MD5 alone, in memory)", "e_digest_floor", None),
        ("(fb) (b) with the packet filter", "fb_capture_input", None),
        ("(fc) (c) with the packet filter", "fc_tunnel_input", "fc_tunnel_input")]
print(f"{'measurement':42} {'benchmark host':>22} {'(fastest)':>10} {'command-line host':>24} {'(fastest)':>10}")
for name, label, cli_label in rows:
    v = ns(label)
    c = cli_ns(cli_label) if cli_label else None
    print(f"{name:42} {fmt(v):>10} {pps(v):>11} {fmt(best(label)):>10} "
          f"{(fmt(c) if cli_label else ''):>12} {(pps(c) if cli_label else ''):>11} "
          f"{(fmt(cli_best(cli_label)) if cli_label else ''):>10}")
f = None
if tshark:
    per = [(int(t["ns"]) - int(t["base_ns"])) / (int(t["frames"]) - int(t["base_frames"])) for t in tshark]
    f = statistics.median(per)
    print(f"{'(f) tshark, inner IPv6 fields':42} {fmt(f):>10} {pps(f):>11}   "
          f"({tshark[0]['frames']} frames, start-up cost removed, {len(per)} runs)")
else:
    print("(f) tshark: not installed")
es, el = ns("e_short_digest"), ns("e_long_digest")
if es and el:
    print(f"    digest alone by kind: short (no tunnel, 20 bytes) {es:.1f} ns, long (tunnel, 57-61 bytes) {el:.1f} ns")
m, d = digest.get("MODEL"), digest.get("DIGEST")
if m and d:
    print(f"    digest fed to MD5 per packet: floor model {m['updates_per_digest']} updates, "
          f"{m['bytes_per_digest']} bytes (at most {m['most']}); the tunnel plug-in on the same file "
          f"{d['updates_per_digest']} updates, {d['bytes_per_digest']} bytes (at most {d['most']})")
fb, fc = ns("fb_capture_input"), ns("fc_tunnel_input")
if fb and fc and ns("b_capture_input") and ns("c_tunnel_input"):
    print(f"    the packet filter '{filter_text}' in the host's parser: (fb)-(b) = "
          f"{fb - ns('b_capture_input'):.1f} ns, (fc)-(c) = {fc - ns('c_tunnel_input'):.1f} ns per packet")
print()


def verdict(met):
    return "met" if met else "NOT met"


def ratios(tag, b, c, d):
    print(f"ratios, {tag}:")
    if None in (a, b, c, e):
        print("  n/a")
        return
    print(f"  (c)/(a) = {c / a:.2f}    (c)/(b) = {c / b:.2f}    (d)/(c) = {d / c:.2f}")
    print(f"  (c)-(a) = {c - a:.1f} ns: host parse + tunnel plug-in + flow cache, target <= 250 ns: "
          f"{verdict(c - a <= 250)}")
    print(f"  ((c)-(b))/(e) = {(c - b):.1f}/{e:.1f} = {(c - b) / e:.2f}, target <= 1.15: "
          f"{verdict((c - b) / e <= 1.15)}")
    targets.append((f"(c)-(a), ns, {tag}", f"{c - a:.1f}", "<= 250", (c - a) <= 250))
    targets.append((f"((c)-(b))/(e), time, {tag}", f"{(c - b) / e:.2f}", "<= 1.15", (c - b) / e <= 1.15))
    if f:
        print(f"  (f)/(c) = {f / c:.0f}: (c) is {f / c:.0f} times faster than tshark, target >= 100: "
              f"{'met' if f / c >= 100 else 'NOT met'}")


ratios("benchmark host", ns("b_capture_input"), ns("c_tunnel_input"), ns("d_tunnel_geoip"))
ratios("command-line host", cli_ns("b_capture_input"), cli_ns("c_tunnel_input"), cli_ns("d_tunnel_geoip"))
print()

scale = sorted({int(k.split("_")[-1]) for k in results if k.startswith("c_tunnel_input_flows_")})
if scale:
    print("cost per packet by number of flows (ns per packet, medians; CLI = command-line host):")
    print(f"  {'flows':>8} {'(a)':>8} {'(b)':>8} {'(c)':>8} {'(c)-(a)':>8} {'(c)-(b)':>8} "
          f"{'(b) CLI':>8} {'(c) CLI':>8}")
    for n in scale:
        x = f"_flows_{n}"
        sa, sb, sc = ns("a_libpcap_read" + x), ns("b_capture_input" + x), ns("c_tunnel_input" + x)
        cb, cc = cli_ns("b_capture_input" + x), cli_ns("c_tunnel_input" + x)
        print(f"  {n:>8} {sa:>8.1f} {sb:>8.1f} {sc:>8.1f} {sc - sa:>8.1f} {sc - sb:>8.1f} "
              f"{cb or 0:>8.1f} {cc or 0:>8.1f}")
    lo, hi = scale[0], scale[-1]
    if ns(f"c_steady_flows_{lo}"):
        print("  steady state, (c) on a second pass with every flow already known (benchmark host):")
        for n in scale:
            v, w = ns(f"c_steady_flows_{n}"), ns(f"vc_steady_flows_{n}")
            print(f"  {n:>8} (c) {v:.1f}" + (f", with the proposed change {w:.1f}" if w else ""))
        r2 = ns(f"c_steady_flows_{hi}") / ns(f"c_steady_flows_{lo}")
        print(f"  steady (c) at {hi} flows / at {lo} flows = {r2:.2f}, target <= 1.3: "
              f"{'met' if r2 <= 1.3 else 'NOT met'}")
        if ns(f"vc_steady_flows_{lo}"):
            r3 = ns(f"vc_steady_flows_{hi}") / ns(f"vc_steady_flows_{lo}")
            print(f"  with the proposed change: {r3:.2f}")
    for n in scale:
        fl = flows.get(f"c_tunnel_input_flows_{n}")
        if fl:
            print(f"  the {n}-flow capture holds {fl} distinct flows in {frames} frames "
                  f"({100.0 * fl / max(1, frames):.1f}% of its packets open a flow)")
    r1 = ns(f"c_tunnel_input_flows_{hi}") / ns(f"c_tunnel_input_flows_{lo}")
    print(f"  (c) at {hi} flows / (c) at {lo} flows = {r1:.2f}, target <= 1.3: {verdict(r1 <= 1.3)}")
    targets.append((f"(c) at {hi} / at {lo} flows, first pass", f"{r1:.2f}", "<= 1.3", r1 <= 1.3))
    cl, ch = cli_ns(f"c_tunnel_input_flows_{lo}"), cli_ns(f"c_tunnel_input_flows_{hi}")
    if cl and ch:
        print(f"  the same through the command-line host: {ch / cl:.2f}")
    print()

if any(k.startswith("vc_tunnel_input") for k in results):
    print("proposed hot-path change (experiments/hot_path.patch: word-wise outer flow hash in the")
    print("host's parser; same output), ns per packet, medians; CLI = command-line host:")
    print(f"  {'flows':>14} {'(b) now':>8} {'(b) new':>8} {'(c) now':>8} {'(c) new':>8} "
          f"{'(c)-(a) new':>11} {'(c) CLI now':>11} {'(c) CLI new':>11}")
    for n in [FLOWS_MAIN] + scale:
        x = "" if n == FLOWS_MAIN else f"_flows_{n}"
        if ns("vc_tunnel_input" + x) is None:
            continue
        sa = ns("a_libpcap_read" + x)
        print(f"  {n:>14} {ns('b_capture_input' + x):>8.1f} {ns('vb_capture_input' + x):>8.1f} "
              f"{ns('c_tunnel_input' + x):>8.1f} {ns('vc_tunnel_input' + x):>8.1f} "
              f"{ns('vc_tunnel_input' + x) - sa:>11.1f} {cli_ns('c_tunnel_input' + x) or 0:>11.1f} "
              f"{cli_ns('vc_tunnel_input' + x) or 0:>11.1f}")
    if scale:
        lo, hi = scale[0], scale[-1]
        print(f"  (c) new at {hi} flows / at {lo} flows = "
              f"{ns(f'vc_tunnel_input_flows_{hi}') / ns(f'vc_tunnel_input_flows_{lo}'):.2f}")
    print()

if ns("oc_tunnel_input"):
    print("the host's loop reads 16 records, looks their flows up together (the cache misses")
    print("overlap), then folds them in order; one record at a time (bench_host --batch 1) is the")
    print("loop before that change; same flows. Tunnel input (c), ns per packet, medians:")
    print(f"  {'flows':>14} {'one at a time':>13} {'grouped':>8} {'steady one':>10} {'steady grouped':>14}")
    for n in [FLOWS_MAIN] + scale:
        x = "" if n == FLOWS_MAIN else f"_flows_{n}"
        so, sg = (ns("oc_steady" + x), ns("c_steady" + x)) if x else (None, None)
        print(f"  {n:>14} {ns('oc_tunnel_input' + x):>13.1f} {ns('c_tunnel_input' + x):>8.1f} "
              f"{(f'{so:.1f}' if so else ''):>10} {(f'{sg:.1f}' if sg else ''):>14}")
    if scale and ns(f"oc_steady_flows_{scale[0]}"):
        lo, hi = scale[0], scale[-1]
        print(f"  one at a time: (c) at {hi} flows / at {lo} flows = "
              f"{ns(f'oc_tunnel_input_flows_{hi}') / ns(f'oc_tunnel_input_flows_{lo}'):.2f}; steady state "
              f"{ns(f'oc_steady_flows_{hi}') / ns(f'oc_steady_flows_{lo}'):.2f}")
        if a:
            print(f"  one at a time: (c)-(a) at {FLOWS_MAIN} flows = {ns('oc_tunnel_input') - a:.1f} ns")
    print()

if ns("g_span_10") and ns("g_span_1000"):
    g10, g1000 = ns("g_span_10"), ns("g_span_1000")
    print(f"flow expiry by packet-time span (g): {span.get('flows', '?')} flows of 2 packets, 1% of them "
          "open at once, records")
    print("made in memory (synthetic input, no parse), benchmark host; ns per packet, medians:")
    print(f"  over 10 s of packet time (nothing times out before the end): {g10:.1f} ns, "
          f"{flows.get('g_span_10', '?')} flows in the table at the end")
    print(f"  over 1000 s (the flows time out as the input goes):          {g1000:.1f} ns, "
          f"{flows.get('g_span_1000', '?')} flows in the table at the end")
    print(f"  1000 s / 10 s = {g1000 / g10:.2f}")
    print()

if ns("h_stats"):
    base = ns("h_stats")
    print("time slices and the report page (h): the host's sinks on the main capture, benchmark host,")
    print("--no-process; ns per packet, medians, from the first read to the end of the export of every")
    print("flow (the sinks work when flows are exported, here at the end of the file):")
    for label, what, against in [
            ("h_stats", "--stats TUN_TYPE", None),
            ("h_slices_auto", "--stats TUN_TYPE --interval auto", "h_stats"),
            ("h_slices_1ms", "--stats TUN_TYPE --interval 0.001", "h_stats"),
            ("h_stats_src", "--stats src_ip", None),
            ("h_slices_src", "--stats src_ip --interval auto", "h_stats_src"),
            ("h_report", "--report (12 tables and the slices of TUN_TYPE)", "h_stats")]:
        v = ns(label)
        if v is None:
            continue
        extra = f"   {v - ns(against):+7.1f} ns over {against}" if against and ns(against) else ""
        print(f"  {what:50} {v:8.1f} ns{extra}")
    for label, m in sorted(slicemem.items()):
        cells = int(m["values"]) * int(m["slices"])
        print(f"  {label}: {m['values']} values x {m['slices']} slices of {int(m['width_ns']) / 1e6:g} ms, "
              f"{int(m['bytes']) / 1e6:.2f} MB held ({int(m['bytes']) / max(1, cells):.1f} bytes per value x slice)")

if memory:
    print("memory per open flow (m): every flow of the capture open at its end, benchmark host;")
    print("bytes per flow: the record, then what the meter holds in all (its own count: entries")
    print("with their keys, index, timer wheels) and the growth of the resident set:")
    names = [("m_capture_input", "capture_input_plugin (b)"), ("m_tunnel_input", "tunnel input kind (c)"),
             ("m_tunnel_geoip", "tunnel input + process kind (d)"), ("m_synthetic", "records in memory (g)")]
    for label, name in names:
        m = memory.get(label)
        if not m or int(m["flows"]) == 0:
            continue
        n = int(m["flows"])
        rec, meter, rss = int(m["record_bytes"]), int(m["meter_bytes"]) / n, int(m["rss_bytes"]) / n
        print(f"  {name:34} {n:>9} flows: record {rec:>4} B, meter {meter:6.1f} B "
              f"(+{meter - rec:5.1f} over the record), resident {rss:6.1f} B")
    print()

if ceiling.get("none") and ceiling.get("2000"):
    u, c = ceiling["none"], ceiling["2000"]
    ratio = int(c["peak_kb"]) / int(u["peak_kb"])
    print(f"flow table ceiling (k): the command-line host, tunnel input kind, {u.get('packets', '?')} packets")
    print(f"  uncapped:         {u.get('flows', '?')} flows, {u.get('in_flows', '?')} packets in flows, "
          f"peak resident {int(u['peak_kb']) / 1024:.1f} MB")
    print(f"  --max-flows 2000: {c.get('flows', '?')} flows, {c.get('in_flows', '?')} packets in flows, "
          f"{c.get('early', '?')} exported early, peak resident {int(c['peak_kb']) / 1024:.1f} MB")
    print(f"  capped / uncapped peak = {ratio:.2f}, target <= 0.33: {verdict(ratio <= 1 / 3)}")
    targets.append(("ceiling: capped / uncapped peak resident", f"{ratio:.2f}", "<= 0.33", ratio <= 1 / 3))
    print()

if idle:
    share = int(idle["cpu_ticks"]) / int(idle["clk_tck"]) / float(idle["seconds"])
    print(f"idle card: the command-line host waiting on the emulated card took {100 * share:.1f}% "
          f"of one CPU over {idle['seconds']} s")
    print()

if callgrind:
    print("instructions per packet under callgrind (the loops alone, start-up not counted):")
    per = {}
    for k, v in sorted(callgrind.items()):
        if v.get("ir"):
            per[k] = int(v["ir"]) / int(v["frames"])
            print(f"  ({k}) {per[k]:.0f} instructions per packet ({v['frames']} frames)")
    if "b" in per and "c" in per:
        print(f"  (c)-(b) = {per['c'] - per['b']:.0f} instructions per packet in the tunnel plug-in")
    if "e" in per and "b" in per and "c" in per:
        q = (per["c"] - per["b"]) / per["e"]
        print(f"  ((c)-(b))/(e) = {per['c'] - per['b']:.0f}/{per['e']:.0f} = {q:.2f}: the tunnel plug-in over "
              f"MD5 alone on the same contributions, target <= 1.10: {verdict(q <= 1.10)}")
        targets.append(("((c)-(b))/(e), instructions", f"{q:.2f}", "<= 1.10", q <= 1.10))
    if "a" in per and "c" in per:
        ca = per["c"] - per["a"]
        print(f"  (c)-(a) = {ca:.0f} instructions per packet after libpcap's read loop, target <= 1300: "
              f"{verdict(ca <= 1300)}")
        targets.append(("(c)-(a), instructions", f"{ca:.0f}", "<= 1300", ca <= 1300))
    if "c1" in per and "c" in per:
        print(f"  (c1) is (c) with the loop one record at a time (--batch 1)")
    if "fb" in per and "fc" in per and "b" in per and "c" in per:
        print(f"  (fb), (fc) are (b), (c) with the packet filter '-f {filter_text}' in the host's parser "
              f"({per['fb'] - per['b']:+.0f}, {per['fc'] - per['c']:+.0f}: a frame it rejects is "
              "neither parsed nor folded)")
        if "fc" in cg_filter:
            print(f"  the filter program itself (libpcap's interpreter, every frame): "
                  f"{cg_filter['fc']:.0f} instructions per packet")
    if "vc" in per and "c" in per:
        print(f"  proposed change: (c) {per['c']:.0f} -> {per['vc']:.0f} instructions per packet")
    if "g10" in per and "g1000" in per:
        print(f"  (g10), (g1000): the expiry figure (g) on {callgrind['g10']['frames']} packets, over 10 s "
              "and over 1000 s of packet time")
    print()

if allocs:
    print("heap allocations (benchmark host, counting allocator):")
    for k, v in sorted(allocs.items()):
        print(f"  {k}: steady state {v['steady_packets']} packets: plug-in calls {v['steady_input']} + "
              f"process {v['steady_process']}, flow table {v['steady_table']} -> "
              f"{float(v['steady_per_packet']):.6f} per packet; first pass: "
              f"{v['pass1_table']} in the flow table for {v['pass1_new_flows']} new flows, "
              f"{v['pass1_input']} in the plug-in calls")
for label in ("b_capture_input", "c_tunnel_input", "d_tunnel_geoip"):
    runs = cli.get(label)
    if runs:
        r = runs[0]
        print(f"  command-line host {label}: {r['allocations']} allocations for {r['packets']} packets "
              f"({int(r['allocations']) / max(1, int(r['packets'])):.4f} per packet, new flows included)")

if targets:
    print()
    print("targets (times are medians of this run and move with the machine's load; the")
    print("instruction counts do not):")
    for figure, measured, target, met in targets:
        print(f"  {figure:44} {measured:>8}  target {target:8} {verdict(met)}")

# Scaling across card channels: a section of its own, from scaling.sh's lines.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scaling_report  # noqa: E402

print()
scaling_report.print_report(raw_path)
