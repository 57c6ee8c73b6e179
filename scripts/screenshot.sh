#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# Makes packaging/screenshot.png (the metainfo's and README's picture): starts
# the program in a private X server, pastes two drawings of the same scene, a
# day and an evening, into slots A and B through the clipboard as a user
# would, and takes a picture of the window with its frame.
# Usage: screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-packaging/screenshot.png}")

scripts/deps.sh --screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kolvatra >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scene <file> <sky top> <sky bottom> <sun colour> <sun x,y> <window colour> [extra draw]
scene() {
    convert -size 380x500 "gradient:$2-$3" \
        -fill "$4" -draw "circle $5 $(( ${5%,*} + 26 )),${5#*,}" \
        -fill '#3f7d3a' -draw 'polygon 0,330 90,270 190,320 270,280 380,310 380,500 0,500' \
        -fill '#2f6a2c' -draw 'polygon 0,380 120,340 240,370 380,350 380,500 0,500' \
        -fill '#d9c9a8' -draw 'rectangle 120,300 230,390' \
        -fill '#8e3b2e' -draw 'polygon 110,302 175,250 240,302' \
        -fill '#5a3b22' -draw 'rectangle 160,340 188,390' \
        -fill "$6" -draw 'rectangle 132,318 152,338' -draw 'rectangle 200,318 220,338' \
        ${7:+-draw "$7"} \
        "$1"
}
scene "$work/day.png" '#7fb2e8' '#d8e8f6' '#fff3b0' '250,90' '#5d7fa3'
scene "$work/evening.png" '#28325e' '#e98a4f' '#ffb347' '70,250' '#ffd75e' \
    'fill #f4f1e8 circle 280,60 282,60 circle 220,40 222,40 circle 310,120 312,120'

shoot() {
    build/kolvatra >"$work/app.log" 2>&1 &
    local wid
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Kolvatra 1\.0$' | head -n1)
    xdotool windowactivate --sync "$wid"
    paste() {
        local before
        before=$(import -window "$wid" png:- | md5sum)
        xclip -selection clipboard -t image/png -i "$1" 2>/dev/null
        xdotool key --window "$wid" "$2"
        for _ in $(seq 1 100); do
            [ "$(import -window "$wid" png:- | md5sum)" != "$before" ] && return 0
            sleep 0.1
        done
        echo "screenshot: the window did not change after pressing $2" >&2
        cat "$work/app.log" >&2
        return 1
    }
    paste "$work/day.png" a
    paste "$work/evening.png" b
    import -frame -window "$wid" "$out"
}
export -f shoot
export work out
tests/x11-session.sh -- bash -c shoot
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
