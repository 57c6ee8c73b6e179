#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# Installs what is missing, then builds the Debian package into build-deb/
# (kolvatra_<version>_<arch>.deb, installed with apt-get install ./kolvatra_*.deb).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --package

out=build-deb
rm -rf "$out"
mkdir -p "$out/kolvatra"
# dpkg-buildpackage writes the package beside the tree it builds, and
# debhelper leaves its work inside it, so it builds a copy.
tar --exclude-vcs --exclude='./build*' --exclude='./_build*' -cf - . | tar -C "$out/kolvatra" -xf -
(cd "$out/kolvatra" && dpkg-buildpackage -b -us -uc -J"$(nproc)")
ls "$out"/kolvatra_*.deb
