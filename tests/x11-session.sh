#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# Runs one command inside a private X server with a real window manager, so
# that frames, focus, activation and the clipboard behave as on a desktop.
# Usage: x11-session.sh [--dpi N] [--no-wm] [--screen WxHxD] -- command args...
# Exits 77 (a skip for ctest) where no such session can be had: no Xvfb, no
# window manager, or a server that does not start.
set -euo pipefail

skip() {
    echo "x11-session: $*; skipping" >&2
    exit 77
}

dpi=96
wm=1
screen=1280x1024x24
while [ $# -gt 0 ]; do
    case "$1" in
        --dpi) dpi=$2; shift 2 ;;
        --no-wm) wm=0; shift ;;
        --screen) screen=$2; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done

command -v Xvfb >/dev/null || skip "Xvfb is not installed (scripts/deps.sh --test installs it)"
command -v xrdb >/dev/null || skip "xrdb is not installed (scripts/deps.sh --test installs it)"
if [ "$wm" = 1 ]; then
    command -v openbox >/dev/null || skip "openbox is not installed (scripts/deps.sh --test installs it)"
fi

tmp=$(mktemp -d)
cleanup() {
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display, so tests can run in parallel.
exec 3<>"$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 "$screen" -dpi "$dpi" -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 1 200); do
    if [ -s "$tmp/displayfd" ] || ! kill -0 "$x_pid" 2>/dev/null; then break; fi
    sleep 0.05
done
display=$(head -n1 "$tmp/displayfd" | tr -dc '0-9')
if [ -z "$display" ]; then
    cat "$tmp/xvfb.log" >&2
    skip "Xvfb did not start"
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

echo "Xft.dpi: $dpi" | xrdb -merge

if [ "$wm" = 1 ]; then
    openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 1 100); do
        if wmctrl -m >/dev/null 2>&1; then break; fi
        sleep 0.05
    done
fi

"$@"
