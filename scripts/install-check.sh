#!/usr/bin/env bash
# Installs the Debian package that the tests built (build/packages) for real with apt, as a producer would,
# opens the VST3 and the LV2 from the system folders with the headless host, and removes the package again,
# whatever happened in between. Needs root (CI runs as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host="$root/build/tools/velto-host"

shopt -s nullglob
debs=("$root"/build/packages/velto-rivo_*_amd64.deb)
if [ ${#debs[@]} -ne 1 ]; then
    echo "install-check: expected one package in build/packages (the tests build it), found ${#debs[@]}" >&2
    exit 1
fi
deb=${debs[0]}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

if dpkg-query -W -f='${Status}' velto-rivo 2>/dev/null | grep -q "install ok installed"; then
    echo "install-check: velto-rivo is already installed; it is left as it is" >&2
    exit 1
fi

remove() {
    "${sudo[@]}" apt-get remove -y -qq --purge velto-rivo >/dev/null 2>&1 || "${sudo[@]}" dpkg --purge velto-rivo >/dev/null 2>&1 || true
}
trap remove EXIT

scratch=$(mktemp -d)
trap 'remove; rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

echo "install-check: apt install $deb ($(stat -c %s "$deb") bytes)"
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

failed=0
check() {
    local what=$1
    shift
    if "$@" >"$scratch/out" 2>&1; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        cat "$scratch/out" >&2
        failed=$((failed + 1))
    fi
}
render() {
    "$host" "$1" --render "$scratch/render.wav" --seconds 1 && grep -q "^name: Velto! Rivo$" "$scratch/out"
}
check "the VST3 opens from /usr/lib/vst3" render "/usr/lib/vst3/Velto Rivo.vst3"
check "the LV2 opens from /usr/lib/lv2" render /usr/lib/lv2/velto-rivo.lv2
check "lilv finds the LV2 in the system folders" bash -c 'lv2ls | grep -qx "https://tolvimar.example/plugins/velto-rivo"'
check "velto-rivo is on the PATH" bash -c 'command -v velto-rivo && test -x /usr/lib/velto-rivo/velto-rivo'
check "the kit MIME type is registered" bash -c 'grep -q "application/x-velto-kit" /usr/share/mime/globs2'
check "the desktop entry opens kits" bash -c \
    'grep -q "application/x-velto-kit=com.tolvimar.VeltoRivo.desktop" /usr/share/applications/mimeinfo.cache'

remove
trap 'rm -rf "$scratch"' EXIT
check "the package is removed" bash -c '! dpkg-query -W -f="\${Status}" velto-rivo 2>/dev/null | grep -q "install ok installed" && test ! -e /usr/lib/lv2/velto-rivo.lv2 && test ! -e "/usr/lib/vst3/Velto Rivo.vst3"'

if [ "$failed" -ne 0 ]; then
    echo "install-check: $failed checks failed" >&2
    exit 1
fi
echo "install-check: installed, opened and removed"
