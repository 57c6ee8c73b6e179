// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/writers/pngwriter.h"

#include "codecs/writers/deflatestream.h"
#include "codecs/writers/literalcode.h"
#include "codecs/writers/pngbands.h"
#include "codecs/writers/pngframing.h"
#include "codecs/writers/pngrows.h"

#include <QByteArray>
#include <QImage>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// The writer's stages: rows in PNG's sample order (pngrows), packed into
// deflate streams (deflatestream), a band of rows at a time on threads of
// its own (pngbands), inside the file's chunks (pngframing). What is left
// here is the choice of packing and the assembly of the file.

namespace {

constexpr int kMaxBands = 8;
// Below this much row data a band is not worth a thread.
constexpr qsizetype kMinBandBytes = 256 * 1024;
// Keeps every IDAT chunk well inside the format's 2^31 - 1 byte limit.
constexpr qsizetype kMaxBandBytes = qsizetype(1) << 30;
// The sample that chooses the packing: evenly spaced rows, this many bytes.
constexpr qsizetype kSampleBytes = 1024 * 1024;
// Literals alone must save more than this share of the bytes to pay for
// their time; a match search (several times slower again) must come below
// this share of what literals alone give.
constexpr double kLiteralsMaxShare = 0.85;
constexpr double kMatchingMaxShare = 0.6;

// Evenly spaced up-filtered rows, about kSampleBytes of them.
std::vector<uchar> sampleRows(const QImage &image, const Png::Layout &layout)
{
    const qsizetype rowBytes = layout.rowBytes;
    const int h = image.height();
    const int count = int(std::clamp<qsizetype>(kSampleBytes / (rowBytes + 1), 1, h));
    std::vector<uchar> sample(size_t(count * (rowBytes + 1)));
    std::unique_ptr<uchar[]> rows(new uchar[size_t(2 * rowBytes)]);
    uchar *previous = rows.get();
    uchar *current = rows.get() + rowBytes;
    Png::RowReader reader(image, layout);
    for (int i = 0; i < count; ++i) {
        const int y = int(qint64(i) * h / count);
        if (y > 0)
            reader.read(y - 1, previous);
        else
            std::memset(previous, 0, size_t(rowBytes));
        reader.read(y, current);
        Png::upFilter(previous, current, sample.data() + i * (rowBytes + 1), rowBytes);
    }
    return sample;
}

QByteArray encode(const QImage &image, const PngOptions &options)
{
    const Png::Layout layout = Png::layoutFor(image);
    const int h = image.height();
    const qsizetype rawBytes = qsizetype(h) * (layout.rowBytes + 1);

    int count = options.bands;
    if (count <= 0)
        count = int(std::clamp<qsizetype>(rawBytes / kMinBandBytes, 1, kMaxBands));
    count = int(std::max<qsizetype>(count, (rawBytes + kMaxBandBytes - 1) / kMaxBandBytes));
    count = std::clamp(count, 1, h);

    // Tables and ISA-L's choice of code for this processor are settled
    // here, before the threads would each race to settle them.
    if (layout.kind == Png::RowKind::MonoLsb)
        bitReversal();
    isal_adler32(1, nullptr, 0);
    crc32_gzip_refl(0, nullptr, 0);

    // The packing, and for literals their code, from a sample of rows.
    PngPacking packing = options.packing;
    std::optional<LiteralCode> literals;
    double expectedShare = 0.125;
    if (packing != PngPacking::Stored) {
        std::vector<uchar> sample = sampleRows(image, layout);
        std::array<quint64, 256> counts{};
        for (uchar b : sample)
            ++counts[b];
        literals.emplace(counts);
        if (packing == PngPacking::Auto) {
            const double raw = double(sample.size());
            const double literalBytes = literals->packedBytes(counts);
            const qsizetype matched = Deflate::matchedSize(sample, qsizetype(raw * kMatchingMaxShare) + 64);
            if (matched >= 0 && double(matched) <= literalBytes * kMatchingMaxShare) {
                packing = PngPacking::Deflate;
                expectedShare = 1.1 * double(matched) / raw;
            } else if (literalBytes <= raw * kLiteralsMaxShare) {
                packing = PngPacking::Huffman;
                expectedShare = 1.05 * literalBytes / raw;
            } else {
                packing = PngPacking::Stored;
            }
        }
    }

    std::vector<Png::Band> bands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Png::Band &band = bands[size_t(i)];
        band.top = int(qint64(h) * i / count);
        band.bottom = int(qint64(h) * (i + 1) / count);
        band.first = i == 0;
        band.last = i == count - 1;
        band.rawBytes = qsizetype(band.bottom - band.top) * (layout.rowBytes + 1);
    }

    const QByteArray head = Png::fileHead(image, layout);
    QByteArray png;
    if (packing != PngPacking::Stored) {
        const LiteralCode *code = packing == PngPacking::Huffman ? &*literals : nullptr;
        Png::runBands(bands, [&](Png::Band &band) { Png::writePackedBand(image, layout, band, code, expectedShare); });
        qsizetype total = head.size() + Png::kFileTail;
        for (const Png::Band &band : bands) {
            if (!band.ok)
                return {};
            total += band.chunk.size();
        }
        png = QByteArray(total, Qt::Uninitialized);
        uchar *out = reinterpret_cast<uchar *>(png.data()) + head.size();
        for (Png::Band &band : bands) {
            band.target = out;
            out += band.chunk.size();
        }
        // Joined on the threads too: the copy faults in fresh pages.
        Png::runBands(bands, [](Png::Band &band) {
            std::memcpy(band.target, band.chunk.data(), size_t(band.chunk.size()));
            band.chunk.release();
        });
    } else {
        qsizetype total = head.size() + Png::kFileTail;
        for (const Png::Band &band : bands)
            total += Png::storedBandBytes(band);
        png = QByteArray(total, Qt::Uninitialized);
        uchar *out = reinterpret_cast<uchar *>(png.data()) + head.size();
        for (Png::Band &band : bands) {
            band.target = out;
            out += Png::storedBandBytes(band);
        }
        Png::runBands(bands, [&](Png::Band &band) { Png::writeStoredBand(image, layout, band); });
        for (const Png::Band &band : bands)
            if (!band.ok)
                return {};
    }
    std::memcpy(png.data(), head.constData(), size_t(head.size()));

    quint32 adler = bands[0].adler;
    for (size_t i = 1; i < bands.size(); ++i)
        adler = quint32(adler32_combine(adler, bands[i].adler, z_off_t(bands[i].rawBytes)));
    Png::writeFileTail(reinterpret_cast<uchar *>(png.data()) + png.size() - Png::kFileTail, adler);
    return png;
}

} // namespace

QByteArray writePng(const QImage &image, const PngOptions &options)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    try {
        return encode(image, options);
    } catch (...) {
        return {};
    }
}
