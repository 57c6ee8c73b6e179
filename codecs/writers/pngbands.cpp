// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/pngbands.h"

#include "codecs/writers/deflatestream.h"
#include "codecs/writers/literalcode.h"
#include "codecs/writers/pngframing.h"

#include <QtEndian>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace Png {

namespace {

// Up-filtered rows go to the compressor in pieces of about this size.
constexpr qsizetype kFeedBytes = 256 * 1024;

} // namespace

// The exact size is known before anything is written, as stored blocks do not compress: 100000 raw
// bytes take two blocks and 100010 bytes, plus the frame and, in the first band, the zlib header.
qsizetype storedBandBytes(const Band &band)
{
    return kChunkFrame + (band.first ? 2 : 0) + Deflate::storedSize(band.rawBytes);
}

// Straight into the chunk's place in the file; the CRC follows the bytes
// while they are still in cache.
void writeStoredBand(const QImage &image, const Layout &layout, Band &band)
{
    const qsizetype rowBytes = layout.rowBytes;
    std::unique_ptr<uchar[]> row(new uchar[size_t(rowBytes + 1)]);
    row[0] = 0; // filter: none
    RowReader reader(image, layout);

    // Nothing below checks bounds: target must have storedBandBytes(band) bytes, and rawBytes must
    // match the band's rows with a filter byte each.
    uchar *out = band.target;
    const qsizetype dataBytes = storedBandBytes(band) - kChunkFrame;
    qToBigEndian(quint32(dataBytes), out);
    std::memcpy(out + 4, "IDAT", 4);
    // A PNG chunk's CRC covers the type and the data but not the length before them.
    quint32 crc = crc32_gzip_refl(0, out + 4, 4);
    out += 8;
    if (band.first) {
        std::memcpy(out, Deflate::kZlibHeader, 2);
        crc = crc32_gzip_refl(crc, out, 2);
        out += 2;
    }

    qsizetype remaining = band.rawBytes;
    qsizetype blockLeft = 0;
    // Adler-32 starts at 1, anew for each band. It covers the filter bytes and pixels, not the
    // block headers.
    quint32 adler = 1;
    for (int y = band.top; y < band.bottom; ++y) {
        reader.read(y, row.get() + 1);
        adler = isal_adler32(adler, row.get(), quint64(rowBytes + 1));
        const uchar *p = row.get();
        qsizetype n = rowBytes + 1;
        while (n > 0) {
            // Blocks ignore row ends. With rows of 30001 bytes, the third puts 5533 bytes in the
            // first block and 24468 in the next.
            if (blockLeft == 0) {
                blockLeft = std::min(Deflate::kStoredBlock, remaining);
                // The final flag belongs only on the block that takes all that remains of the last
                // band.
                Deflate::putStoredHeader(out, blockLeft, band.last && blockLeft == remaining);
                crc = crc32_gzip_refl(crc, out, Deflate::kStoredHeader);
                out += Deflate::kStoredHeader;
            }
            const qsizetype m = std::min(n, blockLeft);
            std::memcpy(out, p, size_t(m));
            crc = crc32_gzip_refl(crc, out, quint64(m));
            out += m;
            p += m;
            n -= m;
            blockLeft -= m;
            remaining -= m;
        }
    }
    qToBigEndian(crc, out);
    band.adler = adler;
}

// Filters the rows into a feed buffer, packs them piece by piece into band.chunk, and completes
// the chunk's length and CRC at the end. The band needs at least one row, since its last row is
// what ends the packer's output.
void writePackedBand(const QImage &image, const Layout &layout, Band &band, const LiteralCode *literals,
                     double expectedShare)
{
    const qsizetype rowBytes = layout.rowBytes;
    // Whole rows only, and at least one however wide: rowBytes of 3000 gives 262144 / 3001 = 87
    // rows.
    const qsizetype feedRows = std::max<qsizetype>(1, kFeedBytes / (rowBytes + 1));
    std::unique_ptr<uchar[]> feed(new uchar[size_t(feedRows * (rowBytes + 1))]);
    std::unique_ptr<uchar[]> rows(new uchar[size_t(2 * rowBytes)]);
    uchar *previous = rows.get();
    uchar *current = rows.get() + rowBytes;
    RowReader reader(image, layout);
    // The row above is read from the image again, so a band does not depend on its neighbour's
    // progress. Above the picture's top row PNG takes zeros.
    if (band.top > 0)
        reader.read(band.top - 1, previous);
    else
        std::memset(previous, 0, size_t(rowBytes));

    GrowableBuffer &chunk = band.chunk;
    // Room for what the sample predicts, so that the buffer rarely moves.
    chunk.reserveRoom(64 * 1024 + qsizetype(double(band.rawBytes) * expectedShare));
    // The first four bytes are left for the length, which is not known until packing is done.
    std::memcpy(chunk.data() + 4, "IDAT", 4);
    chunk.grow(8);
    if (band.first) {
        std::memcpy(chunk.end(), Deflate::kZlibHeader, 2);
        chunk.grow(2);
    }
    // Made after the zlib header is in place, because the literal packer writes its block header
    // on construction.
    const std::unique_ptr<Deflate::Packer> packer =
        literals ? Deflate::literalPacker(chunk, band.last, *literals) : Deflate::matchingPacker(chunk, band.last);

    quint32 adler = 1;
    qsizetype filled = 0;
    for (int y = band.top; y < band.bottom; ++y) {
        reader.read(y, current);
        upFilter(previous, current, feed.get() + filled, rowBytes);
        filled += rowBytes + 1;
        // The row just read becomes the reference for the next, without a copy.
        std::swap(previous, current);
        const bool end = y + 1 == band.bottom;
        // Hands over the piece when another row would not fit, or at the band's end.
        if (end || filled + rowBytes + 1 > feedRows * (rowBytes + 1)) {
            adler = isal_adler32(adler, feed.get(), quint64(filled));
            packer->feed(feed.get(), filled, end);
            filled = 0;
        }
    }
    band.adler = adler;

    // Uses chunk.data() afresh, as the buffer may have moved while growing. The length leaves out
    // the 8 bytes of length and type; the CRC leaves out only the length.
    qToBigEndian(quint32(chunk.size() - 8), chunk.data());
    const quint32 crc = crc32_gzip_refl(0, chunk.data() + 4, quint64(chunk.size() - 4));
    chunk.reserveRoom(4);
    qToBigEndian(crc, chunk.end());
    chunk.grow(4);
}

// Runs work once for each band, the first on the calling thread, and returns when all are done.
// There must be at least one band; failures show in band.ok.
void runBands(std::vector<Band> &bands, const std::function<void(Band &)> &work)
{
    // An exception leaving a thread would end the program, so it is caught here and marks just
    // this band.
    auto guarded = [&work](Band &band) noexcept {
        try {
            work(band);
            band.ok = true;
        } catch (...) {
            band.ok = false;
        }
    };
    std::vector<std::thread> threads;
    // Reserved before any thread runs, so that the vector need not grow while threads are being
    // started.
    threads.reserve(bands.size());
    size_t started = 1;
    try {
        for (; started < bands.size(); ++started)
            threads.emplace_back(guarded, std::ref(bands[started]));
    } catch (...) {
        // No more threads to be had: the rest run here.
    }
    guarded(bands[0]);
    // started stops at the first band that got no thread, so these are exactly the ones left over.
    for (size_t i = started; i < bands.size(); ++i)
        guarded(bands[i]);
    // The threads use bands and work by reference, so they must finish before this returns.
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace Png
