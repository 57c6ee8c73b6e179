#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# Installs the build into a scratch prefix and checks what a desktop and a
# software centre read from it: a binary without its own library search path,
# the themed icon at every size, a desktop file and metainfo that the
# validators pass without a single remark.
# Usage: install-check.sh path/to/cmake path/to/build-dir
set -euo pipefail
cmake=$1
build=$2
id=org.kolvatra.kolvatra

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
usr="$tmp/usr"
"$cmake" --install "$build" --prefix "$usr" >"$tmp/install.log"

fail=0
problem() { echo "FAIL: $*"; fail=1; }

if readelf -d "$usr/bin/kolvatra" | grep -E 'R(UN)?PATH'; then
    problem "the installed binary carries a library search path"
fi

# The width and height stand in the PNG header, big-endian, after the signature
# and the IHDR chunk's length and type.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
for size in 16 22 24 32 48 64 128 256; do
    png="$usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ ! -f "$png" ]; then
        problem "no ${size}x${size} icon"
    elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
        problem "the ${size}x${size} icon is $(png_size "$png")"
    fi
done
[ -f "$usr/share/icons/hicolor/scalable/apps/$id.svg" ] || problem "no scalable icon"
[ -f "$usr/share/man/man1/kolvatra.1" ] || problem "no manual page"

desktop="$usr/share/applications/$id.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || true
[ -z "$out" ] || problem "desktop-file-validate: $out"

# appstreamcli succeeds with notes of any severity below error; a note is a
# fault here all the same.
metainfo="$usr/share/metainfo/$id.metainfo.xml"
for cmd in "validate --pedantic --no-net $metainfo" "validate-tree --pedantic --no-net $usr"; do
    # shellcheck disable=SC2086
    if ! out=$(appstreamcli $cmd 2>&1) || echo "$out" | grep -qE '^ *[EWIP]: '; then
        problem "appstreamcli $cmd: $out"
    fi
done

[ "$fail" -eq 0 ] && echo "install tree: binary, icons, manual page, desktop file and metainfo pass"
exit "$fail"
