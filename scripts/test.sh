#!/usr/bin/env bash
# Installs what is missing, builds everything (Release) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"

# Tests never touch the user's own folders.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

cd "$root/build"
bash "$root/scripts/with-display.sh" bash "$root/scripts/with-keyring.sh" ctest --output-on-failure --timeout 600 -j "$(nproc 2>/dev/null || echo 2)"
bash "$root/scripts/fuzz.sh"
