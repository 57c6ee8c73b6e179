// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/formatchoice.h"

#include "codecs/imagecompleteness.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>

namespace FormatChoice {
namespace {

quint32 le32(QByteArrayView b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.data() + at);
}

quint32 be32(QByteArrayView b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.data() + at);
}

// A channel mask of a BMP that holds 8 bits a sample, as a PNG of 8 bits
// does: one run of exactly 8 set bits.
bool eightBits(quint32 mask)
{
    if (mask == 0)
        return false;
    while (!(mask & 1))
        mask >>= 1;
    return mask == 0xff;
}

enum class BmpPixels {
    Other, // anything that may have cut the colours down, or unknown
    Rgb,   // 8 bits for each colour, no alpha
    Rgba,  // 8 bits for each colour and for alpha
};

struct Bmp
{
    BmpPixels pixels = BmpPixels::Other;
    qint64 width = 0;
    qint64 height = 0;
};

Bmp bmpOf(QByteArrayView b)
{
    constexpr qsizetype kInfo = 14;
    Bmp bmp;
    if (b.size() < kInfo + 40 || b[0] != 'B' || b[1] != 'M')
        return bmp;
    const quint32 headerSize = le32(b, kInfo);
    if (headerSize < 40)
        return bmp; // the old OS/2 header has no masks, and no alpha
    bmp.width = qint32(le32(b, kInfo + 4));
    bmp.height = std::abs(qint64(qint32(le32(b, kInfo + 8))));
    const quint16 bitCount = qFromLittleEndian<quint16>(b.data() + kInfo + 14);
    const quint32 compression = le32(b, kInfo + 16);
    constexpr quint32 kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
    if (compression == kRgb && (bitCount == 24 || bitCount == 32)) {
        // 32 bits without masks: the fourth byte is padding to every reader.
        bmp.pixels = BmpPixels::Rgb;
        return bmp;
    }
    if (bitCount != 32 || !(compression == kBitFields || compression == kAlphaBitFields))
        return bmp;
    // The masks follow a 40-byte header, or are part of a longer one.
    constexpr qsizetype kMasks = kInfo + 40;
    const bool alphaMaskThere = headerSize >= 56 || compression == kAlphaBitFields;
    if (b.size() < kMasks + (alphaMaskThere ? 16 : 12))
        return bmp;
    const quint32 red = le32(b, kMasks), green = le32(b, kMasks + 4), blue = le32(b, kMasks + 8);
    const quint32 alpha = alphaMaskThere ? le32(b, kMasks + 12) : 0;
    if (!eightBits(red) || !eightBits(green) || !eightBits(blue) || (red & green) || (red & blue) || (green & blue))
        return bmp;
    if (alpha == 0)
        bmp.pixels = BmpPixels::Rgb;
    else if (eightBits(alpha) && !(alpha & (red | green | blue)))
        bmp.pixels = BmpPixels::Rgba;
    return bmp;
}

struct PngHead
{
    qint64 width = 0;
    qint64 height = 0;
    bool fitsEightBitRgb = false; // no alpha, no transparent colour, at most 8 bits a sample
};

// What the chunks before a PNG's first image data say of its picture;
// nothing until they have all come.
std::optional<PngHead> pngHeadOf(QByteArrayView b)
{
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (b.size() < 8 + 8 + 13 || std::memcmp(b.data(), kSignature, 8) != 0 ||
        std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    PngHead head;
    head.width = be32(b, 16);
    head.height = be32(b, 20);
    const uchar depth = uchar(b[24]);
    const uchar colourType = uchar(b[25]);
    // Grey, colour, or a palette of colours; not grey or colour with alpha.
    bool fits = depth <= 8 && (colourType == 0 || colourType == 2 || colourType == 3);
    qsizetype at = 8;
    for (;;) {
        if (b.size() < at + 8)
            return std::nullopt;
        const quint32 length = be32(b, at);
        const QByteArrayView type = b.sliced(at + 4, 4);
        if (type == "IDAT") {
            head.fitsEightBitRgb = fits;
            return head;
        }
        if (type == "tRNS")
            fits = false;
        if (length > quint32(b.size()))
            return std::nullopt;
        at += 12 + qsizetype(length);
    }
}

bool isPng(const QString &type)
{
    return type.compare(QLatin1String("image/png"), Qt::CaseInsensitive) == 0 ||
           type.compare(QLatin1String("image/x-png"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool mayTakeNow(QByteArrayView bytes, const QList<Coming> &coming)
{
    if (coming.isEmpty())
        return true;
    const Bmp bmp = bmpOf(bytes);
    // Every sample of any PNG of 8 bits, alpha included.
    if (bmp.pixels == BmpPixels::Rgba)
        return true;
    if (bmp.pixels != BmpPixels::Rgb)
        return false;
    // Without alpha, it holds the picture only where each better format
    // says, before its pixels, that its picture has no alpha either.
    return std::all_of(coming.begin(), coming.end(), [&](const Coming &better) {
        if (!isPng(better.first))
            return false;
        const std::optional<PngHead> head = pngHeadOf(better.second);
        return head && head->fitsEightBitRgb && head->width == bmp.width && head->height == bmp.height;
    });
}

bool askAgain(QByteArrayView bytes)
{
    return isCutShort(QByteArray::fromRawData(bytes.data(), bytes.size()));
}

} // namespace FormatChoice
