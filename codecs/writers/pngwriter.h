// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

class QByteArray;
class QImage;

// How the pixel rows are packed. Auto looks at a sample of rows: pictures
// with long repeats (screenshots, drawings) get ISA-L's fast deflate of
// up-filtered rows (Deflate), those that only shrink under entropy coding
// (photos) Huffman-coded literals of up-filtered rows (Huffman), and the rest
// (noise) stored deflate of unfiltered rows (Stored), which costs little more
// than copying them.
enum class PngPacking { Auto, Stored, Huffman, Deflate };

struct PngOptions
{
    PngPacking packing = PngPacking::Auto;
    // Bands of rows encoded side by side; 0 picks by the picture's size.
    int bands = 0;
};

// The picture as a PNG file, lossless: palettes stay palettes (with their
// alpha), grey stays grey, alpha is written straight with every alpha value
// kept, 16-bit and deeper formats are written with 16 bits a sample. Bands of
// rows are encoded on threads that have all ended when this returns. Empty
// for a null picture or when memory runs out.
QByteArray writePng(const QImage &image, const PngOptions &options = {});
