// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/imagecompleteness.h"

#include "codecs/formatcheck.h"

#include <iterator>

using namespace FormatCheck;

namespace {

bool isPng(const Bytes &b)
{
    return b.startsWith("\x89PNG\r\n\x1a\n", 8);
}

Bytes icoEntry(const Bytes &b, qint64 index)
{
    const qint64 size = b.le(6 + 16 * index + 8, 4), at = b.le(6 + 16 * index + 12, 4);
    return b.has(at, size) ? b.sub(at, size) : Bytes(nullptr, 0, 0);
}

// A bitmap inside an icon, as Qt's reader takes it: 40 bytes of header
// whatever size it gives itself, the colour table, the rows of the colour
// image and those of the mask. Its width and height are the directory's,
// or where the directory gives 0 (for 256) the header's; more than 256
// Qt refuses. Qt reads on past the entry's end, into whatever follows, so
// the entry itself must hold all of it.
bool icoBitmapIsComplete(const Bytes &b, qint64 index)
{
    const qint64 entry = 6 + 16 * index;
    const Bytes image = icoEntry(b, index);
    const qint64 bits = image.le(14, 2) ? image.le(14, 2) : b.le(entry + 6, 2);
    const qint64 width = b.u8(entry) ? b.u8(entry) : qint32(image.le(4, 4));
    const qint64 height = b.u8(entry + 1) ? b.u8(entry + 1) : qint32(image.le(8, 4)) / 2;
    if (width <= 0 || height <= 0 || width > 256 || height > 256)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    const qint64 colours = bits > 8 ? 0 : image.le(32, 4) ? image.le(32, 4) : qint64(1) << bits;
    if (colours > 256)
        return false;
    const qint64 rows = (width * bits + 31) / 32 * 4 + (width + 31) / 32 * 4;
    return image.has(0, 40 + 4 * colours + height * rows);
}

} // namespace

// ---- ICO and CUR: every image the directory lists is there; a PNG inside
// is judged as a PNG, a bitmap by its rows.
bool FormatCheck::icoIsComplete(const Bytes &b)
{
    const qint64 count = b.le(4, 2);
    if (b.le(0, 2) != 0 || count == 0 || !b.has(6, 16 * count))
        return false;
    for (qint64 i = 0; i < count; ++i) {
        const Bytes image = icoEntry(b, i);
        if (image.size() == 0)
            return false;
        if (image.startsWith("\x89PNG", 4) ? !pngIsComplete(image) : !icoBitmapIsComplete(b, i))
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
        // Blocks that hold entries of their own (icon variants of old
        // systems), which Qt's reader looks into: none of their entries would
        // be judged here.
        static const quint32 containers[] = {0x74696c65, 0x6f766572, 0x6f70656e, 0x64726f70, 0x6f647270};
        if (std::find(std::begin(containers), std::end(containers), type) != std::end(containers))
            return false;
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

// Qt's icon reader decodes the first image of the directory; Qt's ICNS
// reader the first icon it finds, which may be any entry, so all are judged.
QList<QByteArray> embeddedPictures(const QByteArray &bytes, const QByteArray &format)
{
    const Bytes b(bytes);
    QList<QByteArray> pictures;
    auto share = [&](const Bytes &entry) {
        return QByteArray::fromRawData(reinterpret_cast<const char *>(entry.data()), entry.size());
    };
    if (format == "ico" || format == "cur") {
        if (b.has(6, 16) && isPng(icoEntry(b, 0)))
            pictures.append(share(icoEntry(b, 0)));
    } else if (format == "icns" && b.startsWith("icns", 4)) {
        const qint64 total = std::min<qint64>(b.be(4, 4), b.size());
        for (qint64 at = 8; at + 8 <= total && b.be(at + 4, 4) >= 8; at += b.be(at + 4, 4)) {
            const Bytes entry = b.sub(at + 8, b.be(at + 4, 4) - 8);
            if (isPng(entry))
                pictures.append(share(entry));
        }
    }
    return pictures;
}
