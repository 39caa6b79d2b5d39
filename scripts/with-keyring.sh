#!/usr/bin/env bash
# Runs a command (the test suite) inside a private D-Bus session bus with its own unlocked Secret Service
# (gnome-keyring), so key storage is exercised for real without touching the user's session or keyring.
set -euo pipefail

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-keyring.sh: $tool is missing (scripts/deps.sh installs it)" >&2
        exit 1
    fi
done

# shellcheck disable=SC2016 # expanded by the inner shell
exec dbus-run-session -- bash -c '
set -euo pipefail

# The daemon keeps its keyrings and sockets in a folder of its own, whatever HOME and XDG_* the caller has.
store=$(mktemp -d)
daemon=""
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
    fi
    rm -rf "$store"
}
trap cleanup EXIT
mkdir -p "$store/data" "$store/config" "$store/cache" "$store/runtime"
chmod 700 "$store/runtime"

# The password on stdin creates and unlocks the login keyring (the default collection), so nothing ever prompts.
# It guards nothing: the keyring lives in the temporary folder. An empty one would create no keyring at all.
printf "%s" "velto-test-keyring" | env HOME="$store" XDG_DATA_HOME="$store/data" XDG_CONFIG_HOME="$store/config" \
    XDG_CACHE_HOME="$store/cache" XDG_RUNTIME_DIR="$store/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!

# Wait until the daemon owns the service name; otherwise the bus would start a second, locked one on demand.
owned=no
for _ in $(seq 1 200); do
    reply=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null || true)
    if [[ "$reply" == *"boolean true"* ]]; then
        owned=yes
        break
    fi
    if ! kill -0 "$daemon" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
if [ "$owned" != yes ]; then
    echo "with-keyring.sh: gnome-keyring-daemon did not provide the Secret Service" >&2
    exit 1
fi

# Tells the key store tests that the keyring they write to is this private one.
export VELTO_PRIVATE_KEYRING=1
status=0
"$@" || status=$?
exit "$status"
' with-keyring "$@"
