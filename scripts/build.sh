#!/usr/bin/env bash
# Configures and builds a Release tree in build/ (shared by the run and test scripts). Extra arguments are
# build targets; none builds everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"

# Lets ccache share results between build folders of the same checkout.
export CCACHE_BASEDIR="$root"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
    targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$build" -j "$jobs" "${targets[@]}"
else
    cmake --build "$build" -j "$jobs"
fi
