// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/pngframing.h"

#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Png {

namespace {

// The picture's colour space, where it has one, so that colour-managed
// programs show it as this one does: sRGB by name, any other as its ICC
// profile.
void appendColourSpace(QByteArray &out, const QColorSpace &space)
{
    if (!space.isValid())
        return;
    if (space == QColorSpace(QColorSpace::SRgb)) {
        appendChunk(out, "sRGB", QByteArray(1, '\0')); // rendering intent: perceptual
        return;
    }
    const QByteArray profile = space.iccProfile();
    // A space that yields no ICC profile leaves the file without a colour chunk; the picture is
    // still written.
    if (profile.isEmpty())
        return;
    // compressBound gives the worst case for this size. compress2 then replaces packedSize with
    // the bytes it really used, which the truncate below relies on.
    uLongf packedSize = compressBound(uLong(profile.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(profile.constData()), uLong(profile.size()), 6) != Z_OK)
        return;
    packed.truncate(qsizetype(packedSize));
    // Name, its terminating zero, compression method 0 (deflate).
    appendChunk(out, "iCCP", QByteArrayLiteral("ICC profile") + QByteArray(2, '\0') + packed);
}

} // namespace

uchar *writeChunk(uchar *out, const char *type, const void *data, quint32 size)
{
    qToBigEndian(size, out);
    std::memcpy(out + 4, type, 4);
    // IEND comes with null data and size 0, and memcpy must not be handed a null pointer.
    if (size > 0)
        std::memcpy(out + 8, data, size);
    // The CRC covers type and data but not the length, and is taken from the bytes at out, so both
    // copies must come first. With size 4 it runs over 8 bytes from out + 4 and lands at out + 12,
    // and the chunk ends at out + 16.
    qToBigEndian(quint32(crc32_gzip_refl(0, out + 4, quint64(size) + 4)), out + 8 + size);
    return out + kChunkFrame + size;
}

void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    // Kept as an offset, not a pointer, since resize may move the buffer.
    const qsizetype at = out.size();
    out.resize(at + kChunkFrame + data.size());
    writeChunk(reinterpret_cast<uchar *>(out.data()) + at, type, data.constData(), quint32(data.size()));
}

QByteArray fileHead(const QImage &image, const Layout &layout)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // The last three bytes stay zero: deflate, the standard set of filters, no interlacing.
    QByteArray header(13, '\0');
    auto *h = reinterpret_cast<uchar *>(header.data());
    qToBigEndian(quint32(image.width()), h);
    qToBigEndian(quint32(image.height()), h + 4);
    h[8] = layout.bitDepth;
    h[9] = layout.colourType;
    appendChunk(out, "IHDR", header);
    // PNG requires the colour space chunks ahead of PLTE and the pixel data.
    appendColourSpace(out, image.colorSpace());

    if (layout.colourType == kPalette) {
        // Qt reads an index beyond the colour table as transparent black;
        // the palette covers every index the rows use.
        QList<QRgb> colours = image.colorTable();
        int entries = layout.bitDepth == 1 ? 2 : int(colours.size());
        // Only a table shorter than 256 can be exceeded, so only then are the pixels scanned. With
        // 4 colours and a highest index of 9, entries becomes 10 and the resize below fills 4 to 9
        // with transparent black.
        if (layout.bitDepth == 8 && entries < 256) {
            uchar highest = 0;
            for (int y = 0; y < image.height(); ++y) {
                const uchar *row = image.constScanLine(y);
                highest = std::max(highest, *std::max_element(row, row + image.width()));
            }
            entries = std::max(entries, highest + 1);
        }
        entries = std::clamp(entries, 1, 256);
        colours.resize(entries, 0u);
        QByteArray palette(3 * entries, '\0');
        QByteArray alpha(entries, '\0');
        int lastTranslucent = -1;
        for (int i = 0; i < entries; ++i) {
            palette[3 * i] = char(qRed(colours[i]));
            palette[3 * i + 1] = char(qGreen(colours[i]));
            palette[3 * i + 2] = char(qBlue(colours[i]));
            alpha[i] = char(qAlpha(colours[i]));
            if (qAlpha(colours[i]) != 255)
                lastTranslucent = i;
        }
        appendChunk(out, "PLTE", palette);
        // PNG reads palette entries past the end of tRNS as opaque, so the chunk stops at the last
        // one that is not: alphas 255, 0, 255, 255 give two bytes.
        if (lastTranslucent >= 0)
            appendChunk(out, "tRNS", alpha.left(lastTranslucent + 1));
    }
    return out;
}

void writeFileTail(uchar *out, quint32 adler)
{
    uchar checksum[4];
    qToBigEndian(adler, checksum);
    // This chunk's 16 bytes and IEND's 12 fill kFileTail exactly.
    out = writeChunk(out, "IDAT", checksum, 4);
    writeChunk(out, "IEND", nullptr, 0);
}

} // namespace Png
