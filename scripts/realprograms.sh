#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# Pastes big pictures from the programs users copy from, as a user would, and
# prints one line a paste: program, platform, picture, what the program offers,
# what the paste gave, how long it took. Not part of scripts/test.sh: it drives
# real desktop programs by their keys, which no suite should depend on.
#
#   scripts/realprograms.sh [--install] [x11] [wayland] [gimp] [firefox] [chromium] [libreoffice]
#
# With no platform both are run, with no program all four. --install first gets
# gimp, firefox-esr, chromium and libreoffice-draw from Debian 12 (about 600 MB,
# a few minutes; not libreoffice-gtk3, see open()); a program that is not
# installed is skipped with a line saying so. The program is built as Release in build-rel/.
#
# Each paste: open a generated picture in the program (6000 x 6000 RGB, 2000 x
# 1500 RGBA with every alpha value), copy it (GIMP: Ctrl+A Ctrl+C; Firefox and
# Chromium: the image's context menu, Copy Image; LibreOffice Draw: the picture
# imported, Ctrl+A Ctrl+C), start a fresh Kolvatra, press A and Copy, and read
# the copy back as PNG once Kolvatra owns the clipboard. The time is from the
# key press to that moment. The copy is compared pixel for pixel with the
# source and with the program's own PNG, read afterwards from a fresh copy
# (so that a program's cache does not shorten the timed paste); "same as the
# program's PNG" with a difference from the source is the program's doing.
# X11 runs in tests/x11-session.sh, Wayland in tests/wayland/wl-session.sh
# with Xwayland (GIMP 2.10 has no Wayland backend and goes through it, as
# does LibreOffice).
# About 5 minutes for everything (measured: 292 s on 13 cores, once the
# programs are installed and build-rel is built).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
pictures=(/usr/bin/python3 "$root/scripts/realprograms/pictures.py")

if [ "${1:-}" != --inside ]; then
    platforms=() programs=()
    for a in "$@"; do
        case "$a" in
            --install)
                ${SUDO:-$( [ "$(id -u)" = 0 ] || echo sudo )} env DEBIAN_FRONTEND=noninteractive \
                    apt-get install -y --no-install-recommends gimp firefox-esr chromium \
                    libreoffice-draw python3-gi gir1.2-gdkpixbuf-2.0 jq bc ;;
            x11|wayland) platforms+=("$a") ;;
            gimp|firefox|chromium|libreoffice) programs+=("$a") ;;
            *) echo "usage: $0 [--install] [x11] [wayland] [gimp] [firefox] [chromium] [libreoffice]" >&2; exit 2 ;;
        esac
    done
    [ ${#platforms[@]} -gt 0 ] || platforms=(x11 wayland)
    [ ${#programs[@]} -gt 0 ] || programs=(gimp firefox chromium libreoffice)
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-rel --target kolvatra >/dev/null
    work=$(mktemp -d /tmp/realprograms.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    "${pictures[@]}" make "$work" >/dev/null
    for p in "${platforms[@]}"; do
        if [ "$p" = x11 ]; then
            tests/x11-session.sh -- "$0" --inside x11 "$work" "${programs[@]}"
        else
            tests/wayland/wl-session.sh --xwayland -- "$0" --inside wayland "$work" "${programs[@]}"
        fi
    done
    exit 0
fi

platform=$2 work=$3
shift 3
kolvatra=$root/build-rel/kolvatra
# What was pasted, and a screenshot of any message box, stay here for a look.
out=$root/build-rel/realprograms
mkdir -p "$out"

now() { date +%s.%N; }
since() { printf %.2f "$(echo "$(now) - $1" | bc)"; }

# The platform's clipboard, keys and windows.
if [ "$platform" = x11 ]; then
    listing() { xclip -selection clipboard -o -t TARGETS 2>/dev/null | tr '\n' ' ' || true; }
    fetch() { timeout 40 xclip -selection clipboard -o -t "$1" 2>/dev/null; }
    windowOf() {
        local w
        for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
            case "$(xdotool getwindowname "$w" 2>/dev/null)" in *"$1"*) echo "$w"; return ;; esac
        done
    }
    windowsOfPid() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }
    focus() { xdotool windowactivate --sync "$(windowOf "$1")" 2>/dev/null; }
    # keys "ctrl+a ctrl+c" (xdotool names, one run, so that no key is lost between runs)
    keys() { xdotool key --delay 300 "$@"; }
    menuKey() { xdotool key shift+F10; sleep 1; xdotool key --delay 300 "$@"; }
    shot() { command -v import >/dev/null && import -window root "$1" || true; }
    copyKeys() { xdotool key a Tab Tab Tab Return; }
else
    listing() { wl-paste -l 2>/dev/null | tr '\n' ' ' || true; }
    fetch() { timeout 40 wl-paste -n -t "$1" 2>/dev/null; }
    tree() { swaymsg -t get_tree; }
    windowOf() { tree | jq -r --arg t "$1" '.. | objects | select(.name? // "" | contains($t)) | select(.pid?) | .id' | head -n1; }
    windowsOfPid() { tree | jq "[.. | objects | select(.pid? == $1)] | length"; }
    focus() { swaymsg "[con_id=$(windowOf "$1")] focus" >/dev/null; }
    # Translates the few xdotool names used here; one wtype run, since a key sent
    # by a second run right after a menu opened was lost.
    keys() {
        local args=() k
        for k in "$@"; do
            case "$k" in
                ctrl+*) args+=(-M ctrl "${k#ctrl+}" -m ctrl) ;;
                shift+F10) args+=(-M shift -k F10 -m shift) ;;
                Down|Return|Tab|Escape) args+=(-k "$k") ;;
                pause) args+=(-s 700) ;;
                *) args+=("$k") ;;
            esac
            args+=(-s 300)
        done
        wtype "${args[@]}"
    }
    menuKey() { keys shift+F10 pause "$@"; }
    shot() { grim "$1" || true; }
    copyKeys() { wtype a -k Tab -k Tab -k Tab -k Return; }
fi

# What the clipboard offers, without LibreOffice's own formats. A change of
# owner is told by the whole listing: through Xwayland, LibreOffice's other
# formats are PNG and BMP, as Kolvatra's Copy's are.
offered() { listing | tr ' ' '\n' | grep -v '^application/x-openoffice' | tr '\n' ' ' || true; }

# A program runs in a process group of its own, so that it and its helpers end together.
start() {
    # A home of its own each time: a GIMP ended by a signal asks at its next
    # start whether to recover the image, in place of opening the picture.
    export HOME=$work/home.$RANDOM
    mkdir -p "$HOME"
    setsid "$@" >"$work/program.log" 2>&1 &
    program=$!
}
stop() {
    kill -TERM -- "-$program" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$program" 2>/dev/null || true
}
waitFor() { # title, seconds
    for _ in $(seq $(($2 * 10))); do [ -n "$(windowOf "$1")" ] && return 0; sleep 0.1; done
    return 1
}

# Each program: which binary it needs, how it opens a picture, how it copies.
# An image document puts the context menu on the page, so the browsers get a page
# whose picture has the keyboard focus.
page() {
    printf '<!doctype html><title>%s page</title><img id=p tabindex=0 src="%s" style="max-width:100%%">
<script>onload = () => document.getElementById("p").focus()</script>\n' "$1" "$work/$1.png" >"$work/$1.html"
    echo "file://$work/$1.html"
}
needs() { case "$1" in gimp) echo gimp ;; firefox) echo firefox-esr ;; chromium) echo chromium ;; libreoffice) echo libreoffice ;; esac; }
open() { # program, picture name; sets the window title to find
    case "$1" in
        gimp)
            title="[$2]"
            start gimp --no-splash -n "$work/$2.png" ;;
        firefox)
            title="$2 page"
            rm -rf "$work/ff" && mkdir -p "$work/ff"
            printf 'user_pref("%s", %s);\n' datareporting.policy.dataSubmissionPolicyBypassNotification true \
                browser.startup.homepage_override.mstone '"ignore"' browser.aboutwelcome.enabled false \
                browser.shell.checkDefaultBrowser false >"$work/ff/user.js"
            if [ "$platform" = wayland ]; then
                start env MOZ_ENABLE_WAYLAND=1 firefox-esr --no-remote --profile "$work/ff" "$(page "$2")"
            else
                start firefox-esr --no-remote --profile "$work/ff" "$(page "$2")"
            fi ;;
        chromium)
            title="$2 page"
            rm -rf "$work/ch"
            local flags=(--user-data-dir="$work/ch" --no-first-run --no-default-browser-check --password-store=basic)
            [ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
            [ "$platform" = wayland ] && flags+=(--ozone-platform=wayland)
            start chromium "${flags[@]}" "$(page "$2")" ;;
        libreoffice)
            title="$2.png - LibreOffice Draw"
            rm -rf "$work/lo"
            # With libreoffice-gtk3 7.4.7 installed every start aborted here
            # ("Unspecified Application Error", signal 6), whichever plugin was
            # asked for, so it is not installed and Draw runs on its X11 plugin,
            # through Xwayland on Wayland.
            start libreoffice -env:UserInstallation="file://$work/lo" --norestore --nologo \
                --draw "$work/$2.png" ;;
    esac
}
copyIn() { # program: copies what it shows, waits until the clipboard offers a picture
    # Through Xwayland, some copies of LibreOffice's reach no Wayland program.
    for _ in 1 2 3; do
        focus "$title"
        sleep 1
        case "$1" in
            gimp|libreoffice) keys ctrl+a ctrl+c ;;
            firefox) menuKey y ;;
            chromium) menuKey Down Down Down Return ;;
        esac
        for _ in $(seq 100); do case "$(offered)" in *image/*) return 0 ;; esac; sleep 0.1; done
    done
    return 1
}

# Kolvatra: a fresh window, A, then Copy (Tab Tab Tab Return from Paste A, kept
# while the paste waits). Prints "exact ..." etc., and the seconds.
pasteInto() { # out.png; sets result and seconds
    local kv before s
    "$kolvatra" >"$work/kolvatra.log" 2>&1 &
    kv=$!
    for _ in $(seq 100); do [ "$(windowsOfPid $kv)" -ge 1 ] && break; sleep 0.1; done
    before=$(listing)
    focus "Kolvatra"
    sleep 0.3
    s=$(now)
    copyKeys
    result="nothing in 60 s"
    seconds=""
    while [ "$(echo "$(now) - $s < 60" | bc)" = 1 ]; do
        # An empty list is no change: through Xwayland one listing now and then
        # came back empty while the paste was reading.
        local listed
        listed=$(listing)
        if [ -n "$listed" ] && [ "$listed" != "$before" ]; then
            seconds=$(since "$s")
            fetch image/png >"$1" || true
            result=copied
            break
        fi
        if [ "$(windowsOfPid $kv)" -gt 1 ]; then
            seconds=$(since "$s")
            result="box (screenshot $(basename "$1" .png)-box.png)"
            shot "${1%.png}-box.png"
            break
        fi
        sleep 0.05
    done
    kill "$kv" 2>/dev/null || true
    wait "$kv" 2>/dev/null || true
}

printf '%-11s %-8s %-9s %-40s %-34s %s\n' program platform picture offers result seconds
for prog in "$@"; do
    if ! command -v "$(needs "$prog")" >/dev/null; then
        printf '%-11s %-8s skipped: %s is not installed (--install gets it)\n' "$prog" "$platform" "$(needs "$prog")"
        continue
    fi
    for pic in rgb6000 rgba2000; do
        open "$prog" "$pic"
        if ! waitFor "$title" 60 || ! copyIn "$prog"; then
            printf '%-11s %-8s %-9s could not be opened or copied from (screenshot %s)\n' "$prog" "$platform" "$pic" \
                "$prog-$platform-$pic-failed.png"
            shot "$out/$prog-$platform-$pic-failed.png"
            stop
            continue
        fi
        pasteInto "$out/$prog-$platform-$pic.png"
        cp "$out/$prog-$platform-$pic.png" "$work/pasted.png" 2>/dev/null || true
        what=$result
        if [ "$result" = copied ]; then
            what=$("${pictures[@]}" compare "$work/$pic.png" "$work/pasted.png" || true)
            if [ "$what" != exact ]; then
                # The program's own PNG, from a fresh copy: tells its doing from ours.
                focus "$title"; copyIn "$prog" || true
                fetch image/png >"$work/offered.png" || true
                if "${pictures[@]}" compare "$work/offered.png" "$work/pasted.png" >/dev/null; then
                    what="$what; same as the program's PNG"
                else
                    what="$what; NOT the program's PNG"
                fi
            fi
        fi
        # What it offers, and how long its PNG takes by hand, from a fresh copy.
        focus "$title"; copyIn "$prog" || true
        types=$(offered | tr ' ' '\n' | { grep '^image/' || true; } | sed 's|image/||' | tr '\n' ',' | sed 's/,$//')
        s=$(now); fetch image/png >"$work/offered.png" || true; byhand=$(since "$s")
        printf '%-11s %-8s %-9s %-40s %-34s %s (its PNG by hand %s)\n' "$prog" "$platform" "$pic" \
            "${types:0:40}" "$what" "${seconds:--}" "$byhand"
        stop
    done
done
