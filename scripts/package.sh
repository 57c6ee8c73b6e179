#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# Builds the Debian package into build-deb/ (kolvatra_<version>_<arch>.deb,
# installed with apt-get install ./kolvatra_*.deb).
#
#   package.sh           on this machine, after installing what is missing
#                        (scripts/deps.sh --package); about 1 minute.
#   package.sh --clean   as Debian's build daemons do, on nothing but what the
#                        package declares: a fresh bookworm "buildd" chroot
#                        made with mmdebstrap gets exactly the Build-Depends
#                        (apt-get build-dep ./) and builds with
#                        dpkg-buildpackage -b as an ordinary user; then a
#                        second fresh "minbase" chroot installs the .deb with
#                        its Depends alone (no Recommends), where every
#                        library of the binary and of Qt's plugins must be
#                        found, the font must be there, and the program must
#                        show its window on a private Xvfb. Needs root
#                        (mmdebstrap's root mode) and a Debian mirror; about
#                        4.5 minutes on 16 cores, 6.5 on 2, most of it
#                        downloading and unpacking packages.
#                        Both chroots are temporary; what stays is build-deb/
#                        with the package and the logs of both steps.
#                        Run it after every change to debian/, CMakeLists.txt
#                        or scripts/deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

clean=0
case "${1:-}" in
    --clean) clean=1 ;;
    "") ;;
    *) echo "usage: $0 [--clean]" >&2; exit 2 ;;
esac

if [ "$clean" = 1 ] && [ "$(id -u)" -ne 0 ]; then
    echo "package.sh --clean: needs root to make the chroots: sudo $0 --clean" >&2
    exit 1
fi

out=build-deb
rm -rf "$out"
mkdir -p "$out"
# dpkg-buildpackage writes the package beside the tree it builds, and
# debhelper leaves its work inside it, so it builds a copy.
source_tree() {
    tar --exclude-vcs --exclude='./build*' --exclude='./_build*' -cf - .
}

if [ "$clean" = 0 ]; then
    scripts/deps.sh --package
    mkdir -p "$out/kolvatra"
    source_tree | tar -C "$out/kolvatra" -xf -
    (cd "$out/kolvatra" && dpkg-buildpackage -b -us -uc -J"$(nproc)")
    ls "$out"/kolvatra_*.deb
    exit 0
fi

scripts/deps.sh --clean
out=$(realpath "$out")
work=$(mktemp -d)
x_pid=
cleanup() {
    [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source_tree >"$work/source.tar"
step() { echo "package --clean: $* ($SECONDS s)"; }
fail() { echo "package --clean: FAIL: $*" >&2; exit 1; }

# Hooks run on this machine with the chroot's directory as $1; they are
# written out as scripts so that they need no quoting inside mmdebstrap's
# command line.
cat >"$work/build-hook" <<EOF
#!/bin/sh
set -eu
mkdir -p "\$1/build/kolvatra"
tar -C "\$1/build/kolvatra" -xf "$work/source.tar"
chroot "\$1" sh -c 'cd /build/kolvatra && DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends ./'
chroot "\$1" useradd --create-home builder
chroot "\$1" chown -R builder: /build
chroot "\$1" runuser -u builder -- sh -c 'cd /build/kolvatra && dpkg-buildpackage -b -us -uc -J$(nproc)'
cp "\$1"/build/kolvatra_* "$out/"
EOF

step "building in a fresh buildd chroot"
mmdebstrap --mode=root --variant=buildd --format=null \
    --customize-hook="sh $work/build-hook \"\$1\"" \
    bookworm /dev/null >"$out/clean-build.log" 2>&1 || { grep -E -A3 "^(CMake Error|E: )|not found" "$out/clean-build.log" | head -n 40; fail "the package did not build from its Build-Depends alone (build-deb/clean-build.log)"; }
deb=$(ls "$out"/kolvatra_*.deb)
step "built $(basename "$deb")"

# The window check needs an X server; it runs here and the chroot's program
# reaches it through the server's abstract socket, so that Xvfb and its
# libraries stay out of the chroot and cannot stand in for a missing Depends.
exec 3<>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 1 200); do
    if [ -s "$work/displayfd" ] || ! kill -0 "$x_pid" 2>/dev/null; then break; fi
    sleep 0.05
done
display=$(head -n1 "$work/displayfd" | tr -dc '0-9')
[ -n "$display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }

cat >"$work/install-hook" <<EOF
#!/bin/sh
set -eu
cp "$deb" "\$1/tmp/"
chroot "\$1" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/$(basename "$deb")'
echo "--- libraries"
missing=0
for f in /usr/bin/kolvatra \$(cd "\$1" && find usr/lib/*/qt6/plugins -name '*.so' | sed 's|^|/|'); do
    if chroot "\$1" ldd "\$f" | grep 'not found'; then
        echo "  in \$f"
        missing=1
    fi
done
[ "\$missing" = 0 ] || { echo "missing libraries"; exit 1; }
echo "--- font"
font=\$(chroot "\$1" fc-match -f '%{family}' 'DejaVu Sans')
[ "\$font" = "DejaVu Sans" ] || { echo "DejaVu Sans is not installed (fc-match gives '\$font')"; exit 1; }
echo "--- window"
chroot "\$1" mkdir -m 700 -p /tmp/runtime
chroot "\$1" env -i PATH=/usr/bin:/bin HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime DISPLAY=:$display /usr/bin/kolvatra >"$work/program.log" 2>&1 &
pid=\$!
wid=\$(DISPLAY=:$display timeout 30 xdotool search --sync --onlyvisible --name '^Kolvatra 1\.0$' | head -n1) || true
kill -TERM "\$pid" 2>/dev/null || true
wait "\$pid" 2>/dev/null || true
cat "$work/program.log"
[ -n "\$wid" ] || { echo "no window"; exit 1; }
echo "window \$wid"
EOF

step "installing it in a fresh minbase chroot"
mmdebstrap --mode=root --variant=minbase --format=null \
    --customize-hook="sh $work/install-hook \"\$1\"" \
    bookworm /dev/null >"$out/clean-install.log" 2>&1 || { sed -n '/^--- libraries/,$p' "$out/clean-install.log" | grep -v "^I: " | head -n 60; fail "the installed package does not run (build-deb/clean-install.log)"; }
sed -n '/^--- libraries/,$p' "$out/clean-install.log" | grep -v '^I: '
# Qt complains on stderr about what it cannot find (fonts, plugins); the
# program itself says nothing when all is well.
if [ -s "$work/program.log" ]; then
    fail "the program wrote to stderr in the clean chroot (above)"
fi
step "installed with its Depends alone: every library found, DejaVu Sans there, window shown"
ls "$out"/kolvatra_*.deb
