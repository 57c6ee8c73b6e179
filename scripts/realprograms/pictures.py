#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
# The pictures for scripts/realprograms.sh, and the pixel comparison of what
# came back. GdkPixbuf only (python3-gi, gir1.2-gdkpixbuf-2.0), no numpy: rows are
# built with bytes.translate and big-integer XOR so 6000 x 6000 takes seconds.
#   pictures.py make DIR            writes DIR/rgb6000.png and DIR/rgba2000.png
#   pictures.py compare A.png B.png prints "exact" or what differs; exit 1 if not exact
#   pictures.py info A.png          prints size, channels, whether any alpha < 255
import os
import sys

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


def rows(width, height, channels, seed):
    """Smooth gradients in every channel, shifted row by row, a band of noise and
    sharp stripes, so no format can pass for another by accident."""
    rnd = __import__("random").Random(seed)
    base = bytearray(width * channels)
    for x in range(width):
        for c in range(channels):
            base[x * channels + c] = (x * (c + 1) * 255 // width + (x // 37) * 11 * c) & 255
    base = bytes(base)
    out = bytearray()
    for y in range(height):
        shift = (y * 3) & 255
        table = bytes(((v + shift) & 255) for v in range(256))
        row = base.translate(table)
        if height // 3 <= y < height // 2:
            noise = rnd.randbytes(len(row))
            row = (int.from_bytes(row, "little") ^ int.from_bytes(noise, "little")).to_bytes(len(row), "little")
        if y % 97 < 3:
            row = bytes(len(row)) if y % 2 else b"\xff" * len(row)
        out += row
    if channels == 4:
        # Alpha: every value 0..255 across the width, the opaque and clear ends kept,
        # and a checker of fully clear and fully opaque squares in one corner.
        for y in range(height):
            for x in range(width):
                a = (x * 256 // width) if y % 200 < 150 else (255 if ((x // 25 + y // 25) % 2) else 0)
                out[(y * width + x) * 4 + 3] = a
    return bytes(out)


def make(directory):
    for name, w, h, ch in (("rgb6000.png", 6000, 6000, 3), ("rgba2000.png", 2000, 1500, 4)):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            continue
        data = rows(w, h, ch, seed=w)
        pb = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(data), GdkPixbuf.Colorspace.RGB,
                                            ch == 4, 8, w, h, w * ch)
        pb.savev(path, "png", ["compression"], ["1"])
        print(path)


def load(path):
    pb = GdkPixbuf.Pixbuf.new_from_file(path)
    return pb


def packed(pb, channels):
    """Rows without padding, in the given number of channels (alpha added as 255)."""
    if pb.get_n_channels() != channels:
        pb = pb.add_alpha(False, 0, 0, 0)
    data = pb.get_pixels()
    w, h, stride = pb.get_width(), pb.get_height(), pb.get_rowstride()
    rb = w * channels
    if stride == rb:
        return data[: rb * h]
    return b"".join(data[y * stride: y * stride + rb] for y in range(h))


def compare(a_path, b_path):
    a, b = load(a_path), load(b_path)
    if (a.get_width(), a.get_height()) != (b.get_width(), b.get_height()):
        print("size %dx%d against %dx%d" % (a.get_width(), a.get_height(), b.get_width(), b.get_height()))
        return 1
    ch = 4 if (a.get_has_alpha() or b.get_has_alpha()) else 3
    pa, pb = packed(a, ch), packed(b, ch)
    if pa == pb:
        print("exact")
        return 0
    w = a.get_width()
    diff = clear = None
    if len(pa) < 40_000_000:
        differing = [i for i in range(0, len(pa), ch) if pa[i:i + ch] != pb[i:i + ch]]
        diff = len(differing)
        # Colour under alpha 0 is invisible, and a program that premultiplies loses it.
        clear = sum(1 for i in differing if ch == 4 and pa[i + 3] == 0 and pb[i + 3] == 0)
    first = next(i for i in range(len(pa)) if pa[i] != pb[i])
    px = first // ch
    note = ""
    if ch == 4:
        alpha_a, alpha_b = pa[3::4], pb[3::4]
        if alpha_a != alpha_b:
            note = "; alpha differs" + ("" if any(v != 255 for v in alpha_b) else " (second is opaque)")
        else:
            note = "; alpha same, colour differs"
    print("differs: first at (%d,%d) %s against %s%s%s" % (
        px % w, px // w, tuple(pa[px * ch: px * ch + ch]), tuple(pb[px * ch: px * ch + ch]),
        "" if diff is None else ", %d pixels (%d of them clear in both)" % (diff, clear), note))
    return 1


def info(path):
    p = load(path)
    alpha = p.get_has_alpha() and any(v != 255 for v in packed(p, 4)[3::4])
    print("%dx%d %d channels%s" % (p.get_width(), p.get_height(), p.get_n_channels(),
                                   ", alpha below 255" if alpha else ""))
    return 0


if __name__ == "__main__":
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "make":
        make(sys.argv[2])
    elif cmd == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    elif cmd == "info":
        sys.exit(info(sys.argv[2]))
    else:
        sys.exit(__doc__ or "usage: pictures.py make DIR | compare A B | info A")
