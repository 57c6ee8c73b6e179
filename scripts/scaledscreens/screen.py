#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 Kolvatra developers
# SPDX-License-Identifier: MIT
#
# The picture and the screen for scaledscreens.sh, with nothing beyond
# Python's own library and python3-dbus:
#
#   screen.py board OUT.png W H        a W x H checkerboard of one-pixel cells,
#                                      black at its top-left
#   screen.py kwinshot OUT.png         the whole screen from KWin, in device pixels
#   screen.py find SHOT.png W H        the top-left corners where the screenshot
#                                      shows that checkerboard exactly, one
#                                      picture pixel to one screen pixel
#   screen.py kwinscript FILE.js       runs a KWin script once
import os, struct, sys, threading, time, zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)


def writePng(path, width, height, rows):
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(b''.join(b'\0' + r for r in rows), 1)) + chunk(b'IEND', b''))


def readPng(path):
    data = open(path, 'rb').read()
    pos, idat = 8, b''
    while pos < len(data):
        n, = struct.unpack('>I', data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    if depth != 8 or colour != 2:
        raise SystemExit('%s: not an 8-bit RGB PNG' % path)
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind:
            for i in range(stride):
                a = line[i - 3] if i >= 3 else 0
                b = prev[i]
                c = prev[i - 3] if i >= 3 else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 255
                elif kind == 2:
                    line[i] = (line[i] + b) & 255
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def boardRow(width, phase):
    return b''.join(b'\xff\xff\xff' if (x + phase) % 2 else b'\0\0\0' for x in range(width))


def board(path, width, height):
    writePng(path, width, height, [boardRow(width, y % 2) for y in range(height)])


def find(path, width, height):
    sw, sh, rows = readPng(path)
    pattern = [boardRow(width, 0), boardRow(width, 1)]
    found = []
    for y in range(sh - height + 1):
        start = 0
        while True:
            i = rows[y].find(pattern[0], start)
            if i < 0:
                break
            start = i + 1
            if i % 3 == 0 and all(rows[y + k][i:i + width * 3] == pattern[k % 2] for k in range(height)):
                found.append((i // 3, y))
    return found


def kwinShot(path):
    import dbus
    bus = dbus.SessionBus()
    shots = dbus.Interface(bus.get_object('org.kde.KWin', '/org/kde/KWin/ScreenShot2'), 'org.kde.KWin.ScreenShot2')
    r, w = os.pipe()
    data = bytearray()

    def drain():
        while True:
            b = os.read(r, 1 << 20)
            if not b:
                break
            data.extend(b)
    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        # native-resolution: device pixels, as the screen shows them,
        # rather than the workspace's layout pixels.
        res = shots.CaptureWorkspace({'native-resolution': True, 'include-cursor': False}, dbus.types.UnixFd(w),
                                     timeout=20)
    finally:
        # Also when KWin refused: the reader ends once no writer is left.
        os.close(w)
    reader.join()
    os.close(r)
    width, height, stride = int(res['width']), int(res['height']), int(res['stride'])
    rows = []
    for y in range(height):
        # QImage's 32-bit formats, in memory B, G, R, A.
        src = data[y * stride:y * stride + width * 4]
        px = bytearray(width * 3)
        px[0::3] = src[2::4]
        px[1::3] = src[1::4]
        px[2::3] = src[0::4]
        rows.append(bytes(px))
    writePng(path, width, height, rows)
    return float(res.get('scale', 0))


def kwinScript(path):
    import dbus
    bus = dbus.SessionBus()
    name = 'scaledscreens%d' % int(time.time() * 1000)
    # loadScript is overloaded; the signature says which.
    ident = int(bus.call_blocking('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting', 'loadScript', 'ss',
                                  [path, name]))
    bus.call_blocking('org.kde.KWin', '/%d' % ident, 'org.kde.kwin.Script', 'run', '', [])
    bus.call_blocking('org.kde.KWin', '/Scripting', 'org.kde.kwin.Scripting', 'unloadScript', 's', [name])


if __name__ == '__main__':
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'board':
        board(args[0], int(args[1]), int(args[2]))
    elif command == 'kwinshot':
        print(kwinShot(args[0]))
    elif command == 'find':
        print(' '.join('%d,%d' % f for f in find(args[0], int(args[1]), int(args[2]))))
    elif command == 'kwinscript':
        kwinScript(args[0])
    else:
        raise SystemExit('usage: screen.py board|kwinshot|find|kwinscript ...')
