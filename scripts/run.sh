#!/usr/bin/env bash
# Builds a Release, installs the VST3 into ~/.vst3, then starts the Standalone app when a display is available;
# without one, loads the installed VST3 with the headless host and renders a short beat.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" VeltoPads_VST3 VeltoPads_Standalone velto-host velto-demo-kit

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

# The demo kit (drums synthesised in code) goes into the user's presets folder, where the editor lists it.
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
kit="$data_home/Velto Rivo/Presets/Demo Kit.veltokit"
"$root/build/tools/velto-demo-kit" "$kit"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$artefacts/Standalone/Velto Rivo" "$kit"
fi

# Two bars at 120 BPM, played four times on the kit's General MIDI notes: kick (36), snare (38), closed and
# open hat (42, 46), low and high tom (45, 50), clap (39) and a bell (53).
render="$root/build/velto-demo.wav"
beat="0:36,1:36,1.25:36:90,0.5:38,1.5:38,1.5:39:110,1.625:45:100,1.875:50:100,0:53:70"
for step in 0 0.25 0.5 0.75 1 1.25; do beat="$beat,$step:42:80"; done
beat="$beat,1.75:46:90"
"$root/build/tools/velto-host" "$installed" --state "$kit" --render "$render" --seconds 8 --pattern "$beat" --loop 2 |
    grep -v '^  [0-9]'
