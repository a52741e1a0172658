#!/usr/bin/env python3
"""Runs one command and prints the CPU time it took, for bench/peers.sh:

    cpu_time.py OUT ERR COMMAND...

COMMAND's standard output goes to OUT and its standard error to ERR; the one
line printed is its user and system CPU time in microseconds (all its threads,
and any child it waited for), the wall time, its peak resident set and its exit
status. The figures are the kernel's own for that process (wait4), so the
start-up of this script and of the shell around it are not in them.

The peak resident set comes from /usr/bin/time, run between this script and
COMMAND: a process's peak starts at that of the one it was forked from, and
this script's own (about 14 MB) would hide a small program's. time's own CPU
time (well under a millisecond) is in the figures, the same in every run."""
import os
import subprocess
import sys
import time

out_path, err_path, command = sys.argv[1], sys.argv[2], sys.argv[3:]
rss_path = out_path + ".maxrss"
with open(out_path, "wb") as out, open(err_path, "wb") as err:
    command = ["/usr/bin/time", "-f", "%M", "-o", rss_path] + command
    start = time.monotonic_ns()
    child = subprocess.Popen(command, stdout=out, stderr=err)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic_ns() - start
    child.returncode = os.waitstatus_to_exitcode(status)
try:
    maxrss_kb = int(open(rss_path).read().split()[-1])
except (OSError, ValueError, IndexError):
    maxrss_kb = usage.ru_maxrss
print(f"user_us={round(usage.ru_utime * 1e6)} sys_us={round(usage.ru_stime * 1e6)} "
      f"wall_us={wall // 1000} maxrss_kb={maxrss_kb} rc={child.returncode}")
