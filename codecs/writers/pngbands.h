// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#pragma once

#include "base/growablebuffer.h"
#include "codecs/writers/pngrows.h"

#include <functional>
#include <vector>

class LiteralCode;

// The pixel data of a PNG, made in bands of rows side by side: each band is
// one IDAT chunk holding its piece of the zlib stream.
namespace Png {

struct Band
{
    int top = 0;
    int bottom = 0;
    bool first = false;
    bool last = false;
    // The Adler-32 of the band's filtered rows alone.
    quint32 adler = 1;
    qsizetype rawBytes = 0;
    // Packed bands: the whole IDAT chunk, made first and copied to target.
    // Stored bands are written at target directly.
    GrowableBuffer chunk;
    uchar *target = nullptr;
    bool ok = false;
};

// The bytes of a stored band's chunk, known before it is written.
qsizetype storedBandBytes(const Band &band);

// Unfiltered rows in stored deflate blocks, at band.target.
void writeStoredBand(const QImage &image, const Layout &layout, Band &band);

// Up-filtered rows into band.chunk: literals under one Huffman code where
// literals is given, ISA-L's level 1 otherwise. expectedShare is the
// packed size the sample of rows predicts, as a share of the band's bytes.
void writePackedBand(const QImage &image, const Layout &layout, Band &band, const LiteralCode *literals,
                     double expectedShare);

// Runs the work on every band, one on this thread and the others on threads
// of their own, and returns once all of them have ended. A band whose work
// threw has ok false.
void runBands(std::vector<Band> &bands, const std::function<void(Band &)> &work);

} // namespace Png
