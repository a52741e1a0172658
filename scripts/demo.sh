#!/bin/sh
# Set-up, build, then the stand-in host over the bundled sample capture.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root"
exec build/host/zembrat-host --input build/input_pcap/capture_input_plugin.so \
  --input-params file=samples/host-demo.pcap --no-eof-wait "$@"
