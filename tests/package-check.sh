#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# Builds the Debian package and checks it as a user meets it: lintian finds no
# error or warning; apt-get installs it; the installed program starts under a
# private X server and shows its window; purging it leaves none of its files.
# Installing needs root or passwordless sudo, so without them only the build
# and lintian run. On a machine where kolvatra is already installed the
# install steps are skipped too, as they would remove it.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
step() { echo "package-check: $*"; }
fail() { echo "package-check: FAIL: $*"; exit 1; }

step "building the package (scripts/package.sh)"
start=$SECONDS
scripts/package.sh >"$log" 2>&1 || { tail -n 60 "$log"; fail "the package did not build"; }
deb=$(ls build-deb/kolvatra_*.deb)
step "built $deb in $((SECONDS - start)) s"

# Lintian warns about running as root, which CI does; the tags go to stdout.
lintian --fail-on error,warning --display-info build-deb/kolvatra_*.changes 2>/dev/null \
    || fail "lintian reports errors or warnings (listed above)"
step "lintian: no errors or warnings ($((SECONDS - start)) s so far)"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        sudo=(sudo -n)
    else
        step "SKIPPED install, start and purge: they need root or passwordless sudo"
        step "2 passed, 0 failed, 3 skipped"
        exit 0
    fi
fi
if dpkg-query -W -f='${Status}' kolvatra 2>/dev/null | grep -q "ok installed"; then
    step "SKIPPED install, start and purge: kolvatra is installed on this machine and would be removed"
    step "2 passed, 0 failed, 3 skipped"
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y -q "./$deb" >"$log" 2>&1 || { cat "$log"; fail "apt-get install ./$deb failed"; }
files=$(dpkg-query -L kolvatra)
step "installed: $(echo "$files" | wc -l) paths ($((SECONDS - start)) s so far)"

[ -x /usr/bin/kolvatra ] || fail "no /usr/bin/kolvatra"
if readelf -d /usr/bin/kolvatra | grep -E 'R(UN)?PATH'; then
    fail "/usr/bin/kolvatra carries a library search path"
fi

# The window's caption is the one thing of the program a window manager shows
# before any input, so it is what the check waits for.
shows_window() {
    /usr/bin/kolvatra >"$log" 2>&1 &
    local pid=$! wid
    wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Kolvatra 1\.0$' | head -n1) || true
    [ -n "$wid" ] && echo "package-check: window $wid, $(xprop -id "$wid" WM_CLASS)"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "$wid" ] || { cat "$log"; return 1; }
}
export -f shows_window
export log
tests/x11-session.sh -- bash -c shows_window || fail "the installed program showed no window"
step "the installed /usr/bin/kolvatra showed its window"

"${sudo[@]}" apt-get purge -y -q kolvatra >"$log" 2>&1 || { cat "$log"; fail "apt-get purge kolvatra failed"; }
if dpkg-query -W -f='${Status}' kolvatra 2>/dev/null | grep -qv "not-installed"; then
    fail "dpkg still knows kolvatra: $(dpkg-query -W -f='${Status}' kolvatra)"
fi
left=()
while IFS= read -r path; do
    [ "$path" = "/." ] && continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        # A directory that another package owns stays, rightly.
        dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path/")
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
step "purged: none of its $(echo "$files" | wc -l) paths is left ($((SECONDS - start)) s in all)"
step "5 passed, 0 failed"
