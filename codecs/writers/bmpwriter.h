// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

class QByteArray;
class QImage;

// The picture as a bottom-up BMP file: monochrome, grey and palette pictures
// with a palette of their own (1 or 8 bits a pixel), pictures with alpha as
// 32 bits a pixel with straight alpha (a BITMAPV5HEADER with bit fields, which
// Qt and gdk-pixbuf read back with their alpha), all others as 24 bits a
// pixel. Deeper samples are cut to 8 bits. Empty for a null picture, one too
// large for the format's 32-bit sizes, or when memory runs out.
QByteArray writeBmp(const QImage &image);
