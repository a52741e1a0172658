#!/bin/sh
# Set-up, build, then every test.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" packages.txt test-packages.txt
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j"${JOBS:-4}"
