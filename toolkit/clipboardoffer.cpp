#include "toolkit/clipboardoffer.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");

// PNG settings (Qt maps quality 100 to zlib level 0, 80 to level 1). Qt's
// default, level 6, takes longer for a large picture than a reading Qt
// program waits. Level 1 costs a few times level 0 where pixels do not
// compress (noise, photos), and where most of a picture compresses away
// (screenshots, flat drawings) it is about as fast and far smaller, which
// spares the transfer and every clipboard history that keeps a copy. So a
// sample of rows decides; bench_clipboard prints the figures.
constexpr int kPngStored = 100;
constexpr int kPngFast = 80;
constexpr int kSampleEvery = 128; // rows; four rows from each such band
constexpr int kSampleRows = 4;

QByteArray encodePicture(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

// Level 1 where a sample of the picture shrinks to a quarter or less of its
// pixel data; level 0 otherwise.
int pngQualityFor(const QImage &image)
{
    const int bands = (image.height() + kSampleEvery - 1) / kSampleEvery;
    const int rows = std::min(image.height(), bands * kSampleRows);
    QImage sample(image.width(), rows, image.format());
    if (sample.isNull())
        return kPngStored;
    sample.setColorTable(image.colorTable());
    int row = 0;
    for (int band = 0; band < bands && row < rows; ++band)
        for (int y = band * kSampleEvery; y < std::min(image.height(), band * kSampleEvery + kSampleRows) && row < rows;
             ++y)
            std::memcpy(sample.scanLine(row++), image.constScanLine(y), size_t(image.bytesPerLine()));
    const QByteArray packed = encodePicture(sample, "png", kPngFast);
    return !packed.isEmpty() && packed.size() * 4 <= sample.sizeInBytes() ? kPngFast : kPngStored;
}

} // namespace

ImageOffer::ImageOffer(QImage image) : m_image(std::move(image)) {}

QStringList ImageOffer::formats() const
{
    if (m_image.isNull())
        return {};
    return {kPng, kBmp};
}

bool ImageOffer::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

QVariant ImageOffer::retrieveData(const QString &mimeType, QMetaType) const
{
    if (!hasFormat(mimeType))
        return {};
    auto cached = m_encoded.constFind(mimeType);
    if (cached != m_encoded.cend())
        return *cached;

    // Runs inside the platform plugin's event handling, where an exception
    // must not go: a failed encoding is an empty answer, which the other
    // program sees as a refusal.
    try {
        const QByteArray bytes = mimeType == kPng ? encodePicture(m_image, "png", pngQualityFor(m_image))
                                                  : encodePicture(m_image, "bmp", -1);
        if (!bytes.isEmpty())
            m_encoded.insert(mimeType, bytes);
        return bytes;
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}
