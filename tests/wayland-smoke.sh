#!/usr/bin/env bash
# Starts the program on a headless Wayland compositor: it must come up on
# Qt's Wayland plugin (none of its X11 code may get in the way), keep running,
# and end with exit code 0 when the session ends it.
# Usage: wayland-smoke.sh path/to/kolvatra
set -uo pipefail
exe=$1
command -v weston >/dev/null || { echo "weston is not installed"; exit 77; }

tmp=$(mktemp -d)
trap 'kill "${wp:-}" "${kp:-}" 2>/dev/null; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR="$tmp"
chmod 700 "$tmp"
unset DISPLAY
weston --backend=headless-backend.so --socket=kolvatra-test --idle-time=0 >"$tmp/weston.log" 2>&1 &
wp=$!
for _ in $(seq 1 100); do [ -S "$tmp/kolvatra-test" ] && break; sleep 0.05; done
[ -S "$tmp/kolvatra-test" ] || { echo "weston did not start"; cat "$tmp/weston.log"; exit 1; }

WAYLAND_DISPLAY=kolvatra-test QT_QPA_PLATFORM=wayland "$exe" >"$tmp/app.log" 2>&1 &
kp=$!
sleep 2
if ! kill -0 "$kp" 2>/dev/null; then
    echo "the program did not stay up on Wayland:"; cat "$tmp/app.log"; exit 1
fi
kill -TERM "$kp"
wait "$kp"; rc=$?
kp=
if [ "$rc" -ne 0 ]; then
    echo "exit code $rc after SIGTERM"; cat "$tmp/app.log"; exit 1
fi
