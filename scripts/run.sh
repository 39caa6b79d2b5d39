#!/usr/bin/env bash
# Builds a Release, installs the VST3 into ~/.vst3, then starts the Standalone app when a display is available;
# without one, loads the installed VST3 with the headless host and renders a short beat.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" VeltoPads_VST3 VeltoPads_Standalone velto-host

artefacts="$root/build/VeltoPads_artefacts/Release"
bundle_name="Velto Rivo.vst3"
installed="$HOME/.vst3/$bundle_name"
mkdir -p "$HOME/.vst3"
staging=$(mktemp -d "$HOME/.vst3/.install.XXXXXX")
cp -R "$artefacts/VST3/$bundle_name" "$staging/"
rm -rf "$installed"
mv "$staging/$bundle_name" "$installed"
rmdir "$staging"
echo "Installed $installed"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$artefacts/Standalone/Velto Rivo"
fi

render="$root/build/velto-demo.wav"
"$root/build/tools/velto-host" "$installed" --render "$render" --seconds 4 \
    --pattern "0:36,0.25:42,0.5:38,0.75:42" --loop 1
