// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "codecs/writers/pngrows.h"

#include <QByteArray>

class QImage;

// PNG's chunks, and the chunks of a written file around its pixel data.
namespace Png {

// Length, type and CRC around a chunk's data.
constexpr qsizetype kChunkFrame = 12;

// The chunk, kChunkFrame + size bytes, at out; returns its end.
uchar *writeChunk(uchar *out, const char *type, const void *data, quint32 size);
void appendChunk(QByteArray &out, const char *type, const QByteArray &data);

// Signature, header, colour space and palette: everything before the pixel
// data.
QByteArray fileHead(const QImage &image, const Layout &layout);

// After the pixel data: the zlib stream's Adler-32 in an IDAT of its own
// (the bands are packed before the checksum of the whole is known), and
// IEND.
constexpr qsizetype kFileTail = kChunkFrame + 4 + kChunkFrame;
void writeFileTail(uchar *out, quint32 adler);

} // namespace Png
