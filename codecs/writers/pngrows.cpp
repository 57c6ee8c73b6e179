// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/pngrows.h"

#include <QPixelFormat>
#include <QtEndian>

#include <cstring>

namespace Png {

namespace {

// One row of the picture in PNG's sample order.
void convertRow(RowKind kind, const uchar *src, uchar *dst, int width, qsizetype rowBytes)
{
    // Each case must write exactly the rowBytes that layoutFor gives for its kind, so the two
    // change together.
    switch (kind) {
    case RowKind::Copy:
        // rowBytes leaves out the padding at the end of a QImage scan line: a 1-bit row 10 pixels
        // wide copies 2 bytes of a longer line.
        std::memcpy(dst, src, size_t(rowBytes));
        return;
    case RowKind::MonoLsb:
        // MonoLSB keeps the leftmost pixel in the lowest bit and PNG wants it in the highest, so
        // 0x01 becomes 0x80.
        reverseBits(src, dst, rowBytes);
        return;
    case RowKind::Rgb32: {
        // Pixels are read as whole 32-bit values and split by shifts, so the result is the same on
        // either byte order: 0xff102030 gives 10 20 30 in hex, and the top byte is dropped.
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x, dst += 3) {
            const quint32 v = p[x];
            dst[0] = uchar(v >> 16);
            dst[1] = uchar(v >> 8);
            dst[2] = uchar(v);
        }
        return;
    }
    case RowKind::Argb32: {
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x, dst += 4) {
            const quint32 v = p[x];
            dst[0] = uchar(v >> 16);
            dst[1] = uchar(v >> 8);
            dst[2] = uchar(v);
            // Alpha moves from the top byte to the end: 0x80102030 gives 10 20 30 80 in hex.
            dst[3] = uchar(v >> 24);
        }
        return;
    }
    case RowKind::Argb32Premultiplied: {
        // Qt's unpremultiply is the exact inverse of its premultiply, so the
        // picture premultiplied again on reading comes back bit for bit.
        const auto *p = reinterpret_cast<const quint32 *>(src);
        for (int x = 0; x < width; ++x, dst += 4) {
            const QRgb v = qUnpremultiply(p[x]);
            dst[0] = uchar(qRed(v));
            dst[1] = uchar(qGreen(v));
            dst[2] = uchar(qBlue(v));
            dst[3] = uchar(qAlpha(v));
        }
        return;
    }
    // This format is defined by its byte order in memory, so the bytes are taken one by one; the
    // fourth is filler and is skipped.
    case RowKind::Rgbx8888:
        for (int x = 0; x < width; ++x, dst += 3, src += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        return;
    case RowKind::Rgba8888Premultiplied:
        for (int x = 0; x < width; ++x, dst += 4, src += 4) {
            // qUnpremultiply works on a QRgb, so the four bytes are packed into one first. Bytes
            // 64, 32, 0 with alpha 128 come out as 128, 64, 0; alpha itself does not change and is
            // taken from the source.
            const QRgb v = qUnpremultiply(qRgba(src[0], src[1], src[2], src[3]));
            dst[0] = uchar(qRed(v));
            dst[1] = uchar(qGreen(v));
            dst[2] = uchar(qBlue(v));
            dst[3] = src[3];
        }
        return;
    case RowKind::Bgr888:
        for (int x = 0; x < width; ++x, dst += 3, src += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        return;
    case RowKind::Gray16:
        // The count is in 16-bit samples, not bytes: width samples fill the 2 * width bytes of the
        // row.
        qToBigEndian<quint16>(src, width, dst);
        return;
    case RowKind::Rgba64:
    case RowKind::Rgbx64: {
        // Both kinds read 8 bytes a pixel, but Rgbx64 writes only 6, since its fourth sample
        // carries no alpha. That is why dst moves on in two steps.
        const bool alpha = kind == RowKind::Rgba64;
        const auto *p = reinterpret_cast<const QRgba64 *>(src);
        for (int x = 0; x < width; ++x) {
            qToBigEndian<quint16>(p[x].red(), dst);
            qToBigEndian<quint16>(p[x].green(), dst + 2);
            qToBigEndian<quint16>(p[x].blue(), dst + 4);
            dst += 6;
            if (alpha) {
                qToBigEndian<quint16>(p[x].alpha(), dst);
                dst += 2;
            }
        }
        return;
    }
    case RowKind::Rgba64Premultiplied: {
        const auto *p = reinterpret_cast<const QRgba64 *>(src);
        for (int x = 0; x < width; ++x, dst += 8) {
            // PNG stores straight alpha, so the colours are divided by alpha at full 16-bit depth
            // before the bytes are swapped.
            const QRgba64 v = p[x].unpremultiplied();
            qToBigEndian<quint16>(v.red(), dst);
            qToBigEndian<quint16>(v.green(), dst + 2);
            qToBigEndian<quint16>(v.blue(), dst + 4);
            qToBigEndian<quint16>(v.alpha(), dst + 6);
        }
        return;
    }
    }
}

} // namespace

// Picks the sample layout by the picture's format. The formats named in the switch are read in
// place, with no via format; the others are converted to one that convertRow knows. rowBytes
// leaves out the filter byte, which callers add themselves.
Layout layoutFor(const QImage &image)
{
    const qsizetype w = image.width();
    switch (image.format()) {
    case QImage::Format_Mono:
        // Eight pixels share a byte and the last may be part full: a width of 10 gives 17 / 8 = 2
        // bytes.
        return {RowKind::Copy, QImage::Format_Invalid, kPalette, 1, (w + 7) / 8};
    case QImage::Format_MonoLSB:
        return {RowKind::MonoLsb, QImage::Format_Invalid, kPalette, 1, (w + 7) / 8};
    case QImage::Format_Indexed8:
        return {RowKind::Copy, QImage::Format_Invalid, kPalette, 8, w};
    case QImage::Format_Grayscale8:
        return {RowKind::Copy, QImage::Format_Invalid, kGrey, 8, w};
    case QImage::Format_Grayscale16:
        return {RowKind::Gray16, QImage::Format_Invalid, kGrey, 16, 2 * w};
    case QImage::Format_RGB888:
        return {RowKind::Copy, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_BGR888:
        return {RowKind::Bgr888, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_RGB32:
        return {RowKind::Rgb32, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_ARGB32:
        return {RowKind::Argb32, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_ARGB32_Premultiplied:
        return {RowKind::Argb32Premultiplied, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_RGBX8888:
        return {RowKind::Rgbx8888, QImage::Format_Invalid, kRgb, 8, 3 * w};
    case QImage::Format_RGBA8888:
        return {RowKind::Copy, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_RGBA8888_Premultiplied:
        return {RowKind::Rgba8888Premultiplied, QImage::Format_Invalid, kRgba, 8, 4 * w};
    case QImage::Format_RGBX64:
        return {RowKind::Rgbx64, QImage::Format_Invalid, kRgb, 16, 6 * w};
    case QImage::Format_RGBA64:
        return {RowKind::Rgba64, QImage::Format_Invalid, kRgba, 16, 8 * w};
    case QImage::Format_RGBA64_Premultiplied:
        return {RowKind::Rgba64Premultiplied, QImage::Format_Invalid, kRgba, 16, 8 * w};
    default:
        break;
    }
    // Packed and deep formats: 8 bits a sample where every channel fits in
    // them, 16 otherwise (10-bit and floating-point formats).
    const QPixelFormat pixel = image.pixelFormat();
    // RGB30 has 10-bit channels and counts as deep, while RGB16, with 5 and 6 bits, does not.
    const bool deep = pixel.typeInterpretation() == QPixelFormat::FloatingPoint || pixel.redSize() > 8 ||
                      pixel.greenSize() > 8 || pixel.blueSize() > 8 || pixel.alphaSize() > 8;
    const bool alpha = image.hasAlphaChannel();
    // In each of these layouts via must be the very format its kind reads, as convertRow sees only
    // the converted rows. The targets with alpha are the straight ones, so a premultiplied source
    // is undone by the conversion.
    if (deep)
        return alpha ? Layout{RowKind::Rgba64, QImage::Format_RGBA64, kRgba, 16, 8 * w}
                     : Layout{RowKind::Rgbx64, QImage::Format_RGBX64, kRgb, 16, 6 * w};
    return alpha ? Layout{RowKind::Argb32, QImage::Format_ARGB32, kRgba, 8, 4 * w}
                 : Layout{RowKind::Rgb32, QImage::Format_RGB32, kRgb, 8, 3 * w};
}

// The image and the layout are held by reference, so both must outlive the reader.
RowReader::RowReader(const QImage &image, const Layout &layout)
    : m_source(image, layout.via), m_layout(layout), m_width(image.width())
{}

// The row may lie in a converted strip that a later call replaces, so it is copied into dst at
// once. That strip also makes a reader unfit for sharing between threads. y must be a valid row of
// the picture.
void RowReader::read(int y, uchar *dst)
{
    convertRow(m_layout.kind, m_source.row(y), dst, m_width, m_layout.rowBytes);
}

} // namespace Png
