#!/bin/sh
# Set-up, build, then the stand-in host with the tunnel plug-in (input and
# process kinds) over the bundled sample of tunnelled traffic.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root"
exec build/host/zembrat-host -r samples/ip6tun-demo.pcap "$@"
