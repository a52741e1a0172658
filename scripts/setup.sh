#!/bin/sh
# Installs the Debian packages that are missing from the given lists (names
# relative to scripts/; default: packages.txt, what the build and the demo
# need). apt-get runs only when something is missing (`apt-get update` once).
set -eu
here=$(dirname "$0")
[ $# -gt 0 ] || set -- packages.txt
missing=""
for list in "$@"; do
  for p in $(grep -v '^#' "$here/$list"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi
