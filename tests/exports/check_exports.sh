#!/bin/sh
# Usage: check_exports.sh LIST_DIR PLUGIN.so...
# Each plug-in defines in its dynamic symbol table exactly the symbols of
# LIST_DIR/<name>.list ("defines SYMBOL" lines) and needs no shared library
# besides the ones listed there ("needs LIB", LIB without ".so...") and the
# C/C++ runtime. The host services stay undefined: a plug-in binds them at
# load and never links the host.
set -eu
dir=$1
shift
runtime="libc libm libgcc_s libstdc++ libasan libubsan"
status=0
for so in "$@"; do
    name=$(basename "$so" .so)
    list="$dir/$name.list"
    if [ ! -r "$list" ]; then
        echo "$name: no list $list"; status=1; continue
    fi
    # A sanitizer build adds its own __odr_asan.* symbols; they are not the plug-in's.
    defined=$(nm -D --defined-only --format=posix "$so" | cut -d' ' -f1 | grep -v '^__odr_asan' | sort)
    allowed=$(sed -n 's/^defines[[:space:]]\{1,\}//p' "$list" | sort)
    extra=$(printf '%s\n' "$defined" | grep -vxF "$allowed" || true)
    missing=$(printf '%s\n' "$allowed" | grep -vxF "$defined" || true)
    [ -n "$extra" ] && { echo "$name defines symbols not in $list:" $extra; status=1; }
    [ -n "$missing" ] && { echo "$name lacks symbols of $list:" $missing; status=1; }

    needs="$(sed -n 's/^needs[[:space:]]\{1,\}//p' "$list") $runtime"
    for lib in $(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sed 's/\.so.*//'); do
        printf '%s\n' $needs | grep -qxF "$lib" || { echo "$name needs $lib, not in $list"; status=1; }
    done
    nm -D --undefined-only "$so" | grep -qw record_process_packet ||
        { echo "$name: record_process_packet is not left undefined"; status=1; }
    [ "$status" -eq 0 ] && echo "ok    $name"
done
exit "$status"
