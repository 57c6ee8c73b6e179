// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/imagecompleteness.h"

using namespace FormatCheck;

// ---- ICO and CUR: every image the directory lists is there; a PNG inside
// is judged as a PNG, a bitmap by its rows.
bool FormatCheck::icoIsComplete(const Bytes &b)
{
    const qint64 count = b.le(4, 2);
    if (b.le(0, 2) != 0 || count == 0 || !b.has(6, 16 * count))
        return false;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 size = b.le(6 + 16 * i + 8, 4), at = b.le(6 + 16 * i + 12, 4);
        if (!b.has(at, size))
            return false;
        const Bytes image = b.sub(at, size);
        if (image.startsWith("\x89PNG", 4)) {
            if (!pngIsComplete(image))
                return false;
            continue;
        }
        const qint64 width = qint32(image.le(4, 4)), height = qint32(image.le(8, 4)) / 2;
        const qint64 bits = image.le(14, 2);
        if (width <= 0 || height <= 0 || bits == 0 || bits > 32)
            return false;
        const qint64 rows = (width * bits + 31) / 32 * 4 + (width + 31) / 32 * 4;
        if (height > size / rows)
            return false;
    }
    return true;
}

// ---- ICNS: the container and its entries are whole; a PNG inside is
// judged as a PNG. Qt's reader takes the entries' places and lengths from a
// table of contents where there is one, on trust (it allocates each length
// before reading), so that table must list exactly the entries there are.
bool FormatCheck::icnsIsComplete(const Bytes &b)
{
    const qint64 total = b.be(4, 4);
    if (!b.startsWith("icns", 4) || !b.has(0, total))
        return false;
    QList<std::pair<quint32, qint64>> entries, listed;
    for (qint64 at = 8; at + 8 <= total;) {
        const quint32 type = b.be(at, 4);
        const qint64 length = b.be(at + 4, 4);
        if (length < 8 || !b.has(at, length) || at + length > total)
            return false;
        const Bytes entry = b.sub(at + 8, length - 8);
        if (entry.startsWith("\x89PNG", 4) && !pngIsComplete(entry))
            return false;
        if (type == 0x544f4320) { // "TOC "
            if (!entries.isEmpty() || !listed.isEmpty())
                return false;
            for (qint64 i = 0; i + 8 <= entry.size(); i += 8)
                listed.append({entry.be(i, 4), entry.be(i + 4, 4)});
        } else {
            entries.append({type, length});
        }
        at += length;
    }
    return listed.isEmpty() || listed == entries;
}

