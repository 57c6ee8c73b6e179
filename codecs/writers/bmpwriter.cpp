// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/bmpwriter.h"

#include "codecs/writers/rowsource.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Turns a QImage into the bytes of a BMP file held in memory. planFor() picks one pixel layout for
// the picture; encode() works out the sizes and offsets from that plan before it allocates, then
// writes headers, palette and rows into a single buffer. writeRow() fills one row, either straight
// from the image or after RowSource has converted it to the plan's via format. writeBmp() is the
// way in and turns an exception into an empty array.
constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;
constexpr int kV5Header = 124;

enum class Pixels { Mono, MonoLsb, Palette, Grey, Rgb32, Rgb888, Argb32, Argb32Premultiplied };

inline void put16(uchar *p, quint32 v)
{
    qToLittleEndian(quint16(v), p);
}

inline void put32(uchar *p, quint32 v)
{
    qToLittleEndian(v, p);
}

// One entry below 255 is enough to give up the palette form, since encode() writes palette entries
// without their alpha. An empty table gives false.
bool translucent(const QList<QRgb> &colours)
{
    return std::any_of(colours.cbegin(), colours.cend(), [](QRgb c) { return qAlpha(c) != 255; });
}

// The rows as written, and the Qt format rows are converted to first where
// there is no direct path.
struct Plan
{
    Pixels pixels = Pixels::Rgb32;
    QImage::Format via = QImage::Format_Invalid;
    int bits = 24;
};

Plan planFor(const QImage &image)
{
    const QImage::Format format = image.format();
    const bool indexed = format == QImage::Format_Mono || format == QImage::Format_MonoLSB ||
                         format == QImage::Format_Indexed8;
    if (indexed && !translucent(image.colorTable())) {
        if (format == QImage::Format_Mono)
            return {Pixels::Mono, QImage::Format_Invalid, 1};
        if (format == QImage::Format_MonoLSB)
            return {Pixels::MonoLsb, QImage::Format_Invalid, 1};
        return {Pixels::Palette, QImage::Format_Invalid, 8};
    }
    if (format == QImage::Format_Grayscale8)
        return {Pixels::Grey, QImage::Format_Invalid, 8};
    // An indexed picture that gets this far has a translucent table, so it is expanded to ARGB32
    // by the last return of this branch.
    if (indexed || image.hasAlphaChannel()) {
        if (format == QImage::Format_ARGB32)
            return {Pixels::Argb32, QImage::Format_Invalid, 32};
        if (format == QImage::Format_ARGB32_Premultiplied)
            return {Pixels::Argb32Premultiplied, QImage::Format_Invalid, 32};
        return {Pixels::Argb32, QImage::Format_ARGB32, 32};
    }
    if (format == QImage::Format_RGB32)
        return {Pixels::Rgb32, QImage::Format_Invalid, 24};
    if (format == QImage::Format_RGB888)
        return {Pixels::Rgb888, QImage::Format_Invalid, 24};
    return {Pixels::Rgb32, QImage::Format_RGB32, 24};
}

void writeRow(Pixels pixels, const uchar *src, uchar *dst, int width, qsizetype bytes)
{
    switch (pixels) {
    case Pixels::Mono:
    case Pixels::Palette:
    case Pixels::Grey:
        std::memcpy(dst, src, size_t(bytes));
        return;
    case Pixels::MonoLsb:
        // BMP puts the leftmost pixel in a byte's highest bit, MonoLSB in the lowest, so 0x01 has
        // to become 0x80.
        reverseBits(src, dst, bytes);
        return;
    case Pixels::Rgb32: {
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x, dst += 3) {
            // A pixel is 0xAARRGGBB as a number and BMP wants blue first: 0xff102030 is written as
            // 30 20 10.
            dst[0] = uchar(p[x]);
            dst[1] = uchar(p[x] >> 8);
            dst[2] = uchar(p[x] >> 16);
        }
        return;
    }
    case Pixels::Rgb888:
        for (int x = 0; x < width; ++x, dst += 3, src += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        return;
    case Pixels::Argb32: {
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x)
            put32(dst + 4 * x, p[x]);
        return;
    }
    case Pixels::Argb32Premultiplied: {
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x)
            put32(dst + 4 * x, qUnpremultiply(p[x]));
        return;
    }
    }
}

QByteArray encode(const QImage &image)
{
    const Plan plan = planFor(image);
    const int w = image.width();
    const int h = image.height();
    // Rows are rounded up to whole bytes, then to a multiple of four as BMP requires: 5 pixels at
    // 24 bits are 15 data bytes in a row of 16, and 10 pixels at 1 bit are 2 in 4.
    const qsizetype dataBytes = (qsizetype(w) * plan.bits + 7) / 8;
    const qsizetype rowBytes = (dataBytes + 3) / 4 * 4;
    const int colours = plan.bits == 1 ? 2 : plan.bits == 8 ? 256 : 0;
    const int infoHeader = plan.bits == 32 ? kV5Header : kInfoHeader;
    const qsizetype offset = kFileHeader + infoHeader + 4 * colours;
    const qsizetype imageBytes = rowBytes * h;
    // The file size and pixel offset are 32-bit fields, so a larger picture is turned down before
    // memory is taken for it.
    if (offset + imageBytes > qsizetype(0xffffffffu))
        return {};

    QByteArray bmp(offset + imageBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bmp.data());
    // The buffer starts uninitialized. Clearing the headers and palette lets the code below set
    // only the fields that are not zero; the row loop covers the rest.
    std::memset(out, 0, size_t(offset));
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, quint32(bmp.size()));
    put32(out + 10, quint32(offset));
    uchar *info = out + kFileHeader;
    put32(info, quint32(infoHeader));
    put32(info + 4, quint32(w));
    // A positive height declares the rows bottom-up, which the row loop must match.
    put32(info + 8, quint32(h));
    put16(info + 12, 1);
    put16(info + 14, quint32(plan.bits));
    put32(info + 16, plan.bits == 32 ? 3 : 0); // bit fields : plain
    put32(info + 20, quint32(imageBytes));
    put32(info + 24, 2835); // 72 dpi
    put32(info + 28, 2835);
    put32(info + 32, quint32(colours));
    if (plan.bits == 32) {
        put32(info + 40, 0x00ff0000);
        put32(info + 44, 0x0000ff00);
        put32(info + 48, 0x000000ff);
        put32(info + 52, 0xff000000);
        put32(info + 56, 0x73524742); // 'sRGB'
        put32(info + 108, 4);         // rendering intent: pictures
    }
    if (colours > 0) {
        QList<QRgb> table = image.colorTable();
        // Grayscale8 pixels are levels, not indexes into a table, so a ramp is made in which entry
        // i is grey level i.
        if (plan.pixels == Pixels::Grey) {
            table.resize(256);
            for (int i = 0; i < 256; ++i)
                table[i] = qRgb(i, i, i);
        }
        uchar *palette = info + infoHeader;
        // A table shorter than the palette leaves the remaining entries zero; a longer one is cut
        // off.
        for (int i = 0; i < std::min<int>(colours, int(table.size())); ++i)
            put32(palette + 4 * i, table[i] & 0x00ffffffu);
    }

    RowSource rows(image, plan.via);
    for (int y = 0; y < h; ++y) {
        // Source row 0 goes last: with h = 3 it lands at offset + 2 * rowBytes.
        uchar *dst = out + offset + qsizetype(h - 1 - y) * rowBytes;
        writeRow(plan.pixels, rows.row(y), dst, w, dataBytes);
        // Padding has to be cleared by hand, or uninitialized memory would end up in the file.
        std::memset(dst + dataBytes, 0, size_t(rowBytes - dataBytes));
    }
    return bmp;
}

} // namespace

QByteArray writeBmp(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    try {
        return encode(image);
    } catch (...) {
        return {};
    }
}
