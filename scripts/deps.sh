#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is already installed.
set -euo pipefail

packages=(
    cmake g++ make pkg-config ninja-build ccache
    juce-modules-source juce-tools
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev rapidjson-dev
    libsecret-1-dev gnome-keyring dbus dbus-x11
    libflac-dev libvorbis-dev libmpg123-dev lame sndfile-programs
    libarchive-dev libxml2-dev hydrogen-drumkits hydrogen-data hydrogen
    libgtest-dev libgmock-dev libbenchmark-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libjson-glib-dev libxtst-dev xvfb xauth openbox
    chromium
    lv2-dev sordi lilv-utils jalv
    dpkg-dev file librsvg2-bin lintian appstream desktop-file-utils shared-mime-info
)
# The editor page is built with Node.js and npm. A machine that already has them (from any source) keeps its
# own; Debian's packages are only the fallback.
if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
    packages+=(npm)
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
