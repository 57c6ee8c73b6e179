// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

// Rows of PNG image data made the picture's lines: their filters undone,
// their samples placed in the pixel format Qt's reader gives that kind of
// PNG.
namespace Png {

// Rows are read and written this far beyond their end: pixels of three
// bytes are loaded and stored four at a time.
constexpr qsizetype kRowSlack = 16;

// Undoes one row's filter into `cur`; `prev` is the row above it, unfiltered
// (zeros for the first row of a pass). False for a filter type that does not
// exist.
bool unfilter(int filter, const uchar *raw, const uchar *prev, uchar *cur, qsizetype bytes, int bytesPerPixel);

// How the samples of one row become the picture's pixels, in the pixel
// format Qt's reader chooses for the kind of PNG.
enum class Placement {
    Bytes,        // one byte a pixel as it is: grey levels (Grayscale8, or Indexed8 beside a tRNS)
    Packed,       // 2 or 4 bits a pixel unpacked to one byte each (Indexed8)
    Palette,      // indexes of 2, 4 or 8 bits, one byte each, those beyond the colour table read as 0 (Indexed8)
    Bits,         // 1 bit a pixel as it is (Mono: palette)
    InvertedBits, // 1 bit a pixel inverted, 1 being white (Mono: grey)
    Rgb,          // RGB32
    Rgba,         // ARGB32
    GreyAlpha,    // ARGB32
};

// One pass of the interlacing, or the whole picture: where its pixels go.
struct Pass
{
    int x0, y0, dx, dy;
    int width, height;
    qsizetype rowBytes;
};

// The picture being written.
struct Lines
{
    uchar *pixels;
    qsizetype bytesPerLine;
    Placement placement;
    int depth;   // bits a sample
    int colours; // of the colour table
};

// Places one unfiltered row of a pass in the picture.
void placeRow(const Lines &lines, const Pass &pass, int row, const uchar *samples);

} // namespace Png
