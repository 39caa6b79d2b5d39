#!/usr/bin/env bash
# Builds the kit decoder's libFuzzer target with clang-14 (address and undefined-behaviour sanitizers) in
# build-fuzz/, writes the seed corpus and fuzzes for a bounded time. Exits non-zero on any finding; the
# crashing input is kept in build-fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${VELTO_FUZZ_SECONDS:-60}

bash "$root/scripts/deps.sh" clang-14 libclang-rt-14-dev libfuzzer-14-dev

export CCACHE_BASEDIR="$root"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

# Seeds are rewritten each run; what the fuzzer adds to the working corpus is kept between runs.
rm -rf "$build/seeds"
"$build/velto_kit_seeds" "$build/seeds"
mkdir -p "$build/corpus" "$build/findings"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The seeds are a few kilobytes; the length bound keeps mutations around their size.
"$build/velto_kit_fuzzer" "$build/corpus" "$build/seeds" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=32768 -timeout=10 \
    -artifact_prefix="$build/findings/" -print_final_stats=1
