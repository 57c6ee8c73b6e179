#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# What a user sees at each scale on KDE Plasma's compositor, KWin: a 64 x 48
# checkerboard of one-pixel cells pasted into slot A, the screen grabbed in
# device pixels and searched for the board drawn one picture pixel to one
# screen pixel, in the large view and in thumbnail A. Prints one line a case:
# scale, how it was reached (the program started at it, or the output's
# scale changed while it ran), the window's place in layout pixels, and
# whether each view is exact. Not part of scripts/test.sh: it needs KWin,
# which the suites do not, and measures rather than asserts.
#
#   scripts/scaledscreens.sh [--install] [scales...]
#
# Scales default to 1 1.15 1.25 1.5 2 (1.15, 23/20, is exact only at the
# scale KWin prefers for the views' surface, not from the output's sizes).
# Each starts its own headless KWin 5.27 (virtual backend, 1280 x 800 layout
# pixels, in a private runtime folder, home and session bus), the program on it, wl-copy for the paste (KWin
# offers wlr data-control) and a small fake-input client for the keys
# (fakeinput.c; KWin has no virtual keyboard); the window is moved by a KWin
# script to places a device pixel apart, and the screen taken with KWin's
# ScreenShot2 (KWin runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS and
# KWIN_WAYLAND_NO_PERMISSION_CHECKS, which let any client of the session
# take the screen and use fake input). At the end, in a session of its own
# started at 1, the output's scale is changed to each of the others and back
# while the program runs (outputscale.c, through KDE's output management),
# and how long until both views are exact again is printed, screenshots
# included (about 0.1 s of it).
#
# --install first gets kwin-wayland, kwin-style-breeze (the window frame
# Plasma draws), plasma-wayland-protocols, wl-clipboard, python3-dbus, gcc
# and libwayland-dev from Debian 12 (about 140 packages, a minute). The
# program is built as Release in build-rel/. A screenshot of every case that
# is not exact is kept in build-rel/scaledscreens/. About 40 s for the five
# default scales once built (measured: 38 s on 13 cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
here=$root/scripts/scaledscreens
screen=(/usr/bin/python3 "$here/screen.py")
scales=()
for a in "$@"; do
    case "$a" in
        --install)
            ${SUDO:-$( [ "$(id -u)" = 0 ] || echo sudo )} env DEBIAN_FRONTEND=noninteractive \
                apt-get install -y --no-install-recommends kwin-wayland kwin-style-breeze \
                plasma-wayland-protocols wl-clipboard python3-dbus gcc libwayland-dev ;;
        [0-9]*) scales+=("$a") ;;
        *) echo "usage: $0 [--install] [scales...]" >&2; exit 2 ;;
    esac
done
[ ${#scales[@]} -gt 0 ] || scales=(1 1.15 1.25 1.5 2)
for tool in kwin_wayland wl-copy wayland-scanner cc dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (run with --install)" >&2; exit 1; }
done

cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-rel --target kolvatra >/dev/null
kept=$root/build-rel/scaledscreens
rm -rf "$kept"
mkdir -p "$kept"

work=$(mktemp -d /tmp/scaledscreens.XXXXXX)
session=
cleanup() {
    stopSession
    rm -rf "$work"
}
trap cleanup EXIT

# The two clients KWin is driven with, from the protocols' descriptions.
protocols=/usr/share/plasma-wayland-protocols
mkdir -p "$work/bin"
for p in fake-input kde-output-device-v2 kde-output-management-v2; do
    wayland-scanner client-header "$protocols/$p.xml" "$work/bin/$p-client-protocol.h"
    wayland-scanner private-code "$protocols/$p.xml" "$work/bin/$p-protocol.c"
done
cc -O1 -I"$work/bin" -o "$work/bin/fakeinput" "$here/fakeinput.c" "$work/bin/fake-input-protocol.c" -lwayland-client
cc -O1 -I"$work/bin" -o "$work/bin/outputscale" "$here/outputscale.c" "$work/bin/kde-output-device-v2-protocol.c" \
    "$work/bin/kde-output-management-v2-protocol.c" -lwayland-client
# The package gives kwin_wayland a file capability (to raise its limits),
# which a container without it refuses to start; a copy carries none.
cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland"
"${screen[@]}" board "$work/board.png" 64 48

# Waits up to $1 seconds, in steps of a tenth, for the command after it.
waitFor() {
    local bound=$1
    shift
    local i
    for ((i = 0; i < bound * 10; i++)); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# A session of its own at scale $1, $2 x $3 layout pixels (1280 x 800).
startSession() {
    local scale=$1 width=${2:-1280} height=${3:-800}
    session=$work/session.$scale.$width
    mkdir -p "$session/run" "$session/home"
    chmod 700 "$session/run"
    export XDG_RUNTIME_DIR=$session/run HOME=$session/home XDG_CONFIG_HOME=$session/home/.config
    export WAYLAND_DISPLAY=scaledscreens QT_QPA_PLATFORM=wayland
    unset DISPLAY WAYLAND_SOCKET DBUS_SESSION_BUS_ADDRESS
    KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 setsid dbus-run-session -- \
        sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0/bus"; exec "$1" --virtual --socket scaledscreens \
               --width "$3" --height "$4" --scale "$2" --no-lockscreen --no-global-shortcuts --no-kactivities' \
        "$session" "$work/bin/kwin_wayland" "$scale" "$width" "$height" >"$session/kwin.log" 2>&1 &
    echo $! >"$session/pid"
    waitFor 20 test -s "$session/bus" || { echo "KWin did not start (see $session/kwin.log)" >&2; exit 1; }
    DBUS_SESSION_BUS_ADDRESS=$(cat "$session/bus")
    export DBUS_SESSION_BUS_ADDRESS
    waitFor 20 "${screen[@]}" kwinshot "$session/empty.png" >/dev/null \
        || { echo "KWin takes no screenshot (see $session/kwin.log)" >&2; exit 1; }
}

stopSession() {
    [ -n "$session" ] && [ -f "$session/pid" ] || return 0
    kill -- -"$(cat "$session/pid")" 2>/dev/null || true
    rm -f "$session/pid"
}

# The program's window in layout pixels, "x y width height" of the part the
# program draws (inside KWin's frame); none while it has no window.
calls=0
windowGeometry() {
    calls=$((calls + 1))
    cat >"$session/list.js" <<EOF
var cs = workspace.clientList();
for (var i = 0; i < cs.length; ++i)
    if (cs[i].resourceClass == "org.kolvatra.kolvatra") {
        var g = cs[i].bufferGeometry;
        print("geometry$calls " + g.x + " " + g.y + " " + g.width + " " + g.height);
    }
EOF
    "${screen[@]}" kwinscript "$session/list.js"
    waitFor 2 grep -q "geometry$calls " "$session/kwin.log" || return 1
    grep "geometry$calls " "$session/kwin.log" | tail -1 | sed 's/.*geometry[0-9]* //'
}

# Moves the window's frame so that its drawn part starts at $1, $2.
moveWindow() {
    cat >"$session/move.js" <<EOF
var cs = workspace.clientList();
for (var i = 0; i < cs.length; ++i)
    if (cs[i].resourceClass == "org.kolvatra.kolvatra") {
        var f = cs[i].frameGeometry, g = cs[i].bufferGeometry;
        cs[i].frameGeometry = {x: $1 - (g.x - f.x), y: $2 - (g.y - f.y), width: f.width, height: f.height};
    }
EOF
    "${screen[@]}" kwinscript "$session/move.js"
}

# "main thumbnail": each "exact" or "not", from one screenshot, for the
# window's drawn part at layout $1, $2 and the output's scale $3.
views() {
    local shot=$session/shot.png
    "${screen[@]}" kwinshot "$shot" >/dev/null
    local found
    found=$("${screen[@]}" find "$shot" 64 48)
    # The large view starts at the window's top-left, the compositor
    # rounding it to a device pixel either way; thumbnail A is the other.
    /usr/bin/python3 - "$1" "$2" "$3" $found <<'EOF'
import sys
x, y, scale = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
found = [tuple(map(int, f.split(','))) for f in sys.argv[4:]]
main = [f for f in found if abs(f[0] - x * scale) <= 1 and abs(f[1] - y * scale) <= 1]
print('exact' if main else 'not', 'exact' if len(found) > len(main) else 'not')
EOF
}

keep() {
    cp "$session/shot.png" "$kept/$1.png"
}

startProgram() {
    "$root/build-rel/kolvatra" >"$session/kolvatra.log" 2>&1 &
    echo $! >"$session/kolvatra.pid"
    waitFor 20 windowGeometry >/dev/null || { echo "no window (see $session/kolvatra.log)" >&2; exit 1; }
    wl-copy --foreground --paste-once --type image/png <"$work/board.png" >/dev/null 2>&1 &
    echo $! >"$session/wl-copy.pid"
    waitFor 10 sh -c 'wl-paste --list-types | grep -q image/png'
}

stopProgram() {
    local p
    for p in kolvatra wl-copy; do
        [ -f "$session/$p.pid" ] && kill "$(cat "$session/$p.pid")" 2>/dev/null || true
        rm -f "$session/$p.pid"
    done
}

# Presses A until the program has read the board: wl-copy serves one paste
# and ends.
pasteA() {
    local attempt
    for attempt in 1 2 3 4; do
        "$work/bin/fakeinput" key 30
        waitFor 4 sh -c '! kill -0 "$(cat "$0/wl-copy.pid")"' "$session" && return 0
    done
    return 1
}

# The places the window is put at: a layout pixel apart, so that at 1.25
# and 1.5 its corner falls on and between device pixels in every way.
places=("100 60" "101 60" "102 61" "103 63")

printf '%-6s %-24s %-10s %-7s %-9s\n' scale reached place main thumbnail
for scale in "${scales[@]}"; do
    startSession "$scale"
    startProgram
    moveWindow 100 60
    pasteA || { echo "$scale: the paste did not show" >&2; keep "$scale-nopaste"; }
    for place in "${places[@]}"; do
        read -r x y <<<"$place"
        moveWindow "$x" "$y"
        # The move has taken effect once KWin reports the window there.
        for _ in $(seq 30); do
            read -r gx gy _ _ < <(windowGeometry)
            [ "$gx $gy" = "$x $y" ] && break
            sleep 0.1
        done
        # A frame or two after the move.
        for _ in $(seq 10); do
            result=$(views "$x" "$y" "$scale")
            [ "$result" = "exact exact" ] && break
            sleep 0.1
        done
        printf '%-6s %-24s %-10s %-7s %-9s\n' "$scale" "at start" "$x,$y" $result
        [ "$result" = "exact exact" ] || keep "$scale-start-$x-$y"
    done
    stopProgram
    stopSession
done

# One session, its output's scale changed under the program from 1 to each
# of the others and back. The output is large enough for the window to
# stay on it at the highest scale (its mode stays 2560 x 1600 device pixels).
startSession 1 2560 1600
startProgram
moveWindow 100 60
pasteA || { echo "the paste did not show" >&2; keep "changed-nopaste"; }
changes=()
for scale in "${scales[@]}"; do
    [ "$scale" = 1 ] || changes+=("$scale")
done
for next in "${changes[@]}" 1; do
    started=$(date +%s.%N)
    "$work/bin/outputscale" "$next"
    result="not not"
    for _ in $(seq 50); do
        read -r gx gy _ _ < <(windowGeometry)
        result=$(views "$gx" "$gy" "$next")
        [ "$result" = "exact exact" ] && break
        sleep 0.1
    done
    took=$(echo "$(date +%s.%N) - $started" | bc)
    printf '%-6s %-24s %-10s %-7s %-9s\n' "$next" "$(printf 'changed, after %.2f s' "$took")" "$gx,$gy" $result
    [ "$result" = "exact exact" ] || keep "$next-changed"
done
stopProgram
stopSession
