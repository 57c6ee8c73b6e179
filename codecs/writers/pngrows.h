// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "codecs/writers/rowsource.h"

#include <QImage>

// The first stage of the PNG writer: the picture's rows in PNG's sample
// order, and the filter they are packed with.
namespace Png {

enum class RowKind {
    Copy,
    MonoLsb,
    Rgb32,
    Argb32,
    Argb32Premultiplied,
    Rgbx8888,
    Rgba8888Premultiplied,
    Bgr888,
    Gray16,
    Rgba64,
    Rgbx64,
    Rgba64Premultiplied,
};

enum ColourType : quint8 { kGrey = 0, kRgb = 2, kPalette = 3, kRgba = 6 };

// How the picture's rows are written.
struct Layout
{
    RowKind kind = RowKind::Copy;
    // Formats without a row conversion of their own go through this one, a
    // strip of rows at a time.
    QImage::Format via = QImage::Format_Invalid;
    quint8 colourType = kRgb;
    quint8 bitDepth = 8;
    qsizetype rowBytes = 0;
};

Layout layoutFor(const QImage &image);

// Rows of the picture in the layout's sample order.
class RowReader
{
public:
    RowReader(const QImage &image, const Layout &layout);

    // Throws std::bad_alloc when a strip cannot be converted.
    void read(int y, uchar *dst);

private:
    RowSource m_source;
    const Layout &m_layout;
    const int m_width;
};

// The row up-filtered (each byte less the one above it), after its filter
// byte: rowBytes + 1 bytes at out.
inline void upFilter(const uchar *previous, const uchar *current, uchar *out, qsizetype rowBytes)
{
    out[0] = 2; // filter: up
    for (qsizetype i = 0; i < rowBytes; ++i)
        out[i + 1] = uchar(current[i] - previous[i]);
}

} // namespace Png
