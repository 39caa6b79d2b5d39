#!/usr/bin/env bash
# Runs a command with an X display: the caller's when DISPLAY is set, otherwise a private Xvfb started here (on a
# display number the server picks itself) and stopped when the command ends.
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "with-display.sh: Xvfb is missing (scripts/deps.sh installs it)" >&2
    exit 1
fi

work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# -displayfd makes the server choose a free display and write its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 1 200); do
    if [ -s "$work/display" ] || ! kill -0 "$server" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
number=$(tr -dc '0-9' <"$work/display" 2>/dev/null || true)
if [ -z "$number" ]; then
    echo "with-display.sh: Xvfb did not start" >&2
    exit 1
fi

export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
