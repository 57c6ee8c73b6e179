// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QImage>
#include <QStringList>

class QByteArray;
class QString;

// Turning what another program offers into a picture, with no clipboard
// involved: which offered types to try and in what order, and the decoding
// of one type's bytes.
namespace ImageDecoding {

// The offered MIME types worth trying, best first: lossless before lossy,
// icons only when nothing else is offered, grey and 1-bit formats (PGM,
// PBM, XBM) only when nothing else at all is; vector formats and anything
// that is not a picture left out.
QStringList rankedTypes(const QStringList &offered);

// Decodes the bytes offered under one MIME type. Returns a null image for
// data that is not a whole raster picture; throws EOutOfMemory for one too
// large to hold in `budget` bytes (MemoryBudget::pictureBytes(), taken once
// a paste by the caller; the first form reads it anew).
QImage decode(const QByteArray &bytes, const QString &mimeType);
QImage decode(const QByteArray &bytes, const QString &mimeType, qint64 budget);

} // namespace ImageDecoding
