#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# Installs what building needs on Debian 12; with --package also what building
# the Debian package needs, with --clean only what
# scripts/package.sh --clean needs here (it builds inside fresh chroots), with --screenshot what scripts/screenshot.sh needs,
# with --test what testing (the package included) needs.
# Only missing packages are installed, so a second run costs nothing.
set -euo pipefail

# qt6-base-dev only recommends the OpenGL and xkbcommon development files, yet
# its CMake package (through UiTools) cannot be configured without them.
# qt6-base-private-dev and libwayland-dev: the Wayland clipboard is served
# through Qt's connection, which only the platform native interface hands out.
packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-tools-dev
          libqt6opengl6-dev libxkbcommon-dev
          qt6-wayland qt6-image-formats-plugins libxcb1-dev libpng-dev libgl-dev fonts-dejavu-core
          librsvg2-bin qt6-base-private-dev libwayland-dev libisal-dev zlib1g-dev)
x11=(xvfb xauth openbox xclip xdotool wmctrl x11-xserver-utils)
# clang and its libFuzzer and sanitizer runtimes: the decoding fuzzer.
case "${1:-}" in
    --package) packages+=(dpkg-dev debhelper) ;;
    --clean) packages=(mmdebstrap xvfb xdotool) ;;
    --screenshot) packages+=("${x11[@]}" imagemagick) ;;
    --test) packages+=("${x11[@]}" x11-utils sway wtype wl-clipboard grim xwayland
                       dpkg-dev debhelper lintian desktop-file-utils appstream
                       libpng-dev pngcheck python3-gi gir1.2-gdkpixbuf-2.0
                       clang libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
