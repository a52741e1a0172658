#!/bin/sh
# Configures and builds into build/ (Release unless BUILD_TYPE says otherwise).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}"
cmake --build "$root/build" -j"${JOBS:-4}"
