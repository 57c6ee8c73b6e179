// SPDX-FileCopyrightText: 2026 Kolvatra developers
// SPDX-License-Identifier: MIT

#include "codecs/imagedecoding.h"

#include "base/exceptions.h"
#include "codecs/imagecompleteness.h"
#include "codecs/memorybudget.h"
#include "codecs/pngdecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <climits>

namespace ImageDecoding {
namespace {

// The readers worth trying, in order. The bytes' own signature decides
// first, since some programs label one format as another; then the readers
// of the offered type, for formats without a signature (TGA), whose first
// bytes another reader may claim and then fail on.
QList<QByteArray> readersFor(const QByteArray &bytes, const QString &mimeType)
{
    QList<QByteArray> readers;
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (reader.canRead())
            readers.append(reader.format().toLower());
    }
    for (const QByteArray &format : QImageReader::imageFormatsForMimeType(mimeType.toLatin1()))
        if (!readers.contains(format))
            readers.append(format);
    return readers;
}

// Whether a PNG's picture, at the size and pixel format its header gives,
// fits in the budget.
bool fitsAsPng(const QByteArray &png, qint64 budget)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    return !size.isValid() || MemoryBudget::fits(size, reader.imageFormat(), budget);
}

} // namespace

QImage decode(const QByteArray &bytes, const QString &mimeType)
{
    return bytes.isEmpty() ? QImage() : decode(bytes, mimeType, MemoryBudget::pictureBytes());
}

QImage decode(const QByteArray &bytes, const QString &mimeType, qint64 budget)
{
    if (bytes.isEmpty())
        return {};
    // The common PNGs the fast way; whatever it gives up on, the ordinary
    // way below, which has the last word.
    if (bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)) && isCompleteImage(bytes, "png")) {
        PngDecoder decoder(budget);
        if (decoder.feed(bytes.constData(), bytes.size())) {
            QImage image = decoder.finish();
            if (!image.isNull())
                return image;
        }
    }
    for (const QByteArray &format : readersFor(bytes, mimeType)) {
        // Judged before any decoding: nothing is allocated for a picture
        // the bytes cannot hold.
        if (!isCompleteImage(bytes, format))
            continue;
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        reader.setAutoTransform(false);
        if (!reader.canRead())
            continue;

        // (-1, -1): the reader cannot tell before decoding. A BMP header
        // gives a negative height for rows stored top-down.
        const QSize announced = reader.size();
        auto length = [](int value) { return int(std::min<qint64>(qAbs(qint64(value)), INT_MAX)); };
        const QSize size(length(announced.width()), length(announced.height()));
        const bool known = announced != QSize(-1, -1);
        if (known && size.isEmpty())
            continue;
        // Qt's JPEG reader leaves its pixel format unset for some component
        // counts; it never decodes to more than 32 bits a pixel.
        const bool jpeg = format == "jpeg" || format == "jpg";
        const QImage::Format pixels = jpeg ? QImage::Format_RGB32 : reader.imageFormat();
        if (known && !MemoryBudget::fits(size, pixels, budget))
            throw EOutOfMemory();
        // An icon's directory gives sizes of its own (256 x 256 at most);
        // a PNG inside is decoded at the size its own header gives.
        for (const QByteArray &inner : embeddedPictures(bytes, format))
            if (!fitsAsPng(inner, budget))
                throw EOutOfMemory();

        MemoryBudget::ReaderLimit limit(budget);
        QImage image;
        if (reader.read(&image) && !image.isNull() && image.width() > 0 && image.height() > 0)
            return image;
    }
    return {};
}

} // namespace ImageDecoding
