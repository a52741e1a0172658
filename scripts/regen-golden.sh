#!/bin/sh
# Rewrites the expected files of the golden tests from the current build
# (after scripts/build.sh). Read `git diff` before committing them.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/build"
ZEMBRAT_REGEN=1 ctest -R "${1:-^golden_}" -j"${JOBS:-4}"
