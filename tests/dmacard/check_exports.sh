#!/bin/sh
# Usage: check_exports.sh PLUGIN.so
set -eu
so=$1
# A sanitizer build adds its own __odr_asan.* symbols; they are not the plug-in's.
defined=$(nm -D --defined-only --format=posix "$so" | cut -d' ' -f1 | grep -v '^__odr_asan' | sort | tr '\n' ' ')
want="dmacard_input_desc plugin_input_desc plugin_input_get_flow plugin_input_init plugin_type "
if [ "$defined" != "$want" ]; then
  echo "defined: $defined"; echo "wanted:  $want"; exit 1
fi
nm -D --undefined-only "$so" | grep -qw record_process_packet || { echo "record_process_packet not undefined"; exit 1; }
readelf -d "$so" | grep NEEDED | grep -q 'libsze2\.so' || { echo "libsze2 not needed"; exit 1; }
if readelf -d "$so" | grep NEEDED | grep -Eq 'host|pcap'; then echo "links more than libsze2"; exit 1; fi
echo ok
